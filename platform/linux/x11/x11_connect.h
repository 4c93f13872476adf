// Connecting to the X display with a bound.
#pragma once

#include <xcb/xcb.h>

// A connection to the display that DISPLAY names, with the connection setup done; null when there
// is no display, it refuses us, or it has not completed the setup within about one second (a
// stopped server, a stalled forward), or when it cannot be watched (x11_watchdog.h). Every later
// call into libxcb on it must come from the calling thread. The caller owns the connection and ends
// it with DisconnectFromDisplay.
xcb_connection_t* ConnectToDisplay();

// Ends a connection that ConnectToDisplay made.
void DisconnectFromDisplay(xcb_connection_t* connection);
