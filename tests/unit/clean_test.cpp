/*
 * Holds CleanText to its rule, that removable bytes go first and the spaces at both ends after
 * them, in two ways. Fixed cases and a long text have their results written out by hand, while the
 * sweep over byte values and the random texts take theirs from the plain reference code. Each text
 * goes through one helper that returns the cleaned copy.
 */
#include "exchange/clean.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/reference_clean.h"

namespace {

// CleanText edits its argument in place; taking the text by value leaves the caller's input intact
// for the comparison.
std::string Cleaned(std::string text) {
  CleanText(text);
  return text;
}

struct CleanCase {
  const char* name;
  std::string input;
  std::string output;
};

TEST(CleanText, RemovesControlBytesThenTrims) {
  const std::vector<CleanCase> cases = {
      {"empty", "", ""},
      {"only controls and spaces", " \x01\t \r\n\x7F\xFF ", ""},
      {"spaces around and inside", "  a b  ", "a b"},
      {"lines join directly", "line one\r\nline two", "line oneline two"},
      {"space before line break trimmed", "ab \r\n", "ab"},
      {"tab then space trimmed", "\t x", "x"},
      {"tab between words", "a\tb", "ab"},
      {"127 and 255 removed",
       "a\x7F"
       "b\xFF"
       "c",
       "abc"},
      {"upper half kept", "\x80\xA0\xE9\xFE", "\x80\xA0\xE9\xFE"},
      {"runs of removable bytes",
       "a\x01\x02\x03\x1F\x1F\x7F\xFF"
       "b",
       "ab"},
      {"trim only after removal", "\x01 \x02 a \x03 \x04", "a"},
      {"inner runs of spaces stay", "a \x01  b", "a   b"},
      {"NUL is removable", std::string("a\0b", 3), "ab"},
      {"nothing to do", "Order 17", "Order 17"},
  };
  for (const CleanCase& c : cases) EXPECT_EQ(Cleaned(c.input), c.output) << c.name;
}

TEST(CleanText, ClassifiesEveryByteValue) {
  for (int code = 0; code < 256; ++code) {
    const char c = static_cast<char>(code);
    // The letters on both sides keep the byte off the ends, so a space (32) is not trimmed and
    // only removal can drop it.
    const std::string input = std::string("a") + c + "b";
    const std::string expected =
        IsRemovableByte(static_cast<unsigned char>(code)) ? std::string("ab") : input;
    EXPECT_EQ(Cleaned(input), expected) << "code " << code;
  }
}

TEST(CleanText, CleansTheWholeOfALongText) {
  std::string text(100000, 'x');
  text[99990] = '\r';
  text[99991] = '\n';
  text.back() = '\t';
  const std::string cleaned = Cleaned(text);
  // Three of the 100000 bytes go: the CR and LF near the end and the final tab.
  EXPECT_EQ(cleaned, std::string(99997, 'x'));
}

TEST(CleanText, AgreesWithTheWalkOnRandomTexts) {
  // Texts drawn mostly from spaces, control bytes and a few letters, where the rule has corners;
  // long enough to cross the 16-byte runs the fast path moves whole.
  const std::string alphabet = std::string(
      " \x01\t\r\n\x7F\xFF\x80\xFE"
      "ab  ",
      13);
  // A fixed seed gives the same texts on every run, so a failure repeats.
  std::uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int round = 0; round < 3000; ++round) {
    // Lengths run from 0 to 99, the empty text included.
    std::string text(next() % 100, ' ');
    for (char& c : text) c = alphabet[next() % alphabet.size()];
    EXPECT_EQ(Cleaned(text), ReferenceClean(text)) << testing::PrintToString(text);
  }
}

}  // namespace
