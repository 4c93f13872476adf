// The cleaning rule and the stored line written out the plainest way, over the whole text, for
// the tests and the fuzzers to hold the fast versions against.
#pragma once

#include <cstddef>
#include <string>

#include "exchange/capture.h"

inline bool IsRemovableByte(unsigned char c) { return c <= 31 || c == 127 || c == 255; }

// Removes every byte 0-31, 127 and 255, then the spaces at both ends.
inline std::string ReferenceClean(const std::string& text) {
  std::string kept;
  for (const char c : text) {
    if (!IsRemovableByte(static_cast<unsigned char>(c))) kept += c;
  }
  const std::size_t first = kept.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return kept.substr(first, kept.find_last_not_of(' ') - first + 1);
}

// What "GET" stores from a clipboard block: its bytes up to the first NUL and at most
// ClipboardTextLimit of them, cleaned whole, then cut to `limit` characters.
inline std::string ReferenceStoredLine(const std::string& block,
                                       std::size_t limit = StoredTextLimit) {
  std::string text = block.substr(0, block.find('\0'));
  if (text.size() > ClipboardTextLimit) text.resize(ClipboardTextLimit);
  return ReferenceClean(text).substr(0, limit);
}
