// Text between the selection's character sets (UTF-8, Latin-1) and the store's, through glibc's
// iconv.

#include "platform/linux/text/text_convert.h"

#include <iconv.h>
#include <strings.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Input bytes handed to iconv at a time. On a character it cannot convert, glibc's converter in
// two steps (UTF-8 to Unicode to the code page) converts again all it took in that call up to it,
// thousands of characters for each "?" when handed a whole text: 16 MiB with a "?" every few
// characters took a minute.
constexpr std::size_t ConversionWindow = 32;

// How many bytes of malformed or unmappable input one "?" stands for. In UTF-8 that is a whole
// sequence, or the broken start of one, so that a character never turns into several "?"; in
// other character sets it is one byte, after which the converter finds its footing again.
std::size_t SkippedLength(const char* text, std::size_t left, bool utf8) {
  if (!utf8 || left == 0) return left ? 1 : 0;
  const unsigned char lead = static_cast<unsigned char>(text[0]);
  std::size_t expected = 1;
  if (lead >= 0xC2 && lead <= 0xDF) expected = 2;
  if (lead >= 0xE0 && lead <= 0xEF) expected = 3;
  if (lead >= 0xF0 && lead <= 0xF4) expected = 4;
  std::size_t taken = 1;
  while (taken < expected && taken < left &&
         (static_cast<unsigned char>(text[taken]) & 0xC0) == 0x80) {
    ++taken;
  }
  return taken;
}

// Makes room for at least one more byte of output (and the NUL), up to `limit` bytes of text.
bool GrowOutput(char*& data, std::size_t& capacity, std::size_t limit) {
  if (capacity - 1 >= limit) return false;
  std::size_t wanted = (capacity - 1) * 2 + 16;
  if (wanted > limit) wanted = limit;
  char* grown = static_cast<char*>(std::realloc(data, wanted + 1));
  if (!grown) return false;
  data = grown;
  capacity = wanted + 1;
  return true;
}

}  // namespace

bool IsUtf8Charset(const std::string& charset) {
  return strcasecmp(charset.c_str(), "UTF-8") == 0 || strcasecmp(charset.c_str(), "UTF8") == 0;
}

ConvertedText ConvertText(const char* text, std::size_t length, const char* from, const char* to,
                          std::size_t limit) {
  iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return ConvertedText{nullptr, 0, false};
  const bool fromUtf8 = IsUtf8Charset(from);

  // Most conversions the clipboard meets change the length by less than half.
  std::size_t capacity = length + length / 2 + 16;
  if (capacity > limit) capacity = limit;
  ++capacity;
  char* data = static_cast<char*>(std::malloc(capacity));
  if (!data) {
    iconv_close(converter);
    return ConvertedText{nullptr, 0, false};
  }
  char* input = const_cast<char*>(text);
  const char* const end = text + length;
  std::size_t used = 0;
  bool substituted = false;
  bool flushed = false;
  for (;;) {
    const std::size_t inputLeft = static_cast<std::size_t>(end - input);
    std::size_t windowLeft = inputLeft < ConversionWindow ? inputLeft : ConversionWindow;
    char* output = data + used;
    std::size_t outputLeft = capacity - 1 - used;
    // With the input all taken, a call without input writes what a converter that keeps state
    // still holds: CP1258 keeps a letter back until it knows whether an accent follows.
    const std::size_t result = inputLeft > 0
                                   ? iconv(converter, &input, &windowLeft, &output, &outputLeft)
                                   : iconv(converter, nullptr, nullptr, &output, &outputLeft);
    used = static_cast<std::size_t>(output - data);
    if (result != static_cast<std::size_t>(-1)) {
      if (input < end) continue;
      if (flushed) break;
      flushed = true;
      continue;
    }
    if (errno == E2BIG) {
      if (!GrowOutput(data, capacity, limit)) break;
    } else if (errno == EINVAL && input + windowLeft < end) {
      // A character cut by the window's end, not by the text's: the next window starts with it.
      continue;
    } else if (errno == EILSEQ || errno == EINVAL) {
      if (used == capacity - 1 && !GrowOutput(data, capacity, limit)) break;
      data[used++] = '?';
      substituted = true;
      const std::size_t skipped =
          SkippedLength(input, static_cast<std::size_t>(end - input), fromUtf8);
      input += skipped;
    } else {
      break;
    }
  }
  iconv_close(converter);
  data[used] = '\0';
  if (char* shrunk = static_cast<char*>(std::realloc(data, used + 1))) data = shrunk;
  return ConvertedText{data, used, substituted};
}
