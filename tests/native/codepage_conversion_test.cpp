// UTF-8 and Latin-1 into every code page of the table: whatever the text, the bytes and the "?"
// iconv gives, at every limit and however the text arrives, with the blocks of 64 bytes going each
// way a processor may take that this one has.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/clipboard_limit.h"
#include "platform/linux/text/oem_codepage.h"
#include "platform/linux/text/text_convert.h"
#include "tests/support/block_paths.h"
#include "tests/support/reference_convert.h"

// A way's name where a failure shows its parameter.
void PrintTo(BlockPath path, std::ostream* out) { *out << BlockPathName(path); }

namespace {

std::vector<std::string> TableCharsets() {
  std::vector<std::string> charsets;
  for (const unsigned codePage : {437u, 737u, 775u, 850u, 852u, 855u, 857u, 862u, 866u, 874u, 1258u,
                                  720u, 932u, 936u, 949u, 950u}) {
    charsets.push_back(OemCodePageCharset(codePage));
  }
  return charsets;
}

std::string Utf8Of(unsigned codePoint) {
  std::string utf8;
  if (codePoint < 0x80) return std::string(1, static_cast<char>(codePoint));
  if (codePoint < 0x800) {
    utf8 += static_cast<char>(0xC0 | codePoint >> 6);
  } else {
    if (codePoint < 0x10000) {
      utf8 += static_cast<char>(0xE0 | codePoint >> 12);
    } else {
      utf8 += static_cast<char>(0xF0 | codePoint >> 18);
      utf8 += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    }
    utf8 += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
  }
  utf8 += static_cast<char>(0x80 | (codePoint & 0x3F));
  return utf8;
}

// Where two byte strings first differ, with the bytes around it, for a failure to show.
std::string FirstDifference(const std::string& got, const std::string& expected) {
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  const auto around = [at](const std::string& bytes) {
    std::string hex;
    const std::size_t from = at < 8 ? 0 : at - 8;
    for (std::size_t i = from; i < bytes.size() && i < at + 8; ++i) {
      char two[4];
      std::snprintf(two, sizeof two, "%02x ", static_cast<unsigned char>(bytes[i]));
      hex += two;
    }
    return hex;
  };
  return "first difference at byte " + std::to_string(at) + ": got " + around(got) +
         "| iconv gives " + around(expected);
}

// The converter against iconv run the plainest way, on the same text and limit.
void ExpectAsIconv(const std::string& text, const char* from, const std::string& to,
                   std::size_t limit) {
  const std::optional<ReferenceConverted> expected =
      ReferenceConvert(text, from, to.c_str(), limit);
  ASSERT_TRUE(expected) << from << " to " << to;
  const ConvertedText converted = ConvertText(text.data(), text.size(), from, to.c_str(), limit);
  ASSERT_NE(converted.data, nullptr);
  const std::string got(converted.data, converted.length);
  EXPECT_EQ(converted.data[converted.length], '\0');
  std::free(converted.data);
  EXPECT_TRUE(got == expected->text) << from << " to " << to << ", limit " << limit << ", "
                                     << FirstDifference(got, expected->text);
  EXPECT_EQ(converted.substituted, expected->substituted) << from << " to " << to;
}

// Room for any text of these tests in any of these character sets: no character takes more than
// four bytes for each of its own.
std::size_t RoomFor(const std::string& text) { return text.size() * 4 + 16; }

// Each test once for each way a block crosses, the processor's own widest restored afterwards. A
// way this processor lacks cannot be proven here: its tests are skipped, saying so.
class CodePageConversion : public ::testing::TestWithParam<BlockPath> {
 protected:
  void SetUp() override {
    const std::string missing = MissingBlockPath(GetParam());
    if (!missing.empty()) GTEST_SKIP() << missing;
    LimitBlockPath(GetParam());
  }
  void TearDown() override { LimitBlockPath(WidestBlockPath()); }
};

INSTANTIATE_TEST_SUITE_P(EachBlockPath, CodePageConversion, ::testing::ValuesIn(EveryBlockPath),
                         [](const ::testing::TestParamInfo<BlockPath>& path) {
                           return std::string(BlockPathName(path.param));
                         });

TEST_P(CodePageConversion, GivesWhatIconvGivesForEveryCharacter) {
  std::string every;
  std::string accented;
  for (unsigned codePoint = 1; codePoint < 0x30000; ++codePoint) {
    if (codePoint >= 0xD800 && codePoint < 0xE000) continue;
    every += Utf8Of(codePoint);
    // Each before a combining accent, which code page 1258 may join to the letter before it.
    accented += Utf8Of(codePoint) + "\xcc\x81";
  }
  for (const std::string& charset : TableCharsets()) {
    SCOPED_TRACE(charset);
    ExpectAsIconv(every, "UTF-8", charset, RoomFor(every));
    ExpectAsIconv(accented, "UTF-8", charset, RoomFor(accented));
  }
}

TEST_P(CodePageConversion, GivesWhatIconvGivesForEveryMalformedSequence) {
  // Every lead byte that is not ASCII with every byte after it, then the two next bytes each
  // plain, a continuation at either end of its range, or the start of another sequence.
  const unsigned char nextBytes[] = {0x41, 0x80, 0xBF, 0xC3};
  std::string patterns;
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
    for (unsigned second = 0; second <= 0xFF; ++second) {
      for (const unsigned char third : nextBytes) {
        for (const unsigned char fourth : nextBytes) {
          patterns += {static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third),
                       static_cast<char>(fourth)};
        }
      }
    }
  }
  // Sequences the text's end cuts short: each lead, alone or with up to three continuations,
  // the first of them at each edge of the ranges some leads allow.
  std::vector<std::string> cutShort;
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
    cutShort.push_back(std::string("ok") + static_cast<char>(lead));
    for (const char second : {'\x80', '\x8f', '\x90', '\x9f', '\xa0', '\xbf'}) {
      std::string sequence = std::string("ok") + static_cast<char>(lead) + second;
      for (int more = 0; more < 3; ++more, sequence += '\x80') cutShort.push_back(sequence);
    }
  }
  for (const std::string& charset : TableCharsets()) {
    SCOPED_TRACE(charset);
    ExpectAsIconv(patterns, "UTF-8", charset, RoomFor(patterns));
    for (const std::string& text : cutShort) ExpectAsIconv(text, "UTF-8", charset, RoomFor(text));
  }
}

TEST_P(CodePageConversion, GivesWhatIconvGivesForLatin1AndAtEveryLimit) {
  std::string latin1;
  for (unsigned byte = 1; byte <= 0xFF; ++byte) latin1 += static_cast<char>(byte);
  const std::string mixed =
      "\xc3\x83 \xc2\xa7\xc2\xb0 caf\xc3\xa9 \xd0\x9f\xd1\x80\xd0\xb8 "
      "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe6\x97\xa5 Vi\xe1\xbb\x87t "
      "\xf0\x9f\x99\x82 "
      "\xe0\x80\x41 \xc0\x80\x41 a\xcc\x81";
  for (const std::string& charset : TableCharsets()) {
    SCOPED_TRACE(charset);
    ExpectAsIconv(latin1, "ISO-8859-1", charset, RoomFor(latin1));
    // Cut where a character of one byte, of two (alone or in a run), an accent or a "?" would
    // pass the limit.
    for (std::size_t limit = 0; limit <= mixed.size() + 1; ++limit) {
      ExpectAsIconv(mixed, "UTF-8", charset, limit);
    }
    for (std::size_t limit = 0; limit <= 2 * latin1.size() + 1; limit += 7) {
      ExpectAsIconv(latin1, "ISO-8859-1", charset, limit);
    }
  }
}

TEST_P(CodePageConversion, GivesWhatIconvGivesWhenConvertedAsTheTextArrives) {
  // Words with and without accents, a character the table learns from iconv, one iconv spells
  // with two bytes in 1258, one outside the Basic Multilingual Plane, malformed sequences, and
  // enough of them for whole blocks.
  std::string text;
  for (int i = 0; i < 20; ++i) {
    text +=
        "Order 17 caf\xc3\xa9 na\xc3\xafve \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 "
        "\xe2\x82\xac \xe1\xbb\x87 \xf0\x9f\x99\x82 \xe0\x80\x41 \xc3 lorem ipsum\r\n\t";
  }
  for (const std::string& charset : TableCharsets()) {
    SCOPED_TRACE(charset);
    const std::optional<ReferenceConverted> expected =
        ReferenceConvert(text, "UTF-8", charset.c_str(), RoomFor(text));
    ASSERT_TRUE(expected);
    for (const std::size_t part : {1u, 2u, 3u, 7u, 64u, 100u, 1000u}) {
      // What has not arrived yet is not the text's: bytes no text holds there.
      char* data = static_cast<char*>(std::malloc(text.size() + 1));
      std::memset(data, 0xFF, text.size() + 1);
      ConvertedPart done{0, 0, false};
      for (std::size_t arrived = 0; arrived < text.size();) {
        const std::size_t next = std::min(arrived + part, text.size());
        std::memcpy(data + arrived, text.data() + arrived, next - arrived);
        arrived = next;
        ConvertArrivingUtf8(data, arrived, charset.c_str(), &done);
        ASSERT_LE(done.written, done.read);
        ASSERT_LE(done.read, arrived);
      }
      data[text.size()] = '\0';
      const ConvertedText converted =
          ConvertTextInPlace(data, text.size(), "UTF-8", charset.c_str(), ClipboardTextLimit, done);
      ASSERT_NE(converted.data, nullptr);
      const std::string got(converted.data, converted.length);
      std::free(converted.data);
      EXPECT_TRUE(got == expected->text)
          << "parts of " << part << ", " << FirstDifference(got, expected->text);
      EXPECT_EQ(converted.substituted, expected->substituted) << "parts of " << part;
    }
  }
}

TEST_P(CodePageConversion, GivesWhatIconvGivesForWordsOfTwoByteLetters) {
  // Words of one script each (their letters' leads share a pair of the table's rows, or do not:
  // Cyrillic D0 D1, Latin-1 C2 C3, Greek CE CF, Hebrew D7, Arabic D8 D9), an ASCII "?" among
  // them, which is no character the code page lacks, and the scripts side by side.
  const std::string cyrillic =
      "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\x81\xd0\xb6 "
      "\xd1\x89\xd1\x91\xd0\xba\xd0\xb0? \xd0\xae\xd0\xbb\xd1\x8f 17\r\n";
  const std::string latin1 =
      "\xc3\xa0\xc3\xa8\xc3\xb2 \xc2\xb7\xc2\xa7\xc3\xa7? \xc3\xb1\xc3\x91\t";
  const std::string greek =
      "\xce\x91\xce\xb8\xce\xae\xce\xbd\xce\xb1 \xcf\x80\xcf\x8c\xce\xbb\xce\xb7? ";
  const std::string hebrew = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d? ";
  const std::string arabic = "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 \xd8\xb9\xd9\x84\xd9\x8a\xd9\x83? ";
  std::vector<std::string> texts;
  std::string sideBySide;
  for (const std::string* words : {&cyrillic, &latin1, &greek, &hebrew, &arabic}) {
    std::string text;
    while (text.size() < 400) text += *words;
    texts.push_back(text);
    sideBySide += *words;
  }
  while (sideBySide.size() < 400) sideBySide += sideBySide;
  texts.push_back(sideBySide);
  for (const std::string& charset : TableCharsets()) {
    SCOPED_TRACE(charset);
    for (const std::string& text : texts) {
      // Between blocks of plain ASCII, so that the letters meet the blocks' ways alone, and at
      // every place within a block, its first letter's lead the block's last byte included;
      // twice, the second time with every answer in the table.
      for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t before = 64; before < 128; ++before) {
          const std::string placed = std::string(before, 'a') + text + std::string(128, 'z');
          ExpectAsIconv(placed, "UTF-8", charset, RoomFor(placed));
        }
      }
    }
  }
}

}  // namespace
