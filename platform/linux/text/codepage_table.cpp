// The table of a single-byte code page, filled only from iconv's answers.

#include "platform/linux/text/codepage_table.h"

#include <cerrno>
#include <cstring>
#include <string>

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

std::uint8_t AskedByte(CodePageTable* table, unsigned codePoint) {
  return IconvDecides(table, codePoint) ? 0 : AskIconv(table, codePoint);
}
