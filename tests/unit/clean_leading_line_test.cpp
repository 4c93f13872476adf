// CleanLeadingLine, which cleans only as much of a clipboard text as the stored line needs, held
// against cleaning the whole text and cutting it.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "exchange/capture.h"
#include "exchange/clean.h"
#include "tests/support/reference_clean.h"

namespace {

// Runs CleanLeadingLine on `readable` placed so that its last byte is the last one of a readable
// page: any read past it faults, even when `size` claims more. Returns the line, after checking
// that the length returned is the line's and that it is NUL-terminated within limit + 1 bytes.
std::string LeadingLine(const std::string& readable, std::size_t size, std::size_t limit) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t pages = (readable.size() + page - 1) / page + 1;
  void* mapped =
      mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    ADD_FAILURE() << "no memory for the text";
    return std::string();
  }
  char* const fence = static_cast<char*>(mapped) + (pages - 1) * page;
  mprotect(fence, page, PROT_NONE);
  char* const text = fence - readable.size();
  std::memcpy(text, readable.data(), readable.size());

  std::vector<char> line(limit + 1, '#');
  const std::size_t length = CleanLeadingLine(text, size, limit, line.data());
  munmap(mapped, pages * page);
  EXPECT_LE(length, limit);
  if (length > limit) return std::string();
  EXPECT_EQ(line[length], '\0');
  return std::string(line.data(), length);
}

std::string LeadingLine(const std::string& text, std::size_t limit = StoredTextLimit) {
  return LeadingLine(text, text.size(), limit);
}

TEST(CleanLeadingLine, GivesTheCutOfTheWholeCleanedTextAroundTheLimit) {
  // Runs of spaces that end just before, at and after the limit, followed by nothing, by a kept
  // byte, by bytes that clean away, or by a NUL that hides what comes after it.
  const std::vector<std::string> leads = {"", "   ", " \x01\t \r\n "};
  const std::vector<std::string> tails = {"",        "y",          "\r\n", std::string("\0y", 2),
                                          " \x01 y", "\t\x7F\xFF", " "};
  for (const std::string& lead : leads) {
    for (std::size_t letters = StoredTextLimit - 5; letters <= StoredTextLimit + 1; ++letters) {
      for (const std::size_t spaces : {0, 1, 2, 7, 1200}) {
        for (const std::string& tail : tails) {
          std::string text = lead + std::string(letters, 'x') + std::string(spaces, ' ') + tail;
          EXPECT_EQ(LeadingLine(text), ReferenceStoredLine(text))
              << "lead " << lead.size() << ", " << letters << " letters, " << spaces
              << " spaces, tail " << testing::PrintToString(tail);
          // The same with line breaks among the letters: removed bytes do not count.
          for (std::size_t at = lead.size() + 50; at < lead.size() + letters; at += 97) {
            text.insert(at, "\r\n");
          }
          EXPECT_EQ(LeadingLine(text), ReferenceStoredLine(text));
        }
      }
    }
  }
}

TEST(CleanLeadingLine, AgreesWithTheWholeTextOnRandomTexts) {
  // Runs of one kind at a time (letters, spaces, removable bytes, a rare NUL), some long enough
  // to cross the limit, over small limits too, where the corners come often.
  std::uint32_t seed = 13;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  const std::string removable = "\x01\t\r\n\x1F\x7F\xFF";
  const std::string kept = "ab\x80\xFE";
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int runs = static_cast<int>(next() % 12);
    for (int run = 0; run < runs; ++run) {
      const std::uint32_t kind = next() % 16;
      const std::size_t length = next() % (next() % 4 == 0 ? 1400 : 8) + 1;
      for (std::size_t i = 0; i < length; ++i) {
        if (kind == 0) {
          text += '\0';
        } else if (kind < 6) {
          text += ' ';
        } else if (kind < 10) {
          text += removable[next() % removable.size()];
        } else {
          text += kept[next() % kept.size()];
        }
      }
    }
    const std::size_t limit = round % 3 == 0 ? StoredTextLimit : next() % 9;
    EXPECT_EQ(LeadingLine(text, limit), ReferenceStoredLine(text, limit))
        << "limit " << limit << ", text " << testing::PrintToString(text);
  }
}

struct SettledCase {
  const char* name;
  // The bytes up to the place where the line is settled; nothing after them may be read.
  std::string readable;
  std::string line;
};

TEST(CleanLeadingLine, StopsReadingOnceTheLineIsSettled) {
  const std::string full(StoredTextLimit, 'x');
  const std::vector<SettledCase> cases = {
      {"full line ending in a letter", full, full},
      {"full line ending in a space, then a letter",
       std::string(StoredTextLimit - 1, 'x') + " \r\n  \x01z",
       std::string(StoredTextLimit - 1, 'x') + " "},
      {"full line of spaces inside, then a letter after spaces",
       "  a" + std::string(StoredTextLimit - 1, ' ') + std::string(3000, ' ') + "z",
       "a" + std::string(StoredTextLimit - 1, ' ')},
      {"ended by a NUL", std::string("abc  \0", 6), "abc"},
      {"nothing kept before a NUL", std::string(" \r\n\0", 4), ""},
  };
  for (const SettledCase& c : cases) {
    // The text claims the whole clipboard bound: a read past the settling byte faults.
    EXPECT_EQ(LeadingLine(c.readable, ClipboardTextLimit, StoredTextLimit), c.line) << c.name;
    // Whatever would follow, the whole text gives the same line.
    for (const std::string& rest : {std::string(), std::string("  \r\n"), std::string(" zz")}) {
      EXPECT_EQ(ReferenceStoredLine(c.readable + rest), c.line) << c.name;
    }
  }
}

TEST(CleanLeadingLine, ReadsNoMoreThanItsSizeWithoutANul) {
  const std::string text = "ab  " + std::string(StoredTextLimit, ' ') + "c";
  // "c" lies past the size: the spaces before it are trailing ones.
  EXPECT_EQ(LeadingLine(text, text.size() - 1, StoredTextLimit), "ab");
  EXPECT_EQ(LeadingLine(text), "ab" + std::string(StoredTextLimit - 2, ' '));
  EXPECT_EQ(LeadingLine(std::string(), 0, StoredTextLimit), "");
}

}  // namespace
