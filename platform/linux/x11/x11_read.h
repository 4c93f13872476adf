// Reading the X11 CLIPBOARD selection once, for the clipboard services.
#pragma once

#include <xcb/xcb.h>

#include "platform/linux/clipboard_common/clipboard_text.h"

// Asks the CLIPBOARD owner for text (UTF8_STRING, then text/plain;charset=utf-8, then STRING) and
// receives it, incrementally when the owner chooses so, into `text` (a buffer that may become the
// clipboard's block as it is; the chunks of UTF-8 that have arrived are converted into the
// store's code page while the owner prepares the next, see ConvertArrivedText). False, with no
// text in `text` to use, when there is no text to be had: no owner, an owner that offers no text or
// does not answer, a failed transfer. An owner that does not answer costs OwnerAnswerMilliseconds,
// a transfer that stops is dropped TransferStallMilliseconds after its last chunk, and the whole
// read ends within WholeReadMilliseconds (clipboard_bounds.h). Of a longer text the first
// ClipboardTextLimit bytes are kept; the rest is received and let go, so the owner completes its
// transfer and goes on serving.
bool ReadX11Selection(xcb_connection_t* connection, ClipboardText* text);
