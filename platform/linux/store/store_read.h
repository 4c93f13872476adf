// Reading a whole open profile file into a scan, as Windows reads it.
#pragma once

#include <cstddef>
#include <string>

#include "platform/linux/store/store_scan.h"

// Scans the file open at `fd` from its first byte to its end for `key` in `section`, keeping up to
// valueCap bytes of the value, and fills `found`. Windows reads a file that starts with a
// UTF-16LE byte order mark as UTF-16 even through its 8-bit services, so such a file is narrowed
// (NarrowWideBytes) before the scan; `startsWide` tells whether the file starts with either UTF-16
// mark (a big-endian one means nothing to Windows and is scanned as bytes). False on a read
// error, and for a file larger than MaxStoreBytes (store_bounds.h; errno EFBIG), whether its size
// says so or it grows past the bound while it is read. The file's position is not used.
bool ScanProfileFile(int fd, const std::string& section, const std::string& key,
                     std::size_t valueCap, ProfileFindings& found, bool& startsWide);

// The state of a UTF-16LE stream being narrowed to single bytes.
struct WideNarrowing {
  bool haveLowByte = false;
  unsigned char lowByte = 0;
  bool afterHighSurrogate = false;
};

// Narrows UTF-16LE bytes (the byte order mark already removed) to one byte per character: ASCII
// stays, anything else becomes "?", a surrogate pair one "?". Appends to `out`.
void NarrowWideBytes(WideNarrowing& state, const char* bytes, std::size_t count, std::string& out);
