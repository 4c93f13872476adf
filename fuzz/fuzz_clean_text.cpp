// Holds CleanText, which moves whole 16-byte runs at a time, against the rule written out the
// plainest way: walk the text, drop each removable byte so the next one moves up, then trim the
// spaces at both ends. Any difference aborts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "exchange/clean.h"

namespace {

bool IsRemovable(unsigned char c) { return c <= 31 || c == 127 || c == 255; }

std::string CleanTextPlainly(std::string text) {
  std::size_t position = 0;
  while (position < text.size()) {
    if (IsRemovable(static_cast<unsigned char>(text[position]))) {
      text.erase(position, 1);
    } else {
      ++position;
    }
  }
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string cleaned = input;
  CleanText(cleaned);
  const std::string expected = CleanTextPlainly(input);
  if (cleaned != expected) {
    std::fprintf(stderr, "CleanText gave %zu bytes where the rule gives %zu\n", cleaned.size(),
                 expected.size());
    std::abort();
  }
  return 0;
}
