// Converting text between character sets through glibc's iconv, a character that cannot be
// converted becoming "?".
#pragma once

#include <cstddef>
#include <string>

bool IsUtf8Charset(const std::string& charset);

// `length` bytes of text in charset `from` converted to `to`: a new std::malloc'ed buffer holding
// at most `limit` bytes and a NUL after them. A character `to` cannot hold, or a malformed one,
// becomes "?", and `substituted` tells whether that happened. Null `data` when there is no
// converter between the two or no memory.
struct ConvertedText {
  char* data;
  std::size_t length;
  bool substituted;
};
ConvertedText ConvertText(const char* text, std::size_t length, const char* from, const char* to,
                          std::size_t limit);
