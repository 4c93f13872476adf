// The bounds every store is held to: a size no run reads or writes past, and the run's file-size
// limit, which a write is measured against before its first byte changes.
#pragma once

#include <cstdint>

// The largest store read or written, in bytes. A store holds one short line and whatever other
// programs keep beside it; a file far larger is a mistake or was planted in a shared folder (a
// sparse file claims gigabytes at no cost on disk) to make every other user's run read all of it.
constexpr std::uint64_t MaxStoreBytes = 256u << 20;

// Whether a store of `size` bytes can be written whole, checked before its first byte changes: no
// larger than MaxStoreBytes, nor than the run's file-size limit lets it write. A program that
// writes stores (and so links this) ignores SIGXFSZ from its start: a write past the limit fails
// with EFBIG instead of killing the run.
bool CanWriteWhole(std::uint64_t size);
