// The X11 clipboard backend as the clipboard services use it: reading the CLIPBOARD selection
// once, leaving it empty, and serving it from a background process.
#pragma once

#include <xcb/xcb.h>

#include <string>

#include "exchange/capture.h"
#include "platform/linux/text/text_convert.h"

// Asks the CLIPBOARD owner for text (UTF8_STRING, then text/plain;charset=utf-8, then STRING) and
// receives it, incrementally when the owner chooses so, into `text` (a buffer that may become the
// clipboard's block as it is). False, with `text` untouched, when there is no text to be had: no
// owner, an owner that offers no text or does not answer, a failed transfer. An owner that does
// not answer costs about one second, a transfer that stops is dropped one second after its last
// chunk, and the whole read ends within five seconds. Of a longer text the first
// ClipboardTextLimit bytes are kept; the rest is received and let go, so the owner completes its
// transfer and goes on serving.
bool ReadSelection(xcb_connection_t* connection, ClipboardText* text);

// Takes CLIPBOARD away from its owner and leaves it with none, so that it holds nothing.
void ClearSelection(xcb_connection_t* connection);

// Puts `utf8` on CLIPBOARD for as long as no other client
// takes it: a child process of its own session serves it, and hands it over to a clipboard
// manager where one runs. Returns once the child owns the selection, or after about two seconds
// when it could not. Must be called with no X connection open in this process.
void ServeInBackground(const std::string& utf8);
