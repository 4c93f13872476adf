#pragma once

#include <cstddef>

#include "platform/clipboard_limit.h"

// At most this many characters of a cleaned clipboard text are stored.
constexpr std::size_t StoredTextLimit = 1170;

// The handler of "GET": reads the clipboard's CF_OEMTEXT, cleans it into one line of at most
// StoredTextLimit characters and writes it as the store's value, an empty one when the clipboard
// cannot be read. Reads StoreDirectory; changes neither the clipboard nor anything but the key.
void CaptureToStore();
