// Stores and folders no user should give the program, but some will: each run ends quietly with
// 0 and leaves the store as the rules say. (A missing folder, a folder named TAVCLIP.INI and one
// that permissions or a read-only mount keep from being written are run in
// tests/native/store_run_test.cpp.)

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "tests/support/processes.h"
#include "tests/support/store_record.h"

namespace {

void ExpectQuietSuccess(const RunResult& run) {
  EXPECT_TRUE(run.exited) << (run.overran ? "killed at its deadline" : "ended by a signal");
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.output, "");
}

std::string MakeRandomBytes(unsigned seed, std::size_t size) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

struct RandomStoreCase {
  const char* name;
  std::string bytes;
  bool written;  // whether GET may add the store's section
};

TEST(BadStore, RandomBytesKeepEveryByte) {
  const std::vector<RandomStoreCase> cases = {
      {"4 KiB of noise", MakeRandomBytes(1, 4096), true},
      {"1 MiB of noise", MakeRandomBytes(2, 1 << 20), true},
      {"noise ending in a line break", MakeRandomBytes(3, 999) + "\n", true},
      // A UTF-16 mark makes the file one that Windows would read as UTF-16: it is left alone.
      {"noise behind a UTF-16 mark", "\xFF\xFE" + MakeRandomBytes(4, 4096), false},
  };
  for (const RandomStoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const std::string store = folder / "TAVCLIP.INI";
    WriteWholeFile(store, c.bytes);
    const std::vector<std::string> environment = QuietEnvironment(folder.path);

    ExpectQuietSuccess(RunProgram({TAVCLIP_PROGRAM, "SET", folder.path}, environment));
    EXPECT_TRUE(ReadWholeFile(store) == c.bytes) << "SET changed the store";

    ExpectQuietSuccess(RunProgram({TAVCLIP_PROGRAM, "GET", folder.path}, environment));
    std::string expected = c.bytes;
    if (c.written) {
      // The noise holds no section of the store's name: the section comes at the end, on a line
      // of its own.
      if (expected.back() != '\n' && expected.back() != '\r') expected += "\r\n";
      expected += StoreRecord("");
    }
    EXPECT_TRUE(ReadWholeFile(store) == expected) << "GET left something else";
  }
}

enum class Odd { Fifo, LinkLoop, LinkToDevNull, LinkToFolder };

struct OddStoreCase {
  const char* name;
  Odd odd;
};

// Things in the store's place that a read or a write could hang on or wreck: every run ends
// quietly and soon, and the thing is still there as it was.
TEST(BadStore, OddThingInTheStoresPlaceStopsNothing) {
  const std::vector<OddStoreCase> cases = {
      {"a fifo nobody writes", Odd::Fifo},
      {"a link to itself", Odd::LinkLoop},
      {"a link to /dev/null", Odd::LinkToDevNull},
      {"a link to a folder", Odd::LinkToFolder},
  };
  for (const OddStoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const std::string store = folder / "TAVCLIP.INI";
    switch (c.odd) {
      case Odd::Fifo:
        ASSERT_EQ(mkfifo(store.c_str(), 0644), 0);
        break;
      case Odd::LinkLoop:
        ASSERT_EQ(symlink("TAVCLIP.INI", store.c_str()), 0);
        break;
      case Odd::LinkToDevNull:
        ASSERT_EQ(symlink("/dev/null", store.c_str()), 0);
        break;
      case Odd::LinkToFolder:
        ASSERT_EQ(mkdir((folder / "inner").c_str(), 0755), 0);
        ASSERT_EQ(symlink("inner", store.c_str()), 0);
        break;
    }
    struct stat before;
    ASSERT_EQ(lstat(store.c_str(), &before), 0);
    const std::set<std::string> names = ListFolder(folder.path);
    const std::vector<std::string> environment = QuietEnvironment(folder.path);
    for (const char* verb : {"GET", "SET"}) {
      SCOPED_TRACE(verb);
      ExpectQuietSuccess(RunProgram({TAVCLIP_PROGRAM, verb, folder.path}, environment,
                                    {.deadline = std::chrono::seconds(20)}));
      struct stat after;
      ASSERT_EQ(lstat(store.c_str(), &after), 0);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_ino, before.st_ino);
      // Nothing appears beside the store.
      EXPECT_EQ(ListFolder(folder.path), names);
    }
    if (c.odd == Odd::LinkToFolder) {
      EXPECT_TRUE(ListFolder(folder / "inner").empty());
    }
  }
}

// A large file described as runs of repeated text, so that neither writing nor checking it makes
// this process large: a child starts as a copy of it, and its peak memory would count ours.
struct Repeat {
  std::string text;
  std::size_t times;
};

void WriteRepeats(const std::string& path, const std::vector<Repeat>& repeats) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const Repeat& run : repeats) {
    for (std::size_t i = 0; i < run.times; ++i) out << run.text;
  }
}

bool FileHoldsRepeats(const std::string& path, const std::vector<Repeat>& repeats) {
  std::ifstream in(path, std::ios::binary);
  std::string chunk;
  for (const Repeat& run : repeats) {
    chunk.resize(run.text.size());
    for (std::size_t i = 0; i < run.times; ++i) {
      if (!in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || chunk != run.text) {
        return false;
      }
    }
  }
  return in.peek() == std::ifstream::traits_type::eof();
}

std::size_t CountBytes(const std::vector<Repeat>& repeats) {
  std::size_t bytes = 0;
  for (const Repeat& run : repeats) bytes += run.text.size() * run.times;
  return bytes;
}

// A store of about 100 MB: 60 MB of other sections around the store's section, whose value
// line alone is 40 MB. "SET" reads it, "GET" replaces that one line; every other byte stays.
TEST(BadStore, HundredMegabyteStore) {
  ScratchFolder folder;
  const std::string store = folder / "TAVCLIP.INI";
  const Repeat others = {"[Altres]\r\nclau=" + std::string(200, 'a') + "\r\n; comment\r\n",
                         133'000};
  const Repeat head = {"[Usuari]\r\nNom=Anna\r\n", 1};
  const Repeat tail = {"; after the value\r\n", 1};
  const std::vector<Repeat> old = {
      others, head,  {"Portaretalls=", 1}, {std::string(1000, 'x'), 40'000}, {"\r\n", 1},
      tail,   others};
  const std::vector<Repeat> updated = {others, head, {"Portaretalls=\r\n", 1}, tail, others};
  WriteRepeats(store, old);
  const std::vector<std::string> environment = QuietEnvironment(folder.path);

  // The peak of a run on a small store, for scale.
  ScratchFolder small;
  const RunResult baseline = RunProgram({TAVCLIP_PROGRAM, "GET", small.path}, environment);
  ExpectQuietSuccess(baseline);

  const RunResult set = RunProgram({TAVCLIP_PROGRAM, "SET", folder.path}, environment,
                                   {.deadline = std::chrono::seconds(120)});
  ExpectQuietSuccess(set);
  EXPECT_TRUE(FileHoldsRepeats(store, old)) << "SET changed the store";

  const RunResult get = RunProgram({TAVCLIP_PROGRAM, "GET", folder.path}, environment,
                                   {.deadline = std::chrono::seconds(120)});
  ExpectQuietSuccess(get);
  EXPECT_TRUE(FileHoldsRepeats(store, updated)) << "GET changed more than the store's line";
  EXPECT_EQ(ListFolder(folder.path), (std::set<std::string>{"TAVCLIP.INI"}));
  std::printf(
      "[ figures  ] %zu-byte store: SET %.2f s, peak %ld KiB; GET %.2f s, peak %ld KiB "
      "(GET on a small store: %.2f s, peak %ld KiB)\n",
      CountBytes(old), set.seconds, set.peakKilobytes, get.seconds, get.peakKilobytes,
      baseline.seconds, baseline.peakKilobytes);
}

struct LongPathCase {
  const char* name;
  std::size_t pathLength;  // of the folder, a backslash and TAVCLIP.INI
  bool written;
};

// Only 259 characters of the store's path reach the profile services. A longer path, cut there,
// would name another file ("...\TAVCLIP.IN" and the like): the run must touch no file at all.
TEST(BadStore, PathOverTheFieldTouchesNoFile) {
  const std::vector<LongPathCase> cases = {
      {"259 characters, the longest that fits", 259, true},
      {"260 characters", 260, false},
      {"300 characters", 300, false},
  };
  for (const LongPathCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    // Folders of 100 characters and a last one that makes up the length.
    const std::size_t folderLength = c.pathLength - std::string("\\TAVCLIP.INI").size();
    std::string folder = scratch.path;
    while (folder.size() < folderLength) {
      const std::size_t room = folderLength - folder.size() - 1;
      folder += "/" + std::string(room > 100 && room - 100 > 1 ? 100 : room, 'd');
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;
    }
    ASSERT_EQ(folder.size(), folderLength);
    // The files a cut path could name.
    for (const std::string name : {"TAVCLIP.IN", "TAVCLIP.I", "TAVCLIP"}) {
      WriteWholeFile(folder + "/" + name, StoreRecord("keep"));
    }
    const std::vector<std::string> environment = QuietEnvironment(scratch.path);
    for (const char* verb : {"SET", "GET"}) {
      ExpectQuietSuccess(RunProgram({TAVCLIP_PROGRAM, verb, folder}, environment));
    }
    for (const std::string name : {"TAVCLIP.IN", "TAVCLIP.I", "TAVCLIP"}) {
      EXPECT_EQ(ReadWholeFile(folder + "/" + name), StoreRecord("keep")) << name;
    }
    EXPECT_EQ(ReadWholeFile(folder + "/TAVCLIP.INI"),
              c.written ? std::optional<std::string>(StoreRecord("")) : std::nullopt);
  }
}

}  // namespace
