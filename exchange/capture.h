#pragma once

#include <cstddef>

// At most this many characters of a cleaned clipboard text are stored.
constexpr std::size_t StoredTextLimit = 1170;
// At most this many bytes are taken from the clipboard's block.
constexpr std::size_t ClipboardTextLimit = 16777216;

// The handler of "GET": reads the clipboard's CF_OEMTEXT, cleans it into one line of at most
// StoredTextLimit characters and writes it as the store's value, an empty one when the clipboard
// cannot be read. Reads StoreDirectory; changes neither the clipboard nor anything but the key.
void CaptureToStore();
