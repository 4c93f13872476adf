// Owning the Wayland selection: serving a text from a background process, or leaving the
// selection with no owner.
#pragma once

#include <string>

#include "platform/linux/wayland/wayland_connect.h"

// Puts `utf8` on the selection for as long as no other client takes it: a background process
// connects on its own and serves it as text/plain;charset=utf-8, UTF8_STRING and text/plain, and as
// STRING and TEXT when it fits Latin-1. Returns once the selection is set, or after
// ServeReadyMilliseconds (clipboard_bounds.h) when it could not be. Must be called with no
// compositor connection open in this process.
void ServeWaylandInBackground(const std::string& utf8);

// Leaves the selection with no owner, so that it holds nothing.
void ClearWaylandSelection(const WaylandClipboard& clipboard);
