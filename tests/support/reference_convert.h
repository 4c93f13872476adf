// The conversion of clipboard text written out the plainest way, iconv alone, for the tests and
// the fuzzers to hold the converter (its code page tables, its work within one buffer) against.
// It is the conversion as the native program first made it: iconv handed a few bytes at a time,
// one "?" for each sequence iconv refuses (in UTF-8 a whole sequence or the broken start of one,
// elsewhere one byte), the output cut where the next character would pass the limit; and "?" for
// the five characters where glibc's CP932 and Windows' 932 part.
#pragma once

#include <iconv.h>
#include <strings.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>

struct ReferenceConverted {
  std::string text;
  bool substituted;
};

// Converts [in, end) into `out`, at most `outLeft` bytes, flushing at its end. False when the
// output is full or iconv fails otherwise: nothing more may follow.
inline bool ReferenceConvertPart(iconv_t converter, bool utf8, char* in, const char* end,
                                 char*& out, std::size_t& outLeft, bool& substituted) {
  bool flushed = false;
  for (;;) {
    const std::size_t inLeft = static_cast<std::size_t>(end - in);
    std::size_t window = inLeft < 32 ? inLeft : 32;
    const std::size_t result = inLeft > 0 ? iconv(converter, &in, &window, &out, &outLeft)
                                          : iconv(converter, nullptr, nullptr, &out, &outLeft);
    if (result != static_cast<std::size_t>(-1)) {
      if (in < end) continue;
      if (flushed) return true;
      flushed = true;
      continue;
    }
    if (errno == EINVAL && in + window < end) continue;
    if ((errno != EILSEQ && errno != EINVAL) || outLeft == 0) return false;
    *out++ = '?';
    --outLeft;
    substituted = true;
    // A letter held back (CP1258's) that the target has no character for: one "?" ends the text.
    if (in == end) return false;
    const auto byteAt = [](const char* at) { return static_cast<unsigned char>(*at); };
    std::size_t sequence = 1;
    if (utf8 && byteAt(in) >= 0xC2) {
      sequence = byteAt(in) <= 0xDF ? 2 : byteAt(in) <= 0xEF ? 3 : byteAt(in) <= 0xF4 ? 4 : 1;
    }
    ++in;
    for (std::size_t i = 1; i < sequence && in < end && (byteAt(in) & 0xC0) == 0x80; ++i) ++in;
  }
}

// Where the next of the five characters glibc's CP932 spells and Windows' code page 932 stores
// as "?" (U+2014, U+2016, U+203E, U+2212, U+301C) starts in [at, end); `end` when none does.
inline const char* NextWindows932Lack(const char* at, const char* end) {
  static const char* const lacked[] = {"\xe2\x80\x94", "\xe2\x80\x96", "\xe2\x80\xbe",
                                       "\xe2\x88\x92", "\xe3\x80\x9c"};
  for (; end - at >= 3; ++at) {
    for (const char* sequence : lacked) {
      if (at[0] == sequence[0] && at[1] == sequence[1] && at[2] == sequence[2]) return at;
    }
  }
  return end;
}

// Nothing when glibc has no converter from `from` to `to`. From UTF-8 into CP932, the text between
// the characters Windows stores as "?" is converted part by part, with a "?" for each of them.
inline std::optional<ReferenceConverted> ReferenceConvert(const std::string& text, const char* from,
                                                          const char* to, std::size_t limit) {
  const iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  const bool utf8 = strcasecmp(from, "UTF-8") == 0 || strcasecmp(from, "UTF8") == 0;
  const bool asWindows932 = utf8 && strcasecmp(to, "CP932") == 0;
  std::string output(limit, '\0');
  char* in = const_cast<char*>(text.data());
  char* const end = in + text.size();
  char* out = output.data();
  std::size_t outLeft = limit;
  bool substituted = false;
  for (;;) {
    char* const partEnd = asWindows932 ? const_cast<char*>(NextWindows932Lack(in, end)) : end;
    if (!ReferenceConvertPart(converter, utf8, in, partEnd, out, outLeft, substituted) ||
        partEnd == end || outLeft == 0) {
      break;
    }
    *out++ = '?';
    --outLeft;
    substituted = true;
    in = partEnd + 3;
  }
  iconv_close(converter);
  output.resize(static_cast<std::size_t>(out - output.data()));
  return ReferenceConverted{output, substituted};
}
