// Reading the Wayland selection once, for the clipboard services.
#pragma once

#include "platform/linux/clipboard_common/clipboard_text.h"
#include "platform/linux/wayland/wayland_connect.h"

// Reads the selection (never the primary selection) once, in the first text type offered among
// text/plain;charset=utf-8, UTF8_STRING, text/plain (UTF-8) and STRING, TEXT (Latin-1). True with
// `text` filled when a text came (UTF-8 converted into the store's code page as it arrived, see
// ConvertArrivedText); a selection with no text type, or none, is false. An owner that
// does not write costs OwnerAnswerMilliseconds, a transfer that stops is dropped
// TransferStallMilliseconds after its last bytes, and the whole read ends within
// WholeReadMilliseconds (clipboard_bounds.h). A text over ClipboardTextLimit bytes is cut to its
// first ClipboardTextLimit bytes.
bool ReadWaylandSelection(const WaylandClipboard& clipboard, ClipboardText* text);
