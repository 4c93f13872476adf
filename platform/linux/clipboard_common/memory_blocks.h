// Native movable memory blocks, for the backends that build them (the clipboard's data).
#pragma once

#include <cstddef>

#include "platform/services.h"

// Makes a block of `data` (from std::malloc or std::realloc, `size` bytes) without copying it; the
// block owns the data from then on and GlobalFree releases it. Null when `data` is null or the
// block's bookkeeping cannot be allocated (the data is then freed).
HGLOBAL AdoptBlock(char* data, std::size_t size);
