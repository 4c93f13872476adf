// Waiting on the compositor with a bound. Every wait polls the connection's descriptor for the
// time that is left instead of blocking inside libwayland (wl_display_roundtrip and
// wl_display_dispatch have no timeout): a compositor that never answers must cost a bounded time.

#include "platform/linux/wayland/wayland_wait.h"

#include <poll.h>

#include <cerrno>

namespace {

void MarkDone(void* data, wl_callback* callback, std::uint32_t) {
  *static_cast<bool*>(data) = true;
  wl_callback_destroy(callback);
}

const wl_callback_listener SyncListener = {MarkDone};

}  // namespace

bool DispatchUntil(wl_display* display, const bool* done, Deadline deadline) {
  while (!*done) {
    // Events already read are dispatched before any wait; prepare_read refuses while there are.
    if (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) return false;
      continue;
    }
    short wanted = POLLIN;
    if (wl_display_flush(display) < 0) {
      if (errno != EAGAIN) {
        wl_display_cancel_read(display);
        return false;
      }
      // The socket is full: what is left goes out once the compositor has read some of it.
      wanted |= POLLOUT;
    }
    const int timeout = PollTimeout(deadline);
    if (timeout == 0) {
      wl_display_cancel_read(display);
      return false;
    }
    pollfd connection{wl_display_get_fd(display), wanted, 0};
    const int ready = poll(&connection, 1, timeout);
    if (ready > 0 && (connection.revents & (POLLIN | POLLERR | POLLHUP))) {
      if (wl_display_read_events(display) < 0) return false;
    } else {
      wl_display_cancel_read(display);
      if (ready < 0 && errno != EINTR) return false;
    }
    if (wl_display_dispatch_pending(display) < 0) return false;
  }
  return true;
}

bool Roundtrip(wl_display* display, Deadline deadline) {
  bool done = false;
  wl_callback* callback = wl_display_sync(display);
  wl_callback_add_listener(callback, &SyncListener, &done);
  if (DispatchUntil(display, &done, deadline)) return true;
  wl_callback_destroy(callback);
  return false;
}
