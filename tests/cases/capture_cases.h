// Clipboard blocks and the value "GET" stores of each. One list, run by the unit tests (the
// portable code on the fake platform) and by the Wine tests (the Windows program against Wine's
// clipboard and profile files), so that the cleaning checked natively is exactly the one the
// Windows program does.
//
// A case one group cannot run says why (notOnFake, notUnderWine); the other still runs it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/clipboard_limit.h"

struct CaptureCase {
  const char* name;
  // Exactly the block on the clipboard: a NUL is in it only where written.
  std::string clipboard;
  // The store's value after "GET".
  std::string stored;
  // Why the unit group cannot run the case; null when it does.
  const char* notOnFake = nullptr;
  // Why the Wine group cannot run the case; null when it does.
  const char* notUnderWine = nullptr;
};

// Text as it stands on the clipboard: the block holds the text and its NUL.
inline std::string Block(const std::string& text) { return text + '\0'; }

inline std::vector<CaptureCase> CaptureCases() {
  const std::string x1169(1169, 'x');
  const std::string x1170(1170, 'x');
  const char* tooLongForTheLauncher =
      "a block of 16 MiB does not fit on the launcher's command line";
  const std::size_t bound = ClipboardTextLimit;
  // Spaces from the 1170th character to the bound, then a letter: the letter counts only inside
  // the bound.
  const std::string spacesToBound = x1169 + std::string(bound - 1169 + 1, ' ');
  std::string letterAtBound = spacesToBound;
  letterAtBound[bound - 1] = 'z';
  std::string letterPastBound = spacesToBound;
  letterPastBound[bound] = 'z';
  std::string noNulPastBound((16u << 20) + 100, 'a');
  noNulPastBound[bound - 1] = '\r';
  noNulPastBound[bound] = 'Z';
  return {
      {"spaces and a line break around", Block("  Order 17\r\n"), "Order 17"},
      {"spaces around one line", Block("  one line  "), "one line"},
      {"inner spaces stay", Block("  a  b  "), "a  b"},
      {"lines run together", Block("first\r\nsecond\r\nthird"), "firstsecondthird"},
      {"tab, DEL and 0xFF go, 0x80-0xFE stay",
       Block("a\tb\x7f"
             "c\xff"
             "d\x80\xe9\xfe"),
       "abcd\x80\xe9\xfe"},
      {"upper half bytes kept", Block("\x80\xE9\xFE"), "\x80\xE9\xFE"},
      {"spaces reaching an end after removal are trimmed", Block("\t x \r\n"), "x"},
      {"only control bytes", Block("\r\n\t"), ""},
      {"only control bytes and spaces", Block(" \t\r\n \x01 "), ""},
      {"empty text", Block(""), ""},
      {"a NUL inside the block ends the text", std::string("ab\0cd\0", 6), "ab"},
      {"block without NUL bounded by its size", "abc", "abc", nullptr,
       "Wine ends a text block that lacks a NUL with one, in place of its last byte"},
      {"cut at 1170", Block(x1170 + "yz"), x1170},
      {"cut after the trim", Block("   " + std::string(1180, 'c')), std::string(1170, 'c')},
      {"cut after trimming keeps a space", Block("   " + x1169 + " y"), x1169 + " "},
      {"a cut ending on a space keeps it", Block(x1169 + "  b" + std::string(50, 'c')),
       x1169 + " "},
      {"trailing spaces past the cut trimmed first", Block(x1169 + "      "), x1169},
      {"a long text is cut after cleaning", Block("\r\n" + std::string(10000, 'd')),
       std::string(1170, 'd')},
      {"a letter at the 16 MiB bound keeps the spaces", letterAtBound, x1169 + " ", nullptr,
       tooLongForTheLauncher},
      {"a letter past the 16 MiB bound is not read", letterPastBound, x1169, nullptr,
       tooLongForTheLauncher},
      {"at most 16 MiB of a block without NUL", noNulPastBound, std::string(1170, 'a'), nullptr,
       tooLongForTheLauncher},
  };
}
