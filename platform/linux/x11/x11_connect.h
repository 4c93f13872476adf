// Connecting to the X display with a bound.
#pragma once

#include <xcb/xcb.h>

// A connection to the display that DISPLAY names, with the connection setup done; null when there
// is no display, it refuses us, or it has not completed the setup within about one second (a
// stopped server, a stalled forward). The caller owns the connection (xcb_disconnect).
xcb_connection_t* ConnectToDisplay();
