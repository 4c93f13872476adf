// Native movable memory blocks, for the backends that build them (the clipboard's data).
#pragma once

#include <cstddef>

#include "platform/services.h"

// Makes a block of `data` (from std::malloc or std::realloc, `size` bytes) without copying it; the
// block owns the data from then on and GlobalFree releases it. Null when `data` is null or the
// block's bookkeeping cannot be allocated (the data is then freed).
HGLOBAL AdoptBlock(char* data, std::size_t size);

// Asks for large pages under bytes `from` to `size` of a fresh buffer of `size` bytes that a
// clipboard text is about to fill. Faulting 16 MiB in 4 KiB pages costs about a tenth of a whole
// read of it, more than the bytes' own transfer; large pages cut the faults by hundreds. Leaving
// the first `from` bytes out keeps a short text from costing a large page. Only a hint: untouched
// parts of the buffer still cost no memory, and where the system offers no large pages they come
// one fault at a time.
void HintLargePages(char* data, std::size_t from, std::size_t size);
