// Fuzzes the conversion of clipboard text between the selection's character sets and the store's
// OEM code pages (and other character sets): whatever the bytes, the result is what iconv run the
// plainest way gives (tests/support/reference_convert.h), byte for byte, through a code page's
// table or within the text's own buffer as well; it fits its limit and ends with a NUL, and text
// made only of ASCII passes between ASCII-based character sets unchanged, a character set that
// keeps state (CP1258) included. UTF-8 is also converted in two parts as a reader does while it
// arrives, with the same result. All of it holds for each way the blocks of a code page's table
// cross (platform/linux/text/codepage_blocks.h) that this processor has, each taken in turn.
//
// The input's first byte picks the source character set, the second the target, the next two the
// limit (up to 2047 bytes, so that cuts happen often); the rest is the text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/linux/text/codepage_blocks.h"
#include "platform/linux/text/text_convert.h"
#include "tests/support/block_paths.h"
#include "tests/support/reference_convert.h"

namespace {

void Require(bool holds, BlockPath path, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "broken promise, blocks by %s: %s\n", BlockPathName(path), promise);
  std::abort();
}

struct Charset {
  const char* name;
  bool asciiBased;  // every byte below 0x80 is that ASCII character
};

// The selection's two, the store's OEM code pages (single-byte, double-byte, and CP1258, which
// keeps state), and other character sets, multibyte ones included. New ones go at the end, so
// that the committed inputs keep the pairs their names tell.
constexpr Charset Charsets[] = {
    {"UTF-8", true},       {"ISO-8859-1", true}, {"ANSI_X3.4-1968", true}, {"ISO-8859-15", true},
    {"CP1252", true},      {"KOI8-R", true},     {"EUC-JP", true},         {"GB18030", true},
    {"BIG5-HKSCS", false}, {"SHIFT_JIS", false}, {"CP437", true},          {"CP850", true},
    {"CP866", true},       {"CP857", true},      {"CP932", true},          {"CP950", true},
    {"CP1258", true},      {"CP737", true},      {"CP775", true},          {"CP852", true},
    {"CP855", true},       {"CP862", true},      {"CP874", true},          {"CP936", true},
    {"CP949", true},
};
constexpr std::size_t CharsetCount = sizeof Charsets / sizeof Charsets[0];

bool IsAscii(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The conversion of `text` with its blocks taken `path`'s way, against iconv's (`expected`, none
// when iconv has no converter); `cut` picks where the first part of an arriving text ends.
void CheckConversion(const std::string& text, const Charset& from, const Charset& to,
                     std::size_t limit, std::size_t cut,
                     const std::optional<ReferenceConverted>& expected, BlockPath path) {
  const ConvertedText converted = ConvertText(text.data(), text.size(), from.name, to.name, limit);
  Require(!converted.data == !expected, path, "a conversion exactly where iconv has a converter");
  if (!converted.data) return;
  Require(converted.length <= limit, path, "the text fits its limit");
  Require(converted.data[converted.length] == '\0', path, "a NUL follows the text");
  Require(std::string(converted.data, converted.length) == expected->text, path,
          "the bytes iconv gives");
  Require(converted.substituted == expected->substituted, path,
          "a \"?\" exactly where iconv needs one");
  // A reader converts UTF-8 as it arrives (a text no longer than the limit): in two parts here,
  // then whole.
  if (std::strcmp(from.name, "UTF-8") == 0 && text.size() <= limit) {
    char* arriving = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(arriving, text.c_str(), text.size() + 1);
    ConvertedPart done{0, 0, false};
    ConvertArrivingUtf8(arriving, cut % (text.size() + 1), to.name, &done);
    Require(done.written <= done.read, path, "what arrived is converted behind it");
    ConvertArrivingUtf8(arriving, text.size(), to.name, &done);
    const ConvertedText whole =
        ConvertTextInPlace(arriving, text.size(), from.name, to.name, limit, done);
    Require(whole.data && std::string(whole.data, whole.length) == expected->text &&
                whole.substituted == expected->substituted,
            path, "converted as it arrives, the bytes iconv gives");
    std::free(whole.data);
  }
  if (from.asciiBased && to.asciiBased && IsAscii(text)) {
    const std::string result(converted.data, converted.length);
    Require(result == text.substr(0, limit), path, "ASCII passes unchanged, cut at the limit");
    Require(!converted.substituted, path, "ASCII needs no substitute");
  }
  std::free(converted.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const Charset& from = Charsets[data[0] % CharsetCount];
  const Charset& to = Charsets[data[1] % CharsetCount];
  const std::size_t limit = (data[2] | (data[3] << 8)) % 2048;
  // A copy of exactly the text's size, so that a read past it is caught.
  const std::string text(reinterpret_cast<const char*>(data) + 4, size - 4);
  const std::optional<ReferenceConverted> expected =
      ReferenceConvert(text, from.name, to.name, limit);
  for (const BlockPath path : EveryBlockPath) {
    if (path > WidestBlockPath()) break;
    LimitBlockPath(path);
    CheckConversion(text, from, to, limit, data[2], expected, path);
  }
  LimitBlockPath(WidestBlockPath());
  return 0;
}
