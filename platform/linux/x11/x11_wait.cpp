// Waiting on the X connection with a bound. Every wait polls the connection's descriptor for the
// time that is left instead of blocking inside libxcb: a peer that never answers must cost a
// bounded time, and leaving libxcb through a signal would leave it in an unknown state.

#include "platform/linux/x11/x11_wait.h"

#include <poll.h>
#include <xcb/xcbext.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Sleeps until the connection has something to read or the deadline passes; false when it passed.
bool AwaitInput(xcb_connection_t* connection, Deadline deadline) {
  const int timeout = PollTimeout(deadline);
  if (timeout == 0) return false;
  pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
  const int ready = poll(&descriptor, 1, timeout);
  return ready > 0 || (ready < 0 && errno == EINTR);
}

}  // namespace

xcb_generic_event_t* WaitForEvent(xcb_connection_t* connection, Deadline deadline) {
  xcb_flush(connection);
  for (;;) {
    if (xcb_connection_has_error(connection)) return nullptr;
    // xcb_poll_for_event reads everything the socket holds, so when it finds no event the
    // descriptor is quiet and poll() sleeps until the next one.
    if (xcb_generic_event_t* event = xcb_poll_for_event(connection)) return event;
    if (xcb_connection_has_error(connection)) return nullptr;
    if (!AwaitInput(connection, deadline)) return nullptr;
  }
}

void* WaitForReply(xcb_connection_t* connection, unsigned int sequence, Deadline deadline) {
  xcb_flush(connection);
  for (;;) {
    if (xcb_connection_has_error(connection)) return nullptr;
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(connection, sequence, &reply, &error)) {
      std::free(error);
      return reply;
    }
    if (!AwaitInput(connection, deadline)) return nullptr;
  }
}
