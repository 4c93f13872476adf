// "GET" and "SET" of the Windows program under Wine, through the real clipboard and real profile
// files reached through drive Z:.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tests/cases/capture_cases.h"
#include "tests/cases/restore_cases.h"
#include "tests/support/files.h"
#include "tests/support/store_record.h"
#include "tests/wine/wine_support.h"

namespace {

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

using Capture = StoreFolder;

TEST_F(Capture, StoresTheCleanedClipboardTextAndLeavesTheClipboard) {
  for (const CaptureCase& c : CaptureCases()) {
    if (c.notUnderWine) {
      std::cout << "[ not run    ] " << c.name << ": " << c.notUnderWine << "\n";
      continue;
    }
    SCOPED_TRACE(c.name);
    // Each case makes the store anew: Wine leaves a file as it is when the value it would write
    // is the one there, once Wine has trimmed that one's trailing spaces.
    std::error_code ignored;
    std::filesystem::remove(StoreFile(), ignored);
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

using Restore = StoreFolder;

TEST_F(Restore, PutsTheCleanedStoredValueOnTheClipboard) {
  for (const RestoreCase& c : RestoreCases()) {
    if (c.notUnderWine) {
      std::cout << "[ not run    ] " << c.name << ": " << c.notUnderWine << "\n";
      continue;
    }
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    std::filesystem::remove(StoreFile(), ignored);
    const std::optional<std::string> storeFile =
        c.store ? std::optional<std::string>(StoreFileOf(*c.store)) : std::nullopt;
    if (storeFile) {
      EXPECT_TRUE(WriteWholeFile(StoreFile(), *storeFile));
    }
    PutClipboardText(Block("previous"));
    RunVerb("SET");
    EXPECT_EQ(ReadClipboardText(), Block(c.clipboard));
    // SET never writes the store.
    EXPECT_EQ(ReadWholeFile(StoreFile()), storeFile);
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
