// How much of a clipboard text the tool takes, for the core and every backend alike: Windows
// programs of this kind keep the first 16 MiB, and the native readers never hold more.
#pragma once

#include <cstddef>

// At most this many bytes are taken from the clipboard's block.
constexpr std::size_t ClipboardTextLimit = 16777216;
