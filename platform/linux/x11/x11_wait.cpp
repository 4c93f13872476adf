// Waiting on the X connection with a bound. Every wait polls the connection's descriptor for the
// time that is left instead of blocking inside libxcb: a peer that never answers must cost a
// bounded time, and leaving libxcb through a signal would leave it in an unknown state. What
// libxcb still blocks on by itself (the rest of a message that has begun) the watchdog bounds.

#include "platform/linux/x11/x11_wait.h"

#include <poll.h>
#include <xcb/xcbext.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/linux/clipboard_common/clipboard_bounds.h"
#include "platform/linux/x11/x11_watchdog.h"

namespace {

// A call into libxcb that merely straddles its wait's deadline must not cost the connection: the
// serving process goes on using it after a wait for a clipboard manager or a requestor ends. A
// healthy call takes microseconds, so one still running this long after the deadline is stalled.
constexpr auto StraddleGrace = std::chrono::milliseconds(100);

// When a call into libxcb that begins now is cut, for a wait with this deadline.
Deadline CallBound(Deadline deadline) {
  const Deadline now = std::chrono::steady_clock::now();
  if (deadline == Deadline::max()) {
    return now + std::chrono::milliseconds(X11ServerReplyMilliseconds);
  }
  return (deadline > now ? deadline : now) + StraddleGrace;
}

// Sleeps until the connection has something to read or the deadline passes; false when it passed.
bool AwaitInput(xcb_connection_t* connection, Deadline deadline) {
  const int timeout = PollTimeout(deadline);
  if (timeout == 0) return false;
  pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
  const int ready = poll(&descriptor, 1, timeout);
  return ready > 0 || (ready < 0 && errno == EINTR);
}

xcb_generic_event_t* PollForEvent(xcb_connection_t* connection, Deadline deadline) {
  ArmWatchdog(CallBound(deadline));
  xcb_generic_event_t* event = xcb_poll_for_event(connection);
  DisarmWatchdog();
  return event;
}

bool PollForReply(xcb_connection_t* connection, unsigned int sequence, Deadline deadline,
                  void** reply, xcb_generic_error_t** error) {
  ArmWatchdog(CallBound(deadline));
  const bool answered = xcb_poll_for_reply(connection, sequence, reply, error) != 0;
  DisarmWatchdog();
  return answered;
}

}  // namespace

bool FlushRequests(xcb_connection_t* connection, Deadline deadline) {
  ArmWatchdog(CallBound(deadline));
  const bool sent = xcb_flush(connection) > 0;
  DisarmWatchdog();
  return sent;
}

xcb_generic_event_t* WaitForEvent(xcb_connection_t* connection, Deadline deadline) {
  FlushRequests(connection, deadline);
  for (;;) {
    if (xcb_connection_has_error(connection)) return nullptr;
    // xcb_poll_for_event reads everything the socket holds, so when it finds no event the
    // descriptor is quiet and poll() sleeps until the next one.
    if (xcb_generic_event_t* event = PollForEvent(connection, deadline)) return event;
    if (xcb_connection_has_error(connection)) return nullptr;
    if (!AwaitInput(connection, deadline)) return nullptr;
  }
}

void* WaitForReply(xcb_connection_t* connection, unsigned int sequence, Deadline deadline) {
  FlushRequests(connection, deadline);
  for (;;) {
    if (xcb_connection_has_error(connection)) return nullptr;
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (PollForReply(connection, sequence, deadline, &reply, &error)) {
      std::free(error);
      return reply;
    }
    if (!AwaitInput(connection, deadline)) return nullptr;
  }
}
