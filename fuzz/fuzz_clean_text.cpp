// Holds CleanText, which moves whole 16-byte runs at a time, against the rule written out the
// plainest way. Any difference aborts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "exchange/clean.h"
#include "tests/support/reference_clean.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string cleaned = input;
  CleanText(cleaned);
  const std::string expected = ReferenceClean(input);
  if (cleaned != expected) {
    std::fprintf(stderr, "CleanText gave %zu bytes where the rule gives %zu\n", cleaned.size(),
                 expected.size());
    std::abort();
  }
  return 0;
}
