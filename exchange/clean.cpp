#include "exchange/clean.h"

#include <array>
#include <cstddef>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TAVCLIP_CLEAN_SSE2 1
#endif

namespace {

constexpr std::array<unsigned char, 256> MakeKeepTable() {
  std::array<unsigned char, 256> keep{};
  for (int code = 0; code < 256; ++code) keep[code] = (code >= 32 && code != 127 && code != 255);
  return keep;
}
constexpr std::array<unsigned char, 256> Keep = MakeKeepTable();

// Closes up the kept bytes of data[0, size) at its start; returns how many there are. Every
// byte is stored and the write position advances only for a kept one, so the loop has no branch
// on the data.
std::size_t CloseUp(char* data, std::size_t size) {
  std::size_t read = 0;
  std::size_t write = 0;
#if TAVCLIP_CLEAN_SSE2
  // Most of a clipboard text is kept: move whole 16-byte runs that hold nothing to remove.
  const __m128i lastControl = _mm_set1_epi8(31);
  const __m128i del = _mm_set1_epi8(127);
  const __m128i allOnes = _mm_set1_epi8(-1);
  while (size - read >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + read));
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, lastControl), lastControl);
    const __m128i removable = _mm_or_si128(
        control, _mm_or_si128(_mm_cmpeq_epi8(bytes, del), _mm_cmpeq_epi8(bytes, allOnes)));
    if (_mm_movemask_epi8(removable) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(data + write), bytes);
      write += 16;
      read += 16;
      continue;
    }
    for (const std::size_t end = read + 16; read < end; ++read) {
      const unsigned char c = static_cast<unsigned char>(data[read]);
      data[write] = static_cast<char>(c);
      write += Keep[c];
    }
  }
#endif
  for (; read < size; ++read) {
    const unsigned char c = static_cast<unsigned char>(data[read]);
    data[write] = static_cast<char>(c);
    write += Keep[c];
  }
  return write;
}

}  // namespace

void CleanText(std::string& text) {
  char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t end = CloseUp(data, size);
  while (end > 0 && data[end - 1] == ' ') --end;
  std::size_t begin = 0;
  while (begin < end && data[begin] == ' ') ++begin;
  text.resize(end);
  text.erase(0, begin);
}

std::size_t CleanLeadingLine(const char* text, std::size_t size, std::size_t limit, char* line) {
  std::size_t read = 0;
  std::size_t length = 0;
  // Leading spaces are trimmed whatever follows them: the line starts at the first kept byte
  // that is not a space.
  for (; read < size && text[read] != '\0'; ++read) {
    const unsigned char c = static_cast<unsigned char>(text[read]);
    if (Keep[c] && c != ' ') break;
  }
  // Kept bytes fill the line, spaces included: whether trailing ones are trimmed is known only
  // once the walk ends. A kept byte other than a space at the last place settles the line.
  bool settled = false;
  for (; length < limit && read < size && text[read] != '\0'; ++read) {
    const unsigned char c = static_cast<unsigned char>(text[read]);
    if (!Keep[c]) continue;
    line[length++] = static_cast<char>(c);
    settled = c != ' ';
  }
  // The line is full and ends in spaces. The cut comes after the trimming, so the rest of the
  // text decides only whether those spaces stay: exactly when a kept byte other than a space
  // follows somewhere in it.
  for (; !settled && read < size && text[read] != '\0'; ++read) {
    const unsigned char c = static_cast<unsigned char>(text[read]);
    settled = Keep[c] && c != ' ';
  }
  if (!settled) {
    while (length > 0 && line[length - 1] == ' ') --length;
  }
  line[length] = '\0';
  return length;
}
