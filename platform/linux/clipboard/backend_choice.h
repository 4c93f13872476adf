// Which clipboard a run talks to, chosen at each open: the Wayland selection where the compositor
// that WAYLAND_DISPLAY names offers data-control, else the X11 CLIPBOARD selection of DISPLAY. The
// choice is made here once per open, and every call after it goes to the backend chosen.
#pragma once

#include <string>

#include "platform/linux/clipboard_common/clipboard_text.h"

// Connects to the first backend that answers; false, with nothing open, when neither does.
bool ConnectToClipboard();

// Reads the selection's text once (see ReadWaylandSelection and ReadX11Selection).
bool ReadSelectionText(ClipboardText* text);

// Leaves the selection with no owner.
void ClearSelectionText();

// Closes the connection, then puts `utf8` on the selection from a background process of the same
// backend, which makes its own connection.
void DisconnectAndServe(const std::string& utf8);

// Closes the connection; a no-op when none is open.
void DisconnectFromClipboard();
