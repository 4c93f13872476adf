// The buffer a clipboard reader receives a text into while the text's length is still unknown (an
// X11 incremental transfer, a Wayland pipe). It is reserved at the limit, so that the text never
// moves while it grows, with large pages asked for under it; untouched pages of it cost no memory.
// Once the whole text has come, TakeReceivedText makes the buffer the text's own; a reader whose
// text did not all come lets go of it with std::free.
#pragma once

#include <cstddef>

#include "platform/linux/clipboard_common/clipboard_text.h"

// A fresh std::malloc'ed buffer of ClipboardTextLimit bytes and one more for a NUL, for the text
// that `text` is about to receive; nothing of it is converted yet (`text->converted`). Large pages
// are asked for from byte `largePagesFrom` on: faulting 16 MiB in 4 KiB pages costs about a tenth
// of a whole read of it, more than the bytes' own transfer, and large pages cut the faults by
// hundreds, but the first byte written into one costs the whole large page. The caller chooses
// `largePagesFrom` by the shortest text that can come into the buffer. Only a hint: where the
// system offers no large pages they come one fault at a time. Null when there is no memory.
char* ReserveReceiveBuffer(std::size_t largePagesFrom, ClipboardText* text);

// Makes the buffer `data` that a reader received `length` bytes of text into the text's own:
// NUL-terminated and cut to its size.
void TakeReceivedText(char* data, std::size_t length, ClipboardText* text);
