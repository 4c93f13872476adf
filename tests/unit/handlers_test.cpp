// The handlers' contracts with the platform, run whole through RunTavclip on the recording fake.
// The tests hold what matters, not the order or number of every call: the values stored and put
// on the clipboard, the clipboard closed before the store is touched, blocks freed exactly when
// the clipboard did not take them, locks undone, and no file named by a path that does not fit.
// The values the tool's rules fix (the 2000-byte read, the 1170 characters, the block's flags
// 0x42, CF_OEMTEXT as format 7) are written out here and in the case tables (tests/cases), apart
// from the code's own constants.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "app/invocation.h"
#include "platform/fake/fake.h"
#include "tests/cases/capture_cases.h"
#include "tests/cases/restore_cases.h"
#include "tests/support/reference_clean.h"

namespace {

const std::string Store = "X:\\SHARE\\T07\\TAVCLIP.INI";
const std::string Folder = "X:\\SHARE\\T07";

void RunWith(const std::string& commandLine, const std::string& environment = "") {
  fake::CommandLine = commandLine;
  fake::Environment = environment;
  RunTavclip();
}

using ProfileFiles = decltype(fake::Profiles);

// The record's value in the file at `path`, or null when it holds none. Looked up without adding
// anything to the fake's files, which the tests compare whole.
const std::string* RecordIn(const std::string& path) {
  const auto file = fake::Profiles.find(path);
  if (file == fake::Profiles.end()) return nullptr;
  const auto section = file->second.find("Usuari");
  if (section == file->second.end()) return nullptr;
  const auto key = section->second.find("Portaretalls");
  return key == section->second.end() ? nullptr : &key->second;
}

bool Stored(const std::string& path = Store) { return RecordIn(path) != nullptr; }

// "" when there is no record.
std::string StoredValue(const std::string& path = Store) {
  const std::string* value = RecordIn(path);
  return value ? *value : std::string();
}

// The record's value in every file that holds one.
std::vector<std::string> StoredValues() {
  std::vector<std::string> values;
  for (const auto& file : fake::Profiles) {
    if (const std::string* value = RecordIn(file.first)) values.push_back(*value);
  }
  return values;
}
const std::vector<std::string> NoValues;

// The files of a run that left only the store, holding only the record.
ProfileFiles OnlyRecord(const std::string& value) {
  return {{Store, {{"Usuari", {{"Portaretalls", value}}}}}};
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

bool Called(const std::string& call) {
  return std::find(fake::Calls.begin(), fake::Calls.end(), call) != fake::Calls.end();
}

// The services a run called, each named once.
std::set<std::string> ServicesCalled() {
  std::set<std::string> services;
  for (const std::string& call : fake::Calls) services.insert(call.substr(0, call.find('(')));
  return services;
}

// Blocks by the names the fake gives their handles in its calls; a null handle is "block#0".
const std::string NullHandle = "block#0";
const std::vector<std::string> NoBlocks;

// The handles given to the calls that start with `start` ("GlobalFree(", "SetClipboardData(7, "),
// in order.
std::vector<std::string> HandlesIn(const std::string& start) {
  std::vector<std::string> handles;
  for (const std::string& call : fake::Calls) {
    if (StartsWith(call, start)) {
      handles.push_back(call.substr(start.size(), call.size() - start.size() - 1));
    }
  }
  return handles;
}

// The handle given to the first such call; "" when there was none.
std::string HandleIn(const std::string& start) {
  const std::vector<std::string> handles = HandlesIn(start);
  return handles.empty() ? std::string() : handles.front();
}

std::vector<std::string> FreedBlocks() { return HandlesIn("GlobalFree("); }

// The locks still held when the run ended, by block: the locks the fake granted (none of a null
// handle, none while the test makes every lock fail) less the unlocks. Blocks whose locks and
// unlocks balance are left out, so a run that undoes each lock it got, and no other, leaves none.
std::map<std::string, int> LocksLeft() {
  std::map<std::string, int> held;
  for (const std::string& block : HandlesIn("GlobalLock(")) {
    if (block != NullHandle && !fake::FailGlobalLock) ++held[block];
  }
  for (const std::string& block : HandlesIn("GlobalUnlock(")) --held[block];
  std::erase_if(held, [](const auto& entry) { return entry.second == 0; });
  return held;
}
const std::map<std::string, int> NoLocks;

// Other programs wait while the clipboard is held: no profile file is touched and no block is
// made between opening it (whether or not that succeeded) and closing it. The first call that
// breaks this, or "".
std::string SlowCallWhileClipboardOpen() {
  bool open = false;
  for (const std::string& call : fake::Calls) {
    if (StartsWith(call, "OpenClipboard(")) open = true;
    if (call == "CloseClipboard()") open = false;
    if (open &&
        (call.find("PrivateProfile") != std::string::npos || StartsWith(call, "GlobalAlloc("))) {
      return call;
    }
  }
  return std::string();
}

class Handlers : public testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
  void TearDown() override {
    // Whatever happened, the run ends with exit code 0, as its last call, leaks no block, frees
    // none of the clipboard's, leaves the clipboard closed and held it only for quick calls.
    ASSERT_FALSE(fake::Calls.empty());
    EXPECT_EQ(fake::Calls.back(), "ExitProcess(0)");
    EXPECT_TRUE(fake::Exited);
    EXPECT_EQ(fake::ExitCode, 0u);
    EXPECT_EQ(fake::LeakedBlocks(), 0);
    EXPECT_EQ(fake::ClipboardBlocksFreed(), 0);
    EXPECT_FALSE(fake::ClipboardIsOpen());
    EXPECT_EQ(SlowCallWhileClipboardOpen(), "");
    // Every unlock is of a block locked before it.
    for (std::size_t i = 0; i < fake::Calls.size(); ++i) {
      const std::string& call = fake::Calls[i];
      if (!StartsWith(call, "GlobalUnlock(")) continue;
      const std::string lock = "GlobalLock(" + call.substr(13);
      EXPECT_NE(std::find(fake::Calls.begin(), fake::Calls.begin() + i, lock),
                fake::Calls.begin() + i)
          << call;
    }
  }
};

TEST_F(Handlers, GetStoresOneCleanLineOfAtMost1170Characters) {
  for (const CaptureCase& c : CaptureCases()) {
    if (c.notOnFake) {
      std::cout << "[ not run    ] " << c.name << ": " << c.notOnFake << "\n";
      continue;
    }
    fake::Reset();
    fake::PutOnClipboard(c.clipboard);
    RunWith("tavclip GET " + Folder);
    // The store is made holding the record alone.
    EXPECT_EQ(fake::Profiles, OnlyRecord(c.stored)) << c.name;
    EXPECT_EQ(StoredValue(), ReferenceStoredLine(c.clipboard)) << c.name;
    EXPECT_TRUE(Called("OpenClipboard(null)")) << c.name;
    EXPECT_TRUE(Called("GetClipboardData(7)")) << c.name;
    // The clipboard's block is left unlocked.
    EXPECT_EQ(LocksLeft(), NoLocks) << c.name;
    // "GET" only reads the clipboard.
    EXPECT_TRUE(fake::ClipboardHasText()) << c.name;
    EXPECT_EQ(fake::ClipboardText(), c.clipboard.substr(0, c.clipboard.find('\0'))) << c.name;
  }
}

struct CaptureFailureCase {
  const char* name;
  bool* failure;  // null: the clipboard holds no text
};

TEST_F(Handlers, GetOfAClipboardItCannotReadStoresAnEmptyValue) {
  const std::vector<CaptureFailureCase> cases = {
      {"open fails", &fake::FailOpenClipboard},
      {"lock fails", &fake::FailGlobalLock},
      {"no text on the clipboard", nullptr},
  };
  for (const CaptureFailureCase& c : cases) {
    fake::Reset();
    fake::Profiles[Store]["Usuari"]["Portaretalls"] = "old";
    fake::Profiles[Store]["Usuari"]["Other"] = "kept";
    if (c.failure) {
      fake::PutOnClipboard(std::string("kept\0", 5));
      *c.failure = true;
    }
    RunWith("tavclip GET " + Folder);
    // The data is asked for even after a failed open: the open is not tested.
    EXPECT_TRUE(Called("GetClipboardData(7)")) << c.name;
    // No block was locked, so none is unlocked.
    EXPECT_EQ(LocksLeft(), NoLocks) << c.name;
    EXPECT_TRUE(Stored()) << c.name;
    EXPECT_EQ(StoredValue(), "") << c.name;
    EXPECT_EQ(fake::Profiles[Store]["Usuari"]["Other"], "kept") << c.name;
    EXPECT_EQ(fake::ClipboardText(), c.failure ? "kept" : "") << c.name;
  }
}

TEST_F(Handlers, GetTwiceStoresTheSameValue) {
  fake::PutOnClipboard(std::string(" a\tb \0", 6));
  RunWith("tavclip GET " + Folder);
  const std::string first = StoredValue();
  RunWith("tavclip GET " + Folder);
  EXPECT_EQ(StoredValue(), first);
  EXPECT_EQ(first, "ab");
}

TEST_F(Handlers, SetPutsTheCleanedStoredValueOnTheClipboard) {
  for (const RestoreCase& c : RestoreCases()) {
    if (c.notOnFake) {
      std::cout << "[ not run    ] " << c.name << ": " << c.notOnFake << "\n";
      continue;
    }
    fake::Reset();
    if (c.store) {
      for (const ProfileEntry& entry : *c.store) {
        fake::Profiles[Store][entry.section][entry.key] = entry.value;
      }
    }
    const ProfileFiles before = fake::Profiles;
    fake::PutOnClipboard(std::string("previous\0", 9));
    RunWith("tavclip SET " + Folder);
    EXPECT_TRUE(fake::ClipboardHasText()) << c.name;
    EXPECT_EQ(fake::ClipboardText(), c.clipboard) << c.name;
    EXPECT_TRUE(
        Called("GetPrivateProfileStringA(Usuari, Portaretalls, null, buffer, 2000, " + Store + ")"))
        << c.name;
    // A movable, zero-filled block of the text and its NUL, handed over as CF_OEMTEXT: the block
    // the text was written into.
    EXPECT_TRUE(Called("GlobalAlloc(0x42, " + std::to_string(c.clipboard.size() + 1) + ")"))
        << c.name;
    const std::string filled = HandleIn("GlobalLock(");
    EXPECT_NE(filled, "") << c.name;
    EXPECT_EQ(HandleIn("SetClipboardData(7, "), filled) << c.name;
    EXPECT_TRUE(Called("OpenClipboard(null)")) << c.name;
    // The clipboard took the block, so nothing is freed; and SET only reads the store.
    EXPECT_EQ(FreedBlocks(), NoBlocks) << c.name;
    EXPECT_EQ(fake::Profiles, before) << c.name;
  }
}

struct RestoreFailureCase {
  const char* name;
  bool* failure;
  bool clipboardKeepsPrevious;
};

TEST_F(Handlers, SetFreesTheBlockExactlyWhenTheClipboardDidNotTakeIt) {
  const std::vector<RestoreFailureCase> cases = {
      {"open fails", &fake::FailOpenClipboard, true},
      {"empty fails", &fake::FailEmptyClipboard, true},
      {"hand-over fails", &fake::FailSetClipboardData, false},
  };
  for (const RestoreFailureCase& c : cases) {
    fake::Reset();
    fake::Profiles[Store]["Usuari"]["Portaretalls"] = "new";
    fake::PutOnClipboard(std::string("previous\0", 9));
    *c.failure = true;
    RunWith("tavclip SET " + Folder);
    // The clipboard did not take the block the text was written into: that block alone is freed,
    // and the one handed over, if any, is that block.
    const std::string filled = HandleIn("GlobalLock(");
    EXPECT_NE(filled, "") << c.name;
    EXPECT_EQ(FreedBlocks(), std::vector<std::string>{filled}) << c.name;
    const bool handedOver = c.failure == &fake::FailSetClipboardData;
    EXPECT_EQ(HandleIn("SetClipboardData(7, "), handedOver ? filled : "") << c.name;
    if (c.clipboardKeepsPrevious) {
      EXPECT_EQ(fake::ClipboardText(), "previous") << c.name;
    } else {
      EXPECT_FALSE(fake::ClipboardHasText()) << c.name;
    }
    // A clipboard that could not be opened is neither emptied nor closed.
    const bool opened = c.failure != &fake::FailOpenClipboard;
    EXPECT_EQ(Called("EmptyClipboard()"), opened) << c.name;
    EXPECT_EQ(Called("CloseClipboard()"), opened) << c.name;
  }
}

TEST_F(Handlers, SetHandsOverWhateverTheAllocationGaveWhenAllocOrLockFails) {
  fake::Profiles[Store]["Usuari"]["Portaretalls"] = "new";
  fake::PutOnClipboard(std::string("previous\0", 9));
  fake::FailGlobalLock = true;
  RunWith("tavclip SET " + Folder);
  // A block that could not be locked is still zero-filled: the clipboard holds an empty text.
  EXPECT_TRUE(fake::ClipboardHasText());
  EXPECT_EQ(fake::ClipboardText(), "");

  fake::Reset();
  fake::Profiles[Store]["Usuari"]["Portaretalls"] = "new";
  fake::PutOnClipboard(std::string("previous\0", 9));
  fake::FailGlobalAlloc = true;
  RunWith("tavclip SET " + Folder);
  // The allocation gave a null handle: that is what is locked and handed over.
  EXPECT_EQ(HandleIn("GlobalLock("), NullHandle);
  EXPECT_EQ(HandleIn("SetClipboardData(7, "), NullHandle);
  EXPECT_FALSE(fake::ClipboardHasText());
}

struct PathTooLongCase {
  const char* verb;
  std::string clipboardAfter;
};

// A store in every file that a store path cut short could name: each beginning of the path, and
// each beginning of its folder with the store's name after it.
ProfileFiles StoresAlongCuts(const std::string& folder) {
  const std::string path = folder + "\\TAVCLIP.INI";
  ProfileFiles files;
  for (std::size_t length = 1; length <= path.size(); ++length) {
    files[path.substr(0, length)]["Usuari"]["Portaretalls"] = "cut";
  }
  for (std::size_t length = 1; length <= folder.size(); ++length) {
    files[folder.substr(0, length) + "\\TAVCLIP.INI"]["Usuari"]["Portaretalls"] = "cut";
  }
  return files;
}

TEST_F(Handlers, NeitherVerbTouchesAStoreWhosePathDoesNotFit) {
  // GET leaves the clipboard as it was; SET reads a missing store and puts an empty text.
  const std::vector<PathTooLongCase> cases = {{"GET", "previous"}, {"SET", ""}};
  const std::string folder = "X:\\" + std::string(250, 'f');
  for (const PathTooLongCase& c : cases) {
    fake::Reset();
    fake::Profiles = StoresAlongCuts(folder);
    fake::PutOnClipboard(std::string("previous\0", 9));
    RunWith(std::string("tavclip ") + c.verb + " " + folder);
    // No file is made or changed, and what SET restores comes from none of them.
    EXPECT_EQ(fake::Profiles, StoresAlongCuts(folder)) << c.verb;
    EXPECT_TRUE(fake::ClipboardHasText()) << c.verb;
    EXPECT_EQ(fake::ClipboardText(), c.clipboardAfter) << c.verb;
  }
}

TEST_F(Handlers, GetThenSetRestoresTheCleanLine) {
  fake::PutOnClipboard(std::string("  Order 17\r\n\0", 13));
  RunWith("tavclip GET " + Folder);
  fake::ClearClipboard();
  RunWith("tavclip SET " + Folder);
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
    fake::PutOnClipboard(std::string("clip\0", 5));
    RunWith(c.commandLine, std::string("TERM=t\0", 7));
    const std::string handler = c.handler;
    // GET stores the clipboard's text in whichever folder the line names; SET finds no store
    // anywhere and puts an empty text on the clipboard; neither changes anything.
    EXPECT_EQ(StoredValues(), handler == "GET" ? std::vector<std::string>{"clip"} : NoValues)
        << c.commandLine;
    EXPECT_TRUE(fake::ClipboardHasText()) << c.commandLine;
    EXPECT_EQ(fake::ClipboardText(), handler == "SET" ? "" : "clip") << c.commandLine;
    if (handler == "none") {
      // The command line and the environment are taken, then the process ends.
      EXPECT_EQ(ServicesCalled(),
                (std::set<std::string>{"ExitProcess", "GetCommandLineA", "GetEnvironmentStringsA"}))
          << c.commandLine;
    }
  }
}

}  // namespace
