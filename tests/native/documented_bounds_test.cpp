// The time bounds the README, doc/store.md and the manual page promise are the ones the code keeps:
// each sentence that names a bound is held to the constant it speaks of, so a changed bound fails
// here until the documents say the same.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/clipboard_common/clipboard_bounds.h"
#include "platform/linux/store/store_lock.h"
#include "tests/support/files.h"

namespace {

// The bound as the documents spell it: "one second", "a second", "five", "3".
enum class Spelling { Words, WordsWithA, NumberWord, Digits };

std::string Spell(long milliseconds, Spelling spelling) {
  const std::map<long, std::string> numbers = {
      {1000, "one"}, {2000, "two"}, {3000, "three"}, {4000, "four"}, {5000, "five"}};
  if (spelling == Spelling::Digits) return std::to_string(milliseconds / 1000);
  if (spelling == Spelling::WordsWithA) return milliseconds == 1000 ? "a second" : "?";
  const auto number = numbers.find(milliseconds);
  if (number == numbers.end()) return "?";
  if (spelling == Spelling::NumberWord) return number->second;
  return number->second + (milliseconds == 1000 ? " second" : " seconds");
}

// The text with every run of blanks and line breaks made one space, so that a sentence is found
// however the document wraps it.
std::string Flattened(const std::string& text) {
  std::string flat;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t';
    if (blank && (flat.empty() || flat.back() == ' ')) continue;
    flat.push_back(blank ? ' ' : c);
  }
  return flat;
}

struct DocumentedBound {
  const char* document;  // below the source folder
  const char* before;    // the words before the bound, with the space between
  long milliseconds;
  Spelling spelling;
  const char* after;  // the words after it, with the space between
};

TEST(DocumentedBounds, SayWhatTheCodeKeeps) {
  const std::vector<DocumentedBound> bounds = {
      {"README.md", "an owner that does not answer costs about ", OwnerAnswerMilliseconds,
       Spelling::Words, ", a stalled transfer"},
      {"README.md", "a stalled transfer is dropped ", TransferStallMilliseconds, Spelling::Words,
       " after its last chunk"},
      {"README.md", "no read lasts more than ", WholeReadMilliseconds, Spelling::Words,
       ". A display"},
      {"README.md", "(a stopped X server, a stalled `ssh -X` forward) costs about ",
       ConnectMilliseconds, Spelling::Words, ";"},
      {"README.md", "the middle of sending the text costs no more than those ",
       WholeReadMilliseconds, Spelling::Words, ", or"},
      {"README.md", "those five seconds, or ", TransferStallMilliseconds, Spelling::Words,
       " within an incremental transfer"},
      {"README.md", "or its display stops for ", X11ServerReplyMilliseconds, Spelling::Words,
       " in the middle of a message"},
      {"README.md", "or does not answer within ", X11HandOverMilliseconds, Spelling::Words,
       " leaves the process serving"},
      {"README.md", "an owner that does not write costs about ", OwnerAnswerMilliseconds,
       Spelling::Words, ", no read"},
      {"README.md", "no read lasts more than ", WholeReadMilliseconds, Spelling::NumberWord,
       ", and the connect"},
      {"README.md", "first exchange with the compositor take about ", ConnectMilliseconds,
       Spelling::Words, " at most"},
      {"README.md", "returns once the selection is set (", ServeReadyMilliseconds, Spelling::Words,
       " at most)"},
      {"README.md", "cannot get its turn within about ", StoreWaitMilliseconds, Spelling::Digits,
       " seconds"},
      {"doc/store.md", "cannot get its turn within about ", StoreWaitMilliseconds, Spelling::Digits,
       " seconds"},
      {"doc/store.md", "wait and give up after about ", StoreWaitMilliseconds, Spelling::Digits,
       " seconds"},
      {"doc/store.md", "the starts over together wait at most about ", StoreWaitMilliseconds,
       Spelling::Digits, " seconds"},
      {"doc/tavclip.1.in", "An owner that does not answer costs at most about ",
       OwnerAnswerMilliseconds, Spelling::WordsWithA, ", and so does a display"},
      {"doc/tavclip.1.in", "connection and never answers costs about ", ConnectMilliseconds,
       Spelling::WordsWithA, "."},
      {"doc/tavclip.1.in", "in the middle of sending the text costs at most ",
       WholeReadMilliseconds, Spelling::Words, ", or a second within an incremental transfer"},
      {"doc/tavclip.1.in", "when its display stops for ", X11ServerReplyMilliseconds,
       Spelling::Words, " in the middle of a message"},
      {"doc/tavclip.1.in", "or does not answer within ", X11HandOverMilliseconds, Spelling::Words,
       " leaves the serving process serving"},
      {"doc/tavclip.1.in", "cannot have the lock within about ", StoreWaitMilliseconds,
       Spelling::Digits, " seconds"},
  };
  for (const DocumentedBound& bound : bounds) {
    const std::optional<std::string> text =
        ReadWholeFile(std::string(TAVCLIP_SOURCE_DIR) + "/" + bound.document);
    ASSERT_TRUE(text.has_value()) << bound.document;
    const std::string sentence =
        bound.before + Spell(bound.milliseconds, bound.spelling) + bound.after;
    EXPECT_NE(Flattened(*text).find(sentence), std::string::npos)
        << bound.document << " does not say: " << sentence;
  }
}

}  // namespace
