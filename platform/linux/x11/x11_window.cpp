/*
 * Creates a never-mapped window, then uses its property-change events to learn the server's time,
 * which selection ownership requests need.
 */
#include "platform/linux/x11/x11_window.h"

#include <cstdint>
#include <cstdlib>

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
  // Appending zero bytes leaves the property's data as it was, yet the server still sends a
  // PropertyNotify stamped with its time.
  xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, property, XCB_ATOM_STRING, 8, 0,
                      nullptr);
  while (xcb_generic_event_t* event = WaitForEvent(connection, deadline)) {
    const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
    const bool found = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                       change->window == window && change->atom == property;
    const xcb_timestamp_t time = found ? change->time : XCB_CURRENT_TIME;
    // `time` is copied out first because `change` points into this event. Events that don't match
    // are dropped too, so call this before the connection carries others worth keeping.
    std::free(event);
    if (found) return time;
  }
  return XCB_CURRENT_TIME;
}
