// The table of a single-byte code page, filled only from iconv's answers, and UTF-8 through it.

#include "platform/linux/text/codepage_table.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/linux/text/codepage_blocks.h"

namespace {

CodePageTable Table;
// The character set the table holds, and whether it could be built for it.
std::string TableCharset;
bool TableUsable = false;
bool EncoderOpen = false;

std::size_t EncodeUtf8(unsigned codePoint, char* into) {
  if (codePoint < 0x80) {
    into[0] = static_cast<char>(codePoint);
    return 1;
  }
  if (codePoint < 0x800) {
    into[0] = static_cast<char>(0xC0 | codePoint >> 6);
    into[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 2;
  }
  into[0] = static_cast<char>(0xE0 | codePoint >> 12);
  into[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
  into[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
  return 3;
}

void MarkIconvDecides(CodePageTable* table, unsigned codePoint) {
  table->iconvDecides[codePoint / 64] |= std::uint64_t{1} << (codePoint % 64);
}

bool IconvDecides(const CodePageTable* table, unsigned codePoint) {
  return (table->iconvDecides[codePoint / 64] >> (codePoint % 64)) & 1;
}

// Asks iconv for the byte of one character and notes its answer: the byte, "?" when it has none,
// 0 (and the character marked as iconv's to convert) when it gives more or other than one byte.
// The code pages' converters keep no state from one character to the next on the way in, so the
// answer holds wherever the character stands.
std::uint8_t AskIconv(CodePageTable* table, unsigned codePoint) {
  char input[3];
  char* in = input;
  std::size_t inLeft = EncodeUtf8(codePoint, input);
  char output[8];
  char* out = output;
  std::size_t outLeft = sizeof output;
  iconv(table->encoder, nullptr, nullptr, nullptr, nullptr);
  std::uint8_t byte = 0;
  if (iconv(table->encoder, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) {
    if (errno == EILSEQ) byte = '?';
  } else if (iconv(table->encoder, nullptr, nullptr, &out, &outLeft) !=
                 static_cast<std::size_t>(-1) &&
             out - output == 1) {
    byte = static_cast<std::uint8_t>(output[0]);
  }
  if (byte == 0) {
    MarkIconvDecides(table, codePoint);
  } else {
    table->byteOf[codePoint] = byte;
  }
  return byte;
}

// What iconv decodes one byte of the code page into, alone: a character, or one of these.
constexpr long UndefinedByte = -1;
constexpr long LeadByte = -2;

long DecodeByte(iconv_t decoder, unsigned char byte) {
  char input = static_cast<char>(byte);
  char* in = &input;
  std::size_t inLeft = 1;
  unsigned char output[8];
  char* out = reinterpret_cast<char*>(output);
  std::size_t outLeft = sizeof output;
  iconv(decoder, nullptr, nullptr, nullptr, nullptr);
  if (iconv(decoder, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) {
    return errno == EINVAL ? LeadByte : UndefinedByte;
  }
  // Code page 1258 keeps a letter back until it knows whether an accent follows.
  if (iconv(decoder, nullptr, nullptr, &out, &outLeft) == static_cast<std::size_t>(-1) ||
      outLeft != sizeof output - 4) {
    return UndefinedByte;
  }
  return static_cast<long>(output[0]) << 24 | output[1] << 16 | output[2] << 8 | output[3];
}

// Fills the table from iconv's decoding of every byte of `charset`, each character checked on the
// way back; false when the character set is not single-byte, or spells ASCII otherwise.
bool BuildTable(const char* charset) {
  std::memset(Table.byteOf, 0, sizeof Table.byteOf);
  std::memset(Table.iconvDecides, 0, sizeof Table.iconvDecides);
  const iconv_t decoder = iconv_open("UTF-32BE", charset);
  if (decoder == reinterpret_cast<iconv_t>(-1)) return false;
  Table.encoder = iconv_open(charset, "UTF-8");
  EncoderOpen = Table.encoder != reinterpret_cast<iconv_t>(-1);
  bool usable = EncoderOpen;
  for (unsigned byte = 0; byte < 256 && usable; ++byte) {
    const long decoded = DecodeByte(decoder, static_cast<unsigned char>(byte));
    if (decoded == LeadByte) usable = false;
    if (decoded < 0 || decoded > 0xFFFF) continue;
    const auto codePoint = static_cast<unsigned>(decoded);
    if (byte < 0x80 || codePoint < 0x80) {
      // ASCII is copied as it is, never looked up: it must be itself both ways (NUL, which the
      // table cannot hold as an answer, at least on the way out).
      usable = codePoint == byte && (byte == 0 || AskIconv(&Table, codePoint) == byte);
    } else {
      AskIconv(&Table, codePoint);
    }
  }
  iconv_close(decoder);
  // ASCII is never looked up: an entry below 0x80 could only be met through an overlong pair,
  // which iconv refuses.
  std::memset(Table.byteOf, 0, 0x80);
  Table.iconvDecides[0] |= ~std::uint64_t{0};
  Table.iconvDecides[1] |= ~std::uint64_t{0};
  return usable;
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Whether a lead of two bytes and its continuation start `left` bytes at `at` (an overlong pair
// included: it names a character below 0x80, which the table leaves to iconv).
bool StartsTwoByteSequence(const unsigned char* at, std::size_t left) {
  return left >= 2 && (at[0] & 0xE0) == 0xC0 && IsContinuation(at[1]);
}

// Whether the four bytes at `at` are two leads of two bytes, each with its continuation.
bool StartTwoTwoByteSequences(const unsigned char* at) {
  constexpr bool little = std::endian::native == std::endian::little;
  std::uint32_t four;
  std::memcpy(&four, at, 4);
  return (four & (little ? 0xC0E0C0E0u : 0xE0C0E0C0u)) == (little ? 0x80C080C0u : 0xC080C080u);
}

// Which byte of a word, in memory order, is the first whose high bit `high` holds.
int FirstHighByte(std::uint64_t high) {
  if constexpr (std::endian::native == std::endian::little) return std::countr_zero(high) / 8;
  return std::countl_zero(high) / 8;
}

}  // namespace

CodePageTable* SingleByteTable(const char* charset) {
  if (TableCharset != charset) {
    if (EncoderOpen) iconv_close(Table.encoder);
    EncoderOpen = false;
    TableCharset = charset;
    TableUsable = BuildTable(charset);
  }
  return TableUsable ? &Table : nullptr;
}

bool ConvertThroughTable(CodePageTable* table, char* data, std::size_t* read, std::size_t end,
                         std::size_t* written, std::size_t limit) {
  auto* const bytes = reinterpret_cast<unsigned char*>(data);
  std::size_t r = *read;
  std::size_t w = *written;
  bool substituted = false;
  bool decided = true;
  // Where a block is tried next: after one that held anything else (characters of three bytes,
  // malformed sequences), the bytes it held go one character at a time.
  std::size_t nextBlock = r;
  while (decided && r < end && w < limit) {
    // Each character read gives at most one byte, so reading up to `stop` cannot write past the
    // limit: no check per character.
    const std::size_t stop = end - r <= limit - w ? end : r + (limit - w);
    while (r < stop) {
      if (r >= nextBlock && stop - r >= BlockBytes && end - r >= BlockBytes + BlockReadAhead) {
        const std::size_t blockStart = r;
        if (ConvertBlock(table, bytes, &r, &w, &substituted)) continue;
        if (r == blockStart) nextBlock = r + BlockBytes;
      }
      // ASCII a word at a time: most clipboard text is mostly ASCII.
      if (stop - r >= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + r, 8);
        const std::uint64_t high = word & AsciiWordMask;
        if (high == 0) {
          if (w != r) std::memcpy(bytes + w, &word, 8);
          r += 8;
          w += 8;
          continue;
        }
        // The ASCII before the first byte that is not, at once. The word is loaded whole before
        // it is stored; what it puts past those bytes lands where no output stands yet.
        const auto ascii = static_cast<std::size_t>(FirstHighByte(high));
        if (r - w >= 8) {
          std::memcpy(bytes + w, &word, 8);
        } else if (w != r) {
          std::memmove(bytes + w, bytes + r, ascii);
        }
        r += ascii;
        w += ascii;
      }
      const unsigned lead = bytes[r];
      if (lead < 0x80) {
        bytes[w++] = static_cast<unsigned char>(lead);
        ++r;
        continue;
      }
      // Two-byte characters come in runs (words of Cyrillic, Greek, Hebrew; accented letters
      // side by side): two at a time, then the last one, those the table knows.
      const std::size_t runStart = r;
      while (r + 2 <= stop && end - r >= 4 && StartTwoTwoByteSequences(bytes + r)) {
        const std::uint8_t first = table->byteOf[TwoByteCodePoint(bytes + r)];
        const std::uint8_t second = table->byteOf[TwoByteCodePoint(bytes + r + 2)];
        if (first == 0 || second == 0) break;
        bytes[w] = first;
        bytes[w + 1] = second;
        w += 2;
        r += 4;
        substituted |= first == '?' || second == '?';
      }
      if (StartsTwoByteSequence(bytes + r, end - r) && r < stop) {
        const std::uint8_t last = table->byteOf[TwoByteCodePoint(bytes + r)];
        if (last != 0) {
          bytes[w++] = last;
          r += 2;
          substituted |= last == '?';
        }
      }
      if (r != runStart) continue;
      // One character of two or three bytes, well-formed; iconv judges everything else, so that
      // a malformed text gives what iconv gives. A surrogate's three bytes are asked of iconv as
      // any character's, and it refuses them as it does within a text: one "?" for the three.
      unsigned codePoint;
      std::size_t length;
      if (StartsTwoByteSequence(bytes + r, end - r)) {
        codePoint = TwoByteCodePoint(bytes + r);
        length = 2;
      } else if ((lead & 0xF0) == 0xE0 && end - r >= 3 && IsContinuation(bytes[r + 1]) &&
                 IsContinuation(bytes[r + 2]) && (lead != 0xE0 || bytes[r + 1] >= 0xA0)) {
        codePoint = (lead & 0x0Fu) << 12 | (bytes[r + 1] & 0x3Fu) << 6 | (bytes[r + 2] & 0x3Fu);
        length = 3;
      } else {
        decided = false;
        break;
      }
      std::uint8_t byte = table->byteOf[codePoint];
      if (byte == 0) {
        byte = IconvDecides(table, codePoint) ? 0 : AskIconv(table, codePoint);
        if (byte == 0) {
          decided = false;
          break;
        }
      }
      bytes[w++] = byte;
      r += length;
      substituted |= byte == '?';
    }
  }
  *read = r;
  *written = w;
  return substituted;
}
