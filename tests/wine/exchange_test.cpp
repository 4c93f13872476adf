// "GET" and "SET" of the Windows program under Wine, through the real clipboard and real profile
// files reached through drive Z:.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/store_record.h"
#include "tests/wine/wine_support.h"

namespace {

// Text as it stands on the clipboard: the block holds the text and its NUL.
std::string Block(const std::string& text) { return text + '\0'; }

// No TAVTRM or TERM: the folder on the command line is the only one.
const std::vector<std::string> PlainEnvironment = {"TAVCLIP_TEST=1"};

struct StoreFolder : ::testing::Test {
  void SetUp() override { ASSERT_FALSE(folder.path.empty()) << "no scratch folder"; }

  std::string StoreFile() const { return folder / "TAVCLIP.INI"; }

  // Runs the tool with the verb and this test's folder, and checks what holds for every run: it
  // ends with 0 and prints nothing.
  void RunVerb(const std::string& verb, bool holdClipboard = false) {
    ToolStart start;
    start.commandLine = "tavclip " + verb + " " + WindowsPath(folder.path);
    start.environment = PlainEnvironment;
    start.holdClipboard = holdClipboard;
    const ToolRun run = RunTool(start);
    EXPECT_EQ(run.exitCode, 0) << verb;
    EXPECT_EQ(run.output, "") << verb;
  }

  ScratchFolder folder;
};

struct CaptureCase {
  const char* name;
  std::string clipboard;
  std::string stored;
};

using Capture = StoreFolder;

TEST_F(Capture, StoresTheCleanedClipboardTextAndLeavesTheClipboard) {
  const std::string a1169(1169, 'a');
  const std::vector<CaptureCase> cases = {
      {"spaces and a line break around", Block("  Order 17\r\n"), "Order 17"},
      {"lines run together", Block("one\r\ntwo\r\nthree"), "onetwothree"},
      {"inner spaces stay", Block("  a  b  "), "a  b"},
      {"tab, DEL and 0xFF go, 0x80-0xFE stay",
       Block("a\tb\x7f"
             "c\xff"
             "d\x80\xe9\xfe"),
       "abcd\x80\xe9\xfe"},
      {"spaces reaching an end after removal are trimmed", Block("\t x \r\n"), "x"},
      {"only control bytes and spaces", Block(" \t\r\n \x01 "), ""},
      {"a NUL inside the block ends the text", std::string("ab\0cd\0", 6), "ab"},
      {"cut to 1170", Block(std::string(1200, 'b')), std::string(1170, 'b')},
      {"cut after the trim", Block("   " + std::string(1180, 'c')), std::string(1170, 'c')},
      {"a cut ending on a space keeps it", Block(a1169 + "  b" + std::string(50, 'c')),
       a1169 + " "},
      {"a long text is cut after cleaning", Block("\r\n" + std::string(10000, 'd')),
       std::string(1170, 'd')},
  };
  for (const CaptureCase& c : cases) {
    SCOPED_TRACE(c.name);
    PutClipboardText(c.clipboard);
    RunVerb("GET");
    EXPECT_EQ(ReadWholeFile(StoreFile()), StoreRecord(c.stored));
    EXPECT_EQ(ReadClipboardText(), c.clipboard);
  }
}

TEST_F(Capture, TwiceWithTheSameClipboardStoresTheSameValue) {
  PutClipboardText(Block(" twice\t"));
  RunVerb("GET");
  RunVerb("GET");
  EXPECT_EQ(ReadWholeFile(StoreFile()), StoreRecord("twice"));
}

TEST_F(Capture, StoresAnEmptyValueWhenNoTextCanBeRead) {
  struct NoTextCase {
    const char* name;
    void (*prepare)();
    bool hold;
    std::optional<std::string> clipboardAfter;
  };
  const std::vector<NoTextCase> cases = {
      {"empty clipboard", ClearClipboard, false, std::nullopt},
      {"only a format that is not text", PutClipboardOtherFormat, false, std::nullopt},
      {"held open by another program", [] { PutClipboardText(Block("held")); }, true,
       Block("held")},
  };
  for (const NoTextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(WriteWholeFile(StoreFile(), StoreRecord("old value")));
    c.prepare();
    RunVerb("GET", c.hold);
    EXPECT_EQ(ReadWholeFile(StoreFile()), StoreRecord(""));
    EXPECT_EQ(ReadClipboardText(), c.clipboardAfter);
  }
}

struct RestoreCase {
  const char* name;
  std::optional<std::string> storeFile;
  std::string clipboard;
};

using Restore = StoreFolder;

TEST_F(Restore, PutsTheCleanedStoredValueOnTheClipboard) {
  const std::string a1999(1999, 'a');
  const std::vector<RestoreCase> cases = {
      {"written by GET", StoreRecord("Order 17"), "Order 17"},
      {"spaces around the value", StoreRecord("  Order 17  "), "Order 17"},
      {"tab and 0xFF inside, not written by GET", StoreRecord("x\ty\xffz\x80"), "xyz\x80"},
      {"1999 characters whole", StoreRecord(a1999), a1999},
      {"longer values cut to 1999 by the read", StoreRecord(std::string(2500, 'b')),
       std::string(1999, 'b')},
      {"a cut line ending in spaces", StoreRecord(std::string(1168, 'c') + "  "),
       std::string(1168, 'c')},
      {"section and key in another case", std::string("[USUARI]\r\nportaretalls=v\r\n"), "v"},
      {"empty value", StoreRecord(""), ""},
      {"missing key", std::string("[Usuari]\r\nOther=1\r\n"), ""},
      {"missing file", std::nullopt, ""},
  };
  for (const RestoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    std::filesystem::remove(StoreFile(), ignored);
    if (c.storeFile) {
      EXPECT_TRUE(WriteWholeFile(StoreFile(), *c.storeFile));
    }
    PutClipboardText(Block("previous"));
    RunVerb("SET");
    EXPECT_EQ(ReadClipboardText(), Block(c.clipboard));
    // SET never writes the store.
    EXPECT_EQ(ReadWholeFile(StoreFile()), c.storeFile);
  }
}

TEST_F(Restore, LeavesAClipboardHeldByAnotherProgramAsItWas) {
  ASSERT_TRUE(WriteWholeFile(StoreFile(), StoreRecord("new")));
  PutClipboardText(Block("previous"));
  RunVerb("SET", true);
  EXPECT_EQ(ReadClipboardText(), Block("previous"));
  // Once released, the same run would have replaced it: the hold was what kept it.
  RunVerb("SET");
  EXPECT_EQ(ReadClipboardText(), Block("new"));
}

TEST_F(Restore, ReplacesEveryOtherFormat) {
  ASSERT_TRUE(WriteWholeFile(StoreFile(), StoreRecord("text")));
  PutClipboardOtherFormat();
  RunVerb("SET");
  EXPECT_EQ(ReadClipboardText(), Block("text"));
}

TEST_F(StoreFolder, GetThenSetRestoresTheLine) {
  PutClipboardText(Block("  Order 17\r\n"));
  RunVerb("GET");
  ClearClipboard();
  RunVerb("SET");
  EXPECT_EQ(ReadClipboardText(), Block("Order 17"));
}

// Windows edits a profile file in place and would keep every other line byte for byte. Wine's
// profile code rewrites the whole file: it drops blank lines and writes "k = v" as "k=v". What we
// accept under Wine: every comment, section, key and value other than ours is still there, in
// its order, with exactly that rewrite; the record alone changed.
TEST_F(StoreFolder, KeepsOtherSectionsKeysAndComments) {
  const std::string before =
      "; shared with other programs\r\n"
      "[Other]\r\n"
      "x = 1\r\n"
      "\r\n"
      "[Usuari]\r\n"
      "Name=me\r\n"
      "Portaretalls=old\r\n"
      "; end of Usuari\r\n"
      "[Last]\r\n"
      "y=2\r\n";
  const std::string windowsAfter =
      "; shared with other programs\r\n"
      "[Other]\r\n"
      "x = 1\r\n"
      "\r\n"
      "[Usuari]\r\n"
      "Name=me\r\n"
      "Portaretalls=new\r\n"
      "; end of Usuari\r\n"
      "[Last]\r\n"
      "y=2\r\n";
  const std::string wineAfter =
      "; shared with other programs\r\n"
      "[Other]\r\n"
      "x=1\r\n"
      "[Usuari]\r\n"
      "Name=me\r\n"
      "Portaretalls=new\r\n"
      "; end of Usuari\r\n"
      "[Last]\r\n"
      "y=2\r\n";
  ASSERT_TRUE(WriteWholeFile(StoreFile(), before));
  PutClipboardText(Block("new"));
  RunVerb("GET");
  const std::optional<std::string> after = ReadWholeFile(StoreFile());
  EXPECT_TRUE(after == windowsAfter || after == wineAfter) << after.value_or("(no file)");
}

// The checks above that the tool prints nothing and ends with 0 hold only if the launcher sees a
// program's output and exit code: profile-call.exe, given no calls' worth of arguments, prints its
// usage and ends with 2.
TEST(Launcher, ReportsWhatTheProgramPrintsAndItsExitCode) {
  ToolStart start;
  start.program = "tests/wine/launcher/profile-call.exe";
  start.commandLine = "profile-call x r";
  const ToolRun run = RunTool(start);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.output.find("usage: profile-call"), std::string::npos) << run.output;
}

}  // namespace
