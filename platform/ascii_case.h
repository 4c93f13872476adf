// The one case fold of the whole program. Windows compares verbs, variable names and profile
// names without regard to case, but only for the ASCII letters: every text here is OEM bytes,
// whose upper half no locale may reinterpret.
#pragma once

#include <cstddef>
#include <string_view>

// c with a-z made A-Z; every other byte unchanged.
inline char FoldAsciiCase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// True when a and b have the same length and are equal with the ASCII letters folded.
inline bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAsciiCase(a[i]) != FoldAsciiCase(b[i])) return false;
  }
  return true;
}
