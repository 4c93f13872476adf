// The small windows the X11 backend owns selections and receives data through.
#pragma once

#include <xcb/xcb.h>

#include "platform/linux/x11/x11_wait.h"

// A 1x1 input-only window on the first screen that reports changes to its own properties.
xcb_window_t CreateEventWindow(xcb_connection_t* connection);

// A real server time, read from the PropertyNotify that follows an empty append to `property` of
// `window` (which must report property changes); XCB_CURRENT_TIME when none came in time.
xcb_timestamp_t ObtainTimestamp(xcb_connection_t* connection, xcb_window_t window,
                                xcb_atom_t property, Deadline deadline);
