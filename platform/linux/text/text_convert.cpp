// Text between the selection's character sets (UTF-8, Latin-1) and the store's, through glibc's
// iconv, within the text's own buffer.

#include "platform/linux/text/text_convert.h"

#include <iconv.h>
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/linux/text/codepage_loop.h"
#include "platform/linux/text/codepage_table.h"

namespace {

// Input bytes handed to iconv at a time. On a character it cannot convert, glibc's converter in
// two steps (UTF-8 to Unicode to the code page) converts again all it took in that call up to it,
// thousands of characters for each "?" when handed a whole text: 16 MiB with a "?" every few
// characters took a minute.
constexpr std::size_t ConversionWindow = 32;

// iconv writes here, never into the buffer it reads: when a later step of a converter fails, glibc
// reads again input it has already taken in that call, which the output could have overwritten.
constexpr std::size_t StageBytes = 256;

// A text converted within its buffer: the output [0, written) stays behind the unread input
// [read, end), and the NUL's room follows `end`.
struct InPlaceText {
  char* data;
  std::size_t capacity;
  std::size_t written;
  std::size_t read;
  std::size_t end;
  std::size_t limit;
};

// Characters glibc's CP932 spells and Windows' code page 932 does not: U+2014, U+2016, U+203E,
// U+2212 and U+301C. Windows gives their bytes to U+2015, U+2225, U+FF0D and U+FF5E (and 0x7E to
// the tilde only) and writes "?" for these; so does the store, so that a line shared with Windows
// holds the same bytes whichever program stored it.
constexpr const char* Windows932Lacks[] = {"\xe2\x80\x94", "\xe2\x80\x96", "\xe2\x80\xbe",
                                           "\xe2\x88\x92", "\xe3\x80\x9c"};

// Where the first of those starts among the `count` bytes at `text`, whose text goes on to `end`;
// `count` when none does.
std::size_t FindWindows932Lack(const char* text, std::size_t count, const char* end) {
  for (std::size_t at = 0; at < count; ++at) {
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    if ((byte != 0xE2 && byte != 0xE3) || end - (text + at) < 3) continue;
    for (const char* lacked : Windows932Lacks) {
      if (std::memcmp(text + at, lacked, 3) == 0) return at;
    }
  }
  return count;
}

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

// Puts `count` output bytes behind the read position. Where they would overtake it (Latin-1 into
// a double-byte code page or 1258, any text into UTF-8), the buffer grows and the unread input
// moves to its end, by enough for the rest of the text to double as far as the limit lets it:
// Latin-1 grows by no more than that, so it moves once. False when there is no memory.
bool Append(InPlaceText& text, const char* bytes, std::size_t count) {
  if (text.written + count > text.read) {
    const std::size_t unread = text.end - text.read;
    const std::size_t lacking = text.written + count - text.read;
    std::size_t more = text.limit - text.written < unread ? text.limit - text.written : unread;
    if (more < lacking) more = lacking;
    char* grown = static_cast<char*>(std::realloc(text.data, text.capacity + more));
    if (!grown) return false;
    std::memmove(grown + text.read + more, grown + text.read, unread);
    text.data = grown;
    text.capacity += more;
    text.read += more;
    text.end += more;
  }
  std::memcpy(text.data + text.written, bytes, count);
  text.written += count;
  return true;
}

}  // namespace

bool IsUtf8Charset(const std::string& charset) {
  return strcasecmp(charset.c_str(), "UTF-8") == 0 || strcasecmp(charset.c_str(), "UTF8") == 0;
}

ConvertedText ConvertText(const char* text, std::size_t length, const char* from, const char* to,
                          std::size_t limit) {
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (!copy) return ConvertedText{nullptr, 0, false};
  std::memcpy(copy, text, length);
  return ConvertTextInPlace(copy, length, from, to, limit);
}

void ConvertArrivingUtf8(char* data, std::size_t arrived, const char* to, ConvertedPart* done) {
  CodePageTable* const table = SingleByteTable(to);
  if (!table) return;
  // The table stops before a sequence the end cuts, and takes it whole once it has arrived. No
  // character's byte outnumbers its UTF-8, so the arrived bytes bound the output too.
  done->substituted |=
      ConvertThroughTable(table, data, &done->read, arrived, &done->written, arrived);
}

ConvertedText ConvertTextInPlace(char* data, std::size_t length, const char* from, const char* to,
                                 std::size_t limit, ConvertedPart done) {
  iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    std::free(data);
    return ConvertedText{nullptr, 0, false};
  }
  const bool fromUtf8 = IsUtf8Charset(from);
  CodePageTable* const table = fromUtf8 ? SingleByteTable(to) : nullptr;
  const bool asWindows932 = fromUtf8 && strcasecmp(to, "CP932") == 0;
  // What was converted as the text arrived is what the table would give now: iconv has not been
  // asked to convert anything yet.
  InPlaceText text{data, length + 1, done.written, done.read, length, limit};
  bool substituted = done.substituted;
  bool flushed = false;
  for (;;) {
    // The table takes all it can decide; iconv takes over where it cannot, a window at a time.
    if (table) {
      substituted |=
          ConvertThroughTable(table, text.data, &text.read, text.end, &text.written, text.limit);
    }
    char stage[StageBytes];
    const std::size_t room = text.limit - text.written;
    const bool limited = room <= StageBytes;
    char* input = text.data + text.read;
    const std::size_t inputLeft = text.end - text.read;
    std::size_t windowLeft = inputLeft < ConversionWindow ? inputLeft : ConversionWindow;
    bool endsAtLack = false;
    if (asWindows932 && inputLeft > 0) {
      const std::size_t lacked = FindWindows932Lack(input, windowLeft, text.data + text.end);
      if (lacked == 0) {
        if (text.written == text.limit) break;
        text.read += 3;
        if (!Append(text, "?", 1)) break;
        substituted = true;
        continue;
      }
      // iconv stops before it, so that it is never handed one.
      endsAtLack = lacked < windowLeft;
      windowLeft = lacked;
    }
    char* output = stage;
    std::size_t outputLeft = limited ? room : StageBytes;
    // With the input all taken, a call without input writes what a converter that keeps state
    // still holds: CP1258 keeps a letter back until it knows whether an accent follows.
    const std::size_t result = inputLeft > 0
                                   ? iconv(converter, &input, &windowLeft, &output, &outputLeft)
                                   : iconv(converter, nullptr, nullptr, &output, &outputLeft);
    const int error = errno;
    text.read = static_cast<std::size_t>(input - text.data);
    if (!Append(text, stage, static_cast<std::size_t>(output - stage))) break;
    if (result != static_cast<std::size_t>(-1)) {
      if (text.read < text.end) continue;
      if (flushed) break;
      flushed = true;
      continue;
    }
    if (error == E2BIG) {
      if (limited) break;
    } else if (error == EINVAL && !endsAtLack && text.read + windowLeft < text.end) {
      // A character cut by the window's end, not by the text's: the next window starts with it.
      // One cut where such a lack starts is malformed, and is skipped below.
      continue;
    } else if (error == EILSEQ || error == EINVAL) {
      if (text.written == text.limit) break;
      // Skipped first: the "?" then takes the place of what it stands for.
      const std::size_t skipped =
          SkippedLength(text.data + text.read, text.end - text.read, fromUtf8);
      text.read += skipped;
      if (!Append(text, "?", 1)) break;
      substituted = true;
      // Nothing left to skip: the letter a converter held back (CP1258's) cannot be converted,
      // and it would refuse it again at every call.
      if (skipped == 0) break;
    } else {
      break;
    }
  }
  iconv_close(converter);
  text.data[text.written] = '\0';
  if (char* shrunk = static_cast<char*>(std::realloc(text.data, text.written + 1))) {
    text.data = shrunk;
  }
  return ConvertedText{text.data, text.written, substituted};
}
