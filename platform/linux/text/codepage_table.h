// A single-byte code page as a table, so that UTF-8 crosses into it at memory speed. glibc's iconv
// stays the one source of the mapping: the table holds iconv's own decoding of the code page's
// bytes, turned around, and whatever iconv answers for other characters as they are met.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <cstdint>

// For each character of the Basic Multilingual Plane, its byte in the code page ("?" where iconv
// has none), or 0 while not yet known. `iconvDecides` marks the characters iconv turns into more
// than one byte (code page 1258 spells some as a letter and an accent): those always go to iconv.
struct CodePageTable {
  std::uint8_t byteOf[0x10000];
  std::uint64_t iconvDecides[0x10000 / 64];
  iconv_t encoder;  // UTF-8 to the code page, asked about each character met that is not yet known
};

// The table of `charset` when glibc decodes every one of its bytes as one character and its bytes
// below 0x80 as ASCII; null for any other character set (double-byte, unknown to glibc). One table
// is kept: it is built at the first call for a character set, and built again when a later call
// names another.
CodePageTable* SingleByteTable(const char* charset);

// The character a lead of two bytes and its continuation at `at` name (overlong or not).
inline unsigned TwoByteCodePoint(const unsigned char* at) {
  return (at[0] & 0x1Fu) << 6 | (at[1] & 0x3Fu);
}

// The byte of `codePoint`, which the table does not know yet, as iconv answers it, now noted in
// the table; 0 when iconv decides it (more or other than one byte).
std::uint8_t AskedByte(CodePageTable* table, unsigned codePoint);
