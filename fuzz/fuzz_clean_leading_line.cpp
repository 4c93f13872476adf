// Holds CleanLeadingLine, which cleans a clipboard text only as far as the stored line needs,
// against cleaning the whole text and cutting it. The first byte picks the line's limit (255 for
// the stored line's own, any other value for itself, so that short inputs reach the cut); the
// rest is the text, in a buffer of exactly its size, so a read past it is caught. Any difference
// aborts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exchange/capture.h"
#include "exchange/clean.h"
#include "tests/support/reference_clean.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t limit = data[0] == 255 ? StoredTextLimit : data[0];
  const char* text = reinterpret_cast<const char*>(data + 1);
  const std::size_t textSize = size - 1;

  std::vector<char> line(limit + 1, '#');
  const std::size_t length = CleanLeadingLine(text, textSize, limit, line.data());
  const std::string expected = ReferenceStoredLine(std::string(text, textSize), limit);
  if (length > limit || line[length] != '\0' || std::string(line.data(), length) != expected) {
    std::fprintf(stderr, "CleanLeadingLine gave a line of %zu bytes where the rule gives %zu\n",
                 length, expected.size());
    std::abort();
  }
  return 0;
}
