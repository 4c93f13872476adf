// The handlers' contracts with the platform, run whole through RunTavclip on the recording fake.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "platform/fake/fake.h"

namespace {

using Calls = std::vector<std::string>;

const std::string Store = "X:\\SHARE\\T07\\TAVCLIP.INI";

void RunWith(const std::string& commandLine, const std::string& environment = "") {
  fake::CommandLine = commandLine;
  fake::Environment = environment;
  RunTavclip();
}

std::string StoredValue(const std::string& path = Store) {
  return fake::Profiles[path]["Usuari"]["Portaretalls"];
}

bool Stored(const std::string& path = Store) {
  auto file = fake::Profiles.find(path);
  return file != fake::Profiles.end() && file->second["Usuari"].count("Portaretalls") == 1;
}

class Handlers : public testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
  void TearDown() override {
    // Whatever happened, the run ends with exit code 0, as its last call, and leaks no block.
    ASSERT_FALSE(fake::Calls.empty());
    EXPECT_EQ(fake::Calls.back(), "ExitProcess(0)");
    EXPECT_TRUE(fake::Exited);
    EXPECT_EQ(fake::ExitCode, 0u);
    EXPECT_EQ(fake::LeakedBlocks(), 0);
    EXPECT_EQ(fake::ClipboardBlocksFreed(), 0);
    EXPECT_FALSE(fake::ClipboardIsOpen());
  }
};

TEST_F(Handlers, GetReadsClosesThenWrites) {
  fake::PutOnClipboard(std::string("  Order 17\r\n\0", 13));
  RunWith("tavclip GET X:\\SHARE\\T07");
  const Calls expected = {
      "GetCommandLineA()",
      "GetEnvironmentStringsA()",
      "OpenClipboard(null)",
      "GetClipboardData(7)",
      "GlobalLock(block#1)",
      "GlobalSize(block#1)",
      "GlobalUnlock(block#1)",
      "CloseClipboard()",
      "WritePrivateProfileStringA(Usuari, Portaretalls, Order 17, " + Store + ")",
      "ExitProcess(0)",
  };
  EXPECT_EQ(fake::Calls, expected);
  // "GET" only reads the clipboard.
  EXPECT_EQ(fake::ClipboardText(), "  Order 17\r\n");
}

TEST_F(Handlers, GetAsksForDataEvenAfterAFailedOpenAndStoresAnEmptyText) {
  fake::PutOnClipboard(std::string("kept\0", 5));
  fake::Profiles[Store]["Usuari"]["Portaretalls"] = "old";
  fake::FailOpenClipboard = true;
  RunWith("tavclip GET X:\\SHARE\\T07");
  const Calls expected = {
      "GetCommandLineA()",
      "GetEnvironmentStringsA()",
      "OpenClipboard(null)",
      "GetClipboardData(7)",
      "GlobalLock(block#0)",
      "CloseClipboard()",
      "WritePrivateProfileStringA(Usuari, Portaretalls, , " + Store + ")",
      "ExitProcess(0)",
  };
  EXPECT_EQ(fake::Calls, expected);
  EXPECT_TRUE(Stored());
  EXPECT_EQ(StoredValue(), "");
  EXPECT_EQ(fake::ClipboardText(), "kept");
}

struct CaptureCase {
  const char* name;
  std::string clipboardBlock;
  std::string stored;
};

TEST_F(Handlers, GetStoresOneCleanLineOfAtMost1170Characters) {
  const std::string x1170(1170, 'x');
  const std::vector<CaptureCase> cases = {
      {"spaces around one line", std::string("  one line  \0", 13), "one line"},
      {"lines joined directly", std::string("first\r\nsecond\r\nthird\0", 21), "firstsecondthird"},
      {"taken only up to the NUL", std::string("ab\0cd\0", 6), "ab"},
      {"block without NUL bounded by its size", "abc", "abc"},
      {"only control bytes", std::string("\r\n\t\0", 4), ""},
      {"empty text", std::string("\0", 1), ""},
      {"cut at 1170", x1170 + "yz" + '\0', x1170},
      {"cut after trimming keeps a space", "   " + std::string(1169, 'x') + " y" + '\0',
       std::string(1169, 'x') + " "},
      {"trailing spaces past the cut trimmed first", std::string(1169, 'x') + "      " + '\0',
       std::string(1169, 'x')},
      {"upper half bytes kept", std::string("\x80\xE9\xFE\0", 4), "\x80\xE9\xFE"},
  };
  for (const CaptureCase& c : cases) {
    fake::Reset();
    fake::PutOnClipboard(c.clipboardBlock);
    RunWith("tavclip GET X:\\SHARE\\T07");
    EXPECT_EQ(StoredValue(), c.stored) << c.name;
  }
}

TEST_F(Handlers, GetOfAClipboardWithoutTextStoresAnEmptyValue) {
  fake::Profiles[Store]["Usuari"]["Portaretalls"] = "old";
  fake::Profiles[Store]["Usuari"]["Other"] = "kept";
  RunWith("tavclip GET X:\\SHARE\\T07");
  EXPECT_TRUE(Stored());
  EXPECT_EQ(StoredValue(), "");
  EXPECT_EQ(fake::Profiles[Store]["Usuari"]["Other"], "kept");
}

TEST_F(Handlers, GetReadsAtMost16MiBOfABlockWithoutNul) {
  // Larger than the bound and without a NUL: the copy must stop at the bound, not run on.
  std::string block((16u << 20) + 100, 'a');
  block[(16u << 20) - 1] = '\r';
  block[(16u << 20)] = 'Z';
  fake::PutOnClipboard(block);
  RunWith("tavclip GET X:\\SHARE\\T07");
  EXPECT_EQ(StoredValue(), std::string(1170, 'a'));
}

TEST_F(Handlers, GetTwiceStoresTheSameValue) {
  fake::PutOnClipboard(std::string(" a\tb \0", 6));
  RunWith("tavclip GET X:\\SHARE\\T07");
  const std::string first = StoredValue();
  RunWith("tavclip GET X:\\SHARE\\T07");
  EXPECT_EQ(StoredValue(), first);
  EXPECT_EQ(first, "ab");
}

TEST_F(Handlers, GetWritesNothingWhenTheStorePathDoesNotFit) {
  fake::PutOnClipboard(std::string("text\0", 5));
  const std::string folder = "X:\\" + std::string(250, 'f');
  RunWith("tavclip GET " + folder);
  for (const std::string& call : fake::Calls) {
    EXPECT_EQ(call.find("WritePrivateProfileStringA"), std::string::npos) << call;
  }
  EXPECT_TRUE(fake::Profiles.empty());
}

TEST_F(Handlers, SetReadsCleansThenHandsTheBlockOver) {
  fake::Profiles[Store]["Usuari"]["Portaretalls"] = "  Order\t 17 \xFF";
  fake::PutOnClipboard(std::string("previous\0", 9));
  RunWith("tavclip SET X:\\SHARE\\T07");
  const Calls expected = {
      "GetCommandLineA()",
      "GetEnvironmentStringsA()",
      "GetPrivateProfileStringA(Usuari, Portaretalls, null, buffer, 2000, " + Store + ")",
      "GlobalAlloc(0x42, 9)",
      "GlobalLock(block#2)",
      "GlobalUnlock(block#2)",
      "OpenClipboard(null)",
      "EmptyClipboard()",
      "SetClipboardData(7, block#2)",
      "CloseClipboard()",
      "ExitProcess(0)",
  };
  EXPECT_EQ(fake::Calls, expected);
  EXPECT_EQ(fake::ClipboardText(), "Order 17");
}

struct RestoreFailureCase {
  const char* name;
  bool* failure;
  bool clipboardKeepsPrevious;
  const char* lastClipboardCall;
  bool blockFreed;
};

TEST_F(Handlers, SetFreesTheBlockExactlyWhenTheClipboardDidNotTakeIt) {
  const std::vector<RestoreFailureCase> cases = {
      {"open fails", &fake::FailOpenClipboard, true, "OpenClipboard(null)", true},
      {"empty fails", &fake::FailEmptyClipboard, true, "CloseClipboard()", true},
      {"hand-over fails", &fake::FailSetClipboardData, false, "CloseClipboard()", true},
  };
  for (const RestoreFailureCase& c : cases) {
    fake::Reset();
    fake::Profiles[Store]["Usuari"]["Portaretalls"] = "new";
    fake::PutOnClipboard(std::string("previous\0", 9));
    *c.failure = true;
    RunWith("tavclip SET X:\\SHARE\\T07");
    const Calls& calls = fake::Calls;
    ASSERT_GE(calls.size(), 3u) << c.name;
    EXPECT_EQ(calls[calls.size() - 3], c.lastClipboardCall) << c.name;
    EXPECT_EQ(calls[calls.size() - 2], "GlobalFree(block#2)") << c.name;
    if (c.clipboardKeepsPrevious) {
      EXPECT_EQ(fake::ClipboardText(), "previous") << c.name;
    } else {
      EXPECT_FALSE(fake::ClipboardHasText()) << c.name;
    }
    EXPECT_EQ(fake::LeakedBlocks(), 0) << c.name;
  }
}

TEST_F(Handlers, SetWithAnOpenClipboardElsewhereLeavesItUntouched) {
  fake::Profiles[Store]["Usuari"]["Portaretalls"] = "new";
  fake::PutOnClipboard(std::string("previous\0", 9));
  fake::FailOpenClipboard = true;
  RunWith("tavclip SET X:\\SHARE\\T07");
  for (const std::string& call : fake::Calls) {
    EXPECT_NE(call, "EmptyClipboard()");
    EXPECT_NE(call, "CloseClipboard()");
    EXPECT_EQ(call.find("SetClipboardData"), std::string::npos);
  }
  EXPECT_EQ(fake::ClipboardText(), "previous");
}

TEST_F(Handlers, SetHandsOverWhateverTheAllocationGaveWhenAllocOrLockFails) {
  fake::Profiles[Store]["Usuari"]["Portaretalls"] = "new";
  fake::PutOnClipboard(std::string("previous\0", 9));
  fake::FailGlobalLock = true;
  RunWith("tavclip SET X:\\SHARE\\T07");
  // A block that could not be locked is still zero-filled: the clipboard holds an empty text.
  EXPECT_TRUE(fake::ClipboardHasText());
  EXPECT_EQ(fake::ClipboardText(), "");

  fake::Reset();
  fake::Profiles[Store]["Usuari"]["Portaretalls"] = "new";
  fake::PutOnClipboard(std::string("previous\0", 9));
  fake::FailGlobalAlloc = true;
  RunWith("tavclip SET X:\\SHARE\\T07");
  const Calls& calls = fake::Calls;
  EXPECT_NE(std::find(calls.begin(), calls.end(), "GlobalLock(block#0)"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "SetClipboardData(7, block#0)"), calls.end());
  EXPECT_FALSE(fake::ClipboardHasText());
}

struct RestoreCase {
  const char* name;
  bool storeHasKey;
  std::string stored;
  std::string clipboard;
};

TEST_F(Handlers, SetPutsTheCleanedStoredValueOnTheClipboard) {
  const std::vector<RestoreCase> cases = {
      {"missing key gives an empty text", false, "", ""},
      {"empty value gives an empty text", true, "", ""},
      {"spaces around", true, "  Order 17  ", "Order 17"},
      {"tab and 255 removed", true,
       "a\tb\xFF"
       "c",
       "abc"},
      {"1999 characters whole", true, std::string(1999, 'q'), std::string(1999, 'q')},
      {"longer value cut by the read", true, std::string(2500, 'q'), std::string(1999, 'q')},
      {"1170 ending in spaces loses them", true, std::string(1167, 'q') + "   ",
       std::string(1167, 'q')},
  };
  for (const RestoreCase& c : cases) {
    fake::Reset();
    if (c.storeHasKey) fake::Profiles[Store]["Usuari"]["Portaretalls"] = c.stored;
    fake::PutOnClipboard(std::string("previous\0", 9));
    RunWith("tavclip SET X:\\SHARE\\T07");
    EXPECT_TRUE(fake::ClipboardHasText()) << c.name;
    EXPECT_EQ(fake::ClipboardText(), c.clipboard) << c.name;
  }
}

TEST_F(Handlers, SetReadsNoFileWhenTheStorePathDoesNotFit) {
  fake::PutOnClipboard(std::string("previous\0", 9));
  RunWith("tavclip SET X:\\" + std::string(250, 'f'));
  for (const std::string& call : fake::Calls) {
    EXPECT_EQ(call.find("GetPrivateProfileStringA"), std::string::npos) << call;
  }
  EXPECT_TRUE(fake::ClipboardHasText());
  EXPECT_EQ(fake::ClipboardText(), "");
}

TEST_F(Handlers, GetThenSetRestoresTheCleanLine) {
  fake::PutOnClipboard(std::string("  Order 17\r\n\0", 13));
  RunWith("tavclip GET X:\\SHARE\\T07");
  fake::ClearClipboard();
  RunWith("tavclip SET X:\\SHARE\\T07");
  EXPECT_EQ(fake::ClipboardText(), "Order 17");
}

struct DispatchCase {
  std::string commandLine;
  const char* handler;  // "GET", "SET" or "none"
};

TEST_F(Handlers, VerbIsTheFirstThreeCharactersInAnyCase) {
  const std::vector<DispatchCase> cases = {
      {"tavclip GET X:\\SHARE\\T07", "GET"},
      {"tavclip get X:\\SHARE\\T07", "GET"},
      {"tavclip gEt", "GET"},
      {"tavclip GETTING", "GET"},
      {"tavclip sEt anything", "SET"},
      {"\"tavclip\"SET", "SET"},
      {" GET X", "GET"},
      {"tavclip GE", "none"},
      {"tavclip", "none"},
      {"tavclip\tGET", "none"},
      {"\"tavclip\"x GET", "none"},
      {"   tavclip GET", "none"},
      {"tavclip PUT", "none"},
      {"tavclip G\xC9T", "none"},
  };
  for (const DispatchCase& c : cases) {
    fake::Reset();
    RunWith(c.commandLine, std::string("TERM=t\0", 7));
    bool readClipboard = false;
    bool readStore = false;
    for (const std::string& call : fake::Calls) {
      readClipboard = readClipboard || call == "GetClipboardData(7)";
      readStore = readStore || call.rfind("GetPrivateProfileStringA", 0) == 0;
    }
    const std::string handler = c.handler;
    EXPECT_EQ(readClipboard, handler == "GET") << c.commandLine;
    EXPECT_EQ(readStore, handler == "SET") << c.commandLine;
    if (handler == "none") {
      EXPECT_EQ(fake::Calls.size(), 3u) << c.commandLine;
    }
  }
}

}  // namespace
