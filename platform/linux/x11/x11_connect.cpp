// Connecting to the display with a bound. libxcb reads the server's answer to the connection setup
// with poll() and no timeout, and retries when a signal interrupts it, so neither alarm() nor a
// non-blocking socket can cut the wait short. The connect runs on a thread of its own instead,
// with libxcb's own reading of DISPLAY and of the authorization, on the one connection that is
// then used: no second connection is made (a forwarded display would see a stranger without the
// cookie), and no window is left between a check and the real connect. A connect that has not
// finished in time is left to its thread, which disconnects whatever it gets later; usually the
// process ends first, and the thread with it.

#include "platform/linux/x11/x11_connect.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/linux/clipboard_common/clipboard_bounds.h"
#include "platform/linux/x11/x11_watchdog.h"

namespace {

// What the connecting thread and the caller share; each holds it until both are done with it.
struct PendingConnect {
  std::mutex lock;
  std::condition_variable finishedSignal;
  bool finished = false;
  bool abandoned = false;
  xcb_connection_t* connection = nullptr;
};

void ConnectInBackground(std::shared_ptr<PendingConnect> pending) {
  BlockWatchdogSignal();
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  std::lock_guard<std::mutex> hold(pending->lock);
  if (pending->abandoned) {
    xcb_disconnect(connection);
    return;
  }
  pending->connection = connection;
  pending->finished = true;
  pending->finishedSignal.notify_one();
}

}  // namespace

xcb_connection_t* ConnectToDisplay() {
  auto pending = std::make_shared<PendingConnect>();
  std::thread connector;
  try {
    connector = std::thread(ConnectInBackground, pending);
  } catch (const std::system_error&) {
    return nullptr;
  }
  std::unique_lock<std::mutex> hold(pending->lock);
  const bool finished = pending->finishedSignal.wait_for(
      hold, std::chrono::milliseconds(ConnectMilliseconds), [&] { return pending->finished; });
  if (!finished) pending->abandoned = true;
  hold.unlock();
  if (!finished) {
    connector.detach();
    return nullptr;
  }
  connector.join();
  // No display, or one that refuses us, fails at once: xcb_connect does not retry.
  if (xcb_connection_has_error(pending->connection)) {
    xcb_disconnect(pending->connection);
    return nullptr;
  }
  if (!WatchConnection(pending->connection)) {
    xcb_disconnect(pending->connection);
    return nullptr;
  }
  return pending->connection;
}

void DisconnectFromDisplay(xcb_connection_t* connection) {
  StopWatchingConnection();
  xcb_disconnect(connection);
}
