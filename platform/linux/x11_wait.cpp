// Waiting on the X connection with a bound. Every wait polls the connection's descriptor for the
// time that is left instead of blocking inside libxcb: a peer that never answers must cost a
// bounded time, and leaving libxcb through a signal would leave it in an unknown state.

#include <poll.h>
#include <xcb/xcbext.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/linux/x11.h"

namespace {

// Sleeps until the connection has something to read or the deadline passes; false when it passed.
bool AwaitInput(xcb_connection_t* connection, Deadline deadline) {
  int timeout = -1;
  if (deadline != Deadline::max()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    timeout = static_cast<int>(left.count());
  }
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

bool InternAtoms(xcb_connection_t* connection, const char* const* names, xcb_atom_t* atoms,
                 std::size_t count, Deadline deadline) {
  constexpr std::size_t MostAtoms = 16;
  if (count > MostAtoms) return false;
  xcb_intern_atom_cookie_t cookies[MostAtoms];
  for (std::size_t i = 0; i < count; ++i) {
    cookies[i] =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
  }
  bool complete = true;
  for (std::size_t i = 0; i < count; ++i) {
    auto* reply = static_cast<xcb_intern_atom_reply_t*>(
        WaitForReply(connection, cookies[i].sequence, deadline));
    atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    if (atoms[i] == XCB_ATOM_NONE) complete = false;
    std::free(reply);
  }
  return complete;
}

xcb_window_t CreateEventWindow(xcb_connection_t* connection) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_window_t window = xcb_generate_id(connection);
  // The mask is there from the window's creation, so no property change is ever missed.
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  return window;
}

xcb_timestamp_t ObtainTimestamp(xcb_connection_t* connection, xcb_window_t window,
                                xcb_atom_t property, Deadline deadline) {
  xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, property, XCB_ATOM_STRING, 8, 0,
                      nullptr);
  while (xcb_generic_event_t* event = WaitForEvent(connection, deadline)) {
    const bool found = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                       reinterpret_cast<xcb_property_notify_event_t*>(event)->window == window &&
                       reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == property;
    const xcb_timestamp_t time =
        found ? reinterpret_cast<xcb_property_notify_event_t*>(event)->time : XCB_CURRENT_TIME;
    std::free(event);
    if (found) return time;
  }
  return XCB_CURRENT_TIME;
}
