#include "exchange/clean.h"

#include <array>
#include <cstddef>

namespace {

constexpr std::array<unsigned char, 256> MakeKeepTable() {
  std::array<unsigned char, 256> keep{};
  for (int code = 0; code < 256; ++code) keep[code] = (code >= 32 && code != 127 && code != 255);
  return keep;
}
constexpr std::array<unsigned char, 256> Keep = MakeKeepTable();

}  // namespace

void CleanText(std::string& text) {
  char* const data = text.data();
  const std::size_t size = text.size();
  // Clipboard text mostly keeps its bytes: find the first removable one before writing anything.
  std::size_t read = 0;
  while (read < size && Keep[static_cast<unsigned char>(data[read])]) ++read;
  // One pass that closes up the text behind the reader. Every byte is stored and the write
  // position advances only for a kept one, so the loop has no branch on the data.
  std::size_t write = read;
  for (; read < size; ++read) {
    const unsigned char c = static_cast<unsigned char>(data[read]);
    data[write] = static_cast<char>(c);
    write += Keep[c];
  }
  std::size_t end = write;
  while (end > 0 && data[end - 1] == ' ') --end;
  std::size_t begin = 0;
  while (begin < end && data[begin] == ' ') ++begin;
  text.resize(end);
  text.erase(0, begin);
}
