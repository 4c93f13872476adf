// Owning the X11 CLIPBOARD selection: serving a text from a background process, or leaving the
// selection with no owner.
#pragma once

#include <xcb/xcb.h>

#include <string>

// Puts `utf8` on CLIPBOARD for as long as no other client takes it: a child process of its own
// session serves it, and hands it over to a clipboard manager where one runs. Returns once the
// child owns the selection, or after ServeReadyMilliseconds (clipboard_bounds.h) when it could
// not. Must be called with no X connection open in this process.
void ServeX11InBackground(const std::string& utf8);

// Takes CLIPBOARD away from its owner and leaves it with none, so that it holds nothing.
void ClearX11Selection(xcb_connection_t* connection);
