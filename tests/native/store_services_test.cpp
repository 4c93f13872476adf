// The native profile services against real files: what a read finds, what a write leaves, and the
// cases where a file or folder is not what the store needs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/store/file/descriptor.h"
#include "platform/linux/store/store_bounds.h"
#include "platform/linux/store/store_read.h"
#include "platform/services.h"
#include "tests/cases/profile_cases.h"
#include "tests/support/files.h"
#include "tests/support/process_state.h"

using namespace std::string_literals;

namespace {

struct ReadResult {
  DWORD count;
  std::string text;
};

ReadResult ReadKey(const char* section, const char* key, const std::string& path, DWORD size = 2000,
                   const char* fallback = nullptr) {
  std::vector<char> buffer(size + 1, '#');
  const DWORD count =
      GetPrivateProfileStringA(section, key, fallback, buffer.data(), size, path.c_str());
  return {count, std::string(buffer.data())};
}

// The file at a path: nothing when there is none, or something else than a file, by that name.
std::optional<std::string> FileAt(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return ReadWholeFile(path);
}

// Makes the case's calls on a fresh file through our services, in this process, and checks what
// they give and the file they leave.
void ExpectCase(const ProfileCase& c) {
  SCOPED_TRACE(c.name);
  ScratchFolder folder;
  const std::string path = folder / c.fileName;
  if (c.before) WriteWholeFile(path, *c.before);
  std::string output;
  for (const ProfileCall& call : c.calls) {
    auto text = [](const ProfileArgument& argument) {
      return argument ? argument->c_str() : nullptr;
    };
    if (call.write) {
      output += WriteGives(WritePrivateProfileStringA(text(call.section), text(call.key),
                                                      text(call.value), path.c_str()) != 0);
    } else {
      const ReadResult read = ReadKey(text(call.section), text(call.key), path);
      output += ReadGives(read.count, read.text);
    }
  }
  EXPECT_EQ(output, c.output);
  const std::optional<std::string> after = FileAt(path);
  EXPECT_EQ(after ? ShowBytes(*after) : "(no file)", c.after ? ShowBytes(*c.after) : "(no file)");
  // Nothing but the file is left beside it.
  const std::string name = std::filesystem::path(c.fileName).filename().string();
  for (const std::string& left : ListFolder(folder.path)) {
    EXPECT_TRUE(left == name) << left;
  }
}

// The same cases run under Wine, against Windows' behaviour (tests/wine/profile_compare_test.cpp).
TEST(ProfileFile, ReadsAndWritesAsWindowsDoes) {
  for (const ProfileCase& c : ProfileCases()) ExpectCase(c);
}

// Windows reads a file marked UTF-16LE through its ANSI code page and rewrites it in UTF-16. Ours
// narrows it to ASCII ("?" for any other character, one for a surrogate pair) and leaves it as it
// is rather than rewrite it, as it does a file with the big-endian mark, which Windows does not
// know: departures of ours, so these cases are not held against Wine.
TEST(ProfileFile, FileMarkedUtf16IsNarrowedAndNeverRewritten) {
  const std::string utf16 = "\xFF\xFE[\0s\0]\0\r\0\n\0k\0=\0v\0\r\0\n\0"s;
  const std::string utf16be = "\xFE\xFF\0[\0s\0]\0\r\0\n\0k\0=\0v\0\r\0\n"s;
  const std::string accented = "\xFF\xFE[\0s\0]\0\r\0\n\0k\0=\0v\0\xE9\0!\0\r\0\n\0"s;
  const std::string surrogates = "\xFF\xFE[\0s\0]\0\n\0k\0=\0\x3D\xD8\x00\xDEx\0"s;
  const std::vector<ProfileCase> cases = {
      {"read as text", accented, {R("s", "k")}, ReadGives(3, "v?!"), accented},
      {"a surrogate pair is one character",
       surrogates,
       {R("s", "k")},
       ReadGives(2, "?x"),
       surrogates},
      {"never rewritten", utf16, {W("s", "k", "w")}, WriteGives(false), utf16},
      {"nor one marked big-endian", utf16be, {W("s", "k", "w")}, WriteGives(false), utf16be},
  };
  for (const ProfileCase& c : cases) ExpectCase(c);
}

TEST(ProfileRead, ValueUpTo65535CharactersReadsWhole) {
  ScratchFolder folder;
  const std::string path = folder / "TAVCLIP.INI";
  const std::string value(65535, 'v');
  WriteWholeFile(path, "[s]\r\nk=" + value + "\r\n");
  const ReadResult result = ReadKey("s", "k", path, 70000);
  EXPECT_EQ(result.count, 65535u);
  EXPECT_EQ(result.text, value);
}

TEST(ProfileRead, DefaultWhenNothingFound) {
  ScratchFolder folder;
  const std::string path = folder / "TAVCLIP.INI";
  WriteWholeFile(path, "[s]\r\nk=value\r\n");

  // The default loses its trailing spaces, and is cut like a value.
  EXPECT_EQ(ReadKey("s", "missing", path, 2000, "dflt  ").text, "dflt");
  EXPECT_EQ(ReadKey("s", "missing", path, 2000, "dflt  ").count, 4u);
  EXPECT_EQ(ReadKey("s", "missing", path, 3, "dflt").text, "df");
  // A value cut to a small buffer.
  EXPECT_EQ(ReadKey("s", "k", path, 4).text, "val");
  EXPECT_EQ(ReadKey("s", "k", path, 4).count, 3u);
  EXPECT_EQ(ReadKey("s", "k", path, 1).text, "");

  char untouched[4] = "abc";
  EXPECT_EQ(GetPrivateProfileStringA("s", "k", nullptr, untouched, 0, path.c_str()), 0u);
  EXPECT_STREQ(untouched, "abc");
}

TEST(ProfileRead, MissingOrOddFileGivesDefaultAndCreatesNothing) {
  ScratchFolder folder;
  EXPECT_EQ(ReadKey("s", "k", folder / "TAVCLIP.INI", 2000, "d").text, "d");
  EXPECT_EQ(ReadKey("s", "k", folder / "no/TAVCLIP.INI", 2000, "d").text, "d");
  EXPECT_TRUE(ListFolder(folder.path).empty());

  // A folder in the file's place.
  ASSERT_EQ(mkdir((folder / "TAVCLIP.INI").c_str(), 0755), 0);
  EXPECT_EQ(ReadKey("s", "k", folder / "TAVCLIP.INI", 2000, "d").text, "d");
  // A fifo in the file's place must not make the read wait for a writer.
  ASSERT_EQ(mkfifo((folder / "FIFO.INI").c_str(), 0644), 0);
  EXPECT_EQ(ReadKey("s", "k", folder / "FIFO.INI", 2000, "d").text, "d");
}

// A store of `size` bytes with `head` at its start and `tail` at its end, NUL bytes between them
// in a hole that takes no room on disk: a store of gigabytes costs the test nothing.
void WriteSparseStore(const std::string& path, const std::string& head, std::uint64_t size,
                      const std::string& tail = "") {
  const Descriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_GE(file.fd, 0);
  ASSERT_EQ(write(file.fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(ftruncate(file.fd, static_cast<off_t>(size)), 0);
  const auto tailAt = static_cast<off_t>(size - tail.size());
  ASSERT_EQ(pwrite(file.fd, tail.data(), tail.size(), tailAt), static_cast<ssize_t>(tail.size()));
}

std::string ReadBytesAt(const std::string& path, std::uint64_t offset, std::size_t count) {
  const Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string bytes(count, '#');
  const ssize_t got = pread(file.fd, bytes.data(), count, static_cast<off_t>(offset));
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

// A store planted in a shared folder as one key line cut to gigabytes of NUL bytes would make
// every other user's run read all of it: past the bound it reads as missing and is not written.
TEST(ProfileBound, StoreOverTheBoundIsNeitherReadNorWritten) {
  const std::string store = "[s]\r\nk=v\r\n";
  for (const std::uint64_t size : {std::uint64_t{4} << 30, MaxStoreBytes + 1}) {
    SCOPED_TRACE(size);
    ScratchFolder folder;
    const std::string path = folder / "TAVCLIP.INI";
    WriteSparseStore(path, store, size);
    const struct stat before = StatusOf(path);

    const ReadResult read = ReadKey("s", "k", path, 2000, "dflt");
    EXPECT_EQ(read.text, "dflt");
    EXPECT_EQ(read.count, 4u);
    EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "w", path.c_str()));

    // Not one byte written: the same file, neither modified nor filled in, its first line intact.
    const struct stat after = StatusOf(path);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, static_cast<off_t>(size));
    EXPECT_EQ(after.st_blocks, before.st_blocks);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(ShowBytes(ReadBytesAt(path, 0, store.size() + 4)), ShowBytes(store + "\0\0\0\0"s));
    EXPECT_EQ(ListFolder(folder.path), std::set<std::string>{"TAVCLIP.INI"});
  }
}

TEST(ProfileBound, StoreAtTheBoundIsReadAndWritten) {
  ScratchFolder folder;
  const std::string path = folder / "TAVCLIP.INI";
  // The wanted section runs on through the hole, a line without "=" of nearly the whole bound.
  const std::string tail = "\n[t]\r\nk=x\r\n";
  WriteSparseStore(path, "[s]\r\nk=v\r\n", MaxStoreBytes, tail);
  EXPECT_EQ(ReadKey("s", "k", path).text, "v");
  // Changed near its end, the store is rewritten from there on and keeps its size.
  ASSERT_TRUE(WritePrivateProfileStringA("t", "k", "y", path.c_str()));
  EXPECT_EQ(StatusOf(path).st_size, static_cast<off_t>(MaxStoreBytes));
  EXPECT_EQ(ShowBytes(ReadBytesAt(path, MaxStoreBytes - tail.size(), tail.size())),
            ShowBytes("\n[t]\r\nk=y\r\n"));
  EXPECT_EQ(ReadKey("t", "k", path).text, "y");
}

// A GET's line would take a store just under the bound past it, and from then on no run would
// read or write it: the write is refused and the store stays as it was, still read.
TEST(ProfileBound, StoreNeverGrowsPastTheBound) {
  ScratchFolder folder;
  const std::string path = folder / "TAVCLIP.INI";
  const std::string tail = "\n[t]\r\nk=x\r\n";
  const std::uint64_t size = MaxStoreBytes - 100;
  WriteSparseStore(path, "[s]\r\nk=v\r\n", size, tail);
  const struct stat before = StatusOf(path);

  // "x" gives way to 102 letters: one byte past the bound.
  EXPECT_FALSE(WritePrivateProfileStringA("t", "k", std::string(102, 'y').c_str(), path.c_str()));
  const struct stat after = StatusOf(path);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, static_cast<off_t>(size));
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(ShowBytes(ReadBytesAt(path, size - tail.size(), tail.size())), ShowBytes(tail));
  EXPECT_EQ(ReadKey("t", "k", path).text, "x");

  // Up to the bound itself it is written.
  ASSERT_TRUE(WritePrivateProfileStringA("t", "k", std::string(101, 'y').c_str(), path.c_str()));
  EXPECT_EQ(StatusOf(path).st_size, static_cast<off_t>(MaxStoreBytes));
  EXPECT_EQ(ReadKey("t", "k", path).text, std::string(101, 'y'));
}

// A file may grow after its size was looked at: the read itself stops at the bound. /dev/zero
// stands for such a file, its size 0 and its bytes without end; a child runs the scan, so that a
// read that never stops fails the test rather than hangs it.
TEST(ProfileBound, ReadStopsWhereTheFileOutgrowsTheBound) {
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    alarm(60);
    const Descriptor endless(open("/dev/zero", O_RDONLY | O_CLOEXEC));
    ProfileFindings found;
    bool startsWide = false;
    _exit(endless.fd >= 0 && !ScanProfileFile(endless.fd, "s", "k", 10, found, startsWide) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(ProfileWrite, WrittenValueReadsBack) {
  ScratchFolder folder;
  const std::string path = folder / "TAVCLIP.INI";
  ASSERT_TRUE(WritePrivateProfileStringA("  s  ", "  k  ", " v ", path.c_str()));
  EXPECT_EQ(ReadKey("s", "k", path).text, "v");
  const std::string big(1 << 21, 'b');
  ASSERT_TRUE(WritePrivateProfileStringA("s", "k", big.c_str(), path.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("s", "after", "1", path.c_str()));
  EXPECT_EQ(ReadWholeFile(path), "[s]\r\nk=" + big + "\r\nafter=1\r\n");
  EXPECT_EQ(ReadKey("s", "k", path).count, 1999u);
}

// A value already stored is written nowhere: the store is neither replaced nor touched (on a share
// each write and flush is a request), while the same value spelled otherwise is written as always.
TEST(ProfileWrite, ValueAlreadyStoredTouchesNothing) {
  ScratchFolder folder;
  const std::string path = folder / "TAVCLIP.INI";
  const std::string before = ";note\r\n[s]\r\nk=v\r\n[t]\r\nk = v\r\n";
  WriteWholeFile(path, before);
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  const struct stat was = StatusOf(path);
  ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "v", path.c_str()));
  const struct stat now = StatusOf(path);
  EXPECT_EQ(now.st_ino, was.st_ino) << "the store was replaced";
  EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec) << "the store was written";
  EXPECT_EQ(ReadWholeFile(path), before);
  EXPECT_EQ(ListFolder(folder.path), std::set<std::string>{"TAVCLIP.INI"});

  ASSERT_TRUE(WritePrivateProfileStringA("t", "k", "v", path.c_str()));
  EXPECT_EQ(ReadWholeFile(path), ";note\r\n[s]\r\nk=v\r\n[t]\r\nk=v\r\n");
}

TEST(ProfileWrite, FailsWhereTheStoreCannotBe) {
  ScratchFolder folder;
  // A missing folder is not made.
  EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "v", (folder / "no/TAVCLIP.INI").c_str()));
  EXPECT_TRUE(ListFolder(folder.path).empty());
  // A folder in the file's place.
  ASSERT_EQ(mkdir((folder / "TAVCLIP.INI").c_str(), 0755), 0);
  EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "v", (folder / "TAVCLIP.INI").c_str()));
  EXPECT_EQ(ListFolder(folder.path), std::set<std::string>{"TAVCLIP.INI"});
  EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "v", (folder.path + "/").c_str()));
  EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "v", ""));
}

TEST(ProfileWrite, FailedWriteLeavesTheStoreAndNoTemporary) {
  ScratchFolder folder;
  const std::string path = folder / "TAVCLIP.INI";
  const std::string before = ";other\r\n[s]\r\nk=v\r\n";
  WriteWholeFile(path, before);
  // A file size limit makes the write of the new file fail halfway, as a full disk would.
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {1 << 20, 1 << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string big(2 << 20, 'b');
    _exit(WritePrivateProfileStringA("s", "k", big.c_str(), path.c_str()) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not fail";
  EXPECT_EQ(ReadWholeFile(path), before);
  EXPECT_EQ(ListFolder(folder.path), (std::set<std::string>{"TAVCLIP.INI"}));
}

TEST(ProfileWrite, ReadOnlyFileIsNotReplaced) {
  // The rename needs only the folder's permission; a file without write permission must still
  // stay as it is, even for root, as a read-only file does on Windows.
  ScratchFolder folder;
  const std::string path = folder / "TAVCLIP.INI";
  WriteWholeFile(path, "[s]\r\nk=v\r\n");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "w", path.c_str()));
  EXPECT_EQ(ReadWholeFile(path), "[s]\r\nk=v\r\n");
}

TEST(ProfileWrite, KeepsPermissionsAndOwner) {
  ScratchFolder folder;
  const std::string path = folder / "TAVCLIP.INI";
  WriteWholeFile(path, "[s]\r\nk=v\r\n");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path.c_str(), 12345, 23456), 0);
  }
  ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "w", path.c_str()));
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  if (geteuid() == 0) {
    EXPECT_EQ(status.st_uid, 12345u);
    EXPECT_EQ(status.st_gid, 23456u);
  }

  // A new file gets what the process's mask allows.
  const mode_t previous = umask(027);
  const bool created = WritePrivateProfileStringA("s", "k", "v", (folder / "NEW.INI").c_str()) != 0;
  umask(previous);
  ASSERT_TRUE(created);
  EXPECT_EQ(ModeOf(folder / "NEW.INI") & 07777, 0640u);
}

TEST(ProfileWrite, SymbolicLinkStaysALink) {
  ScratchFolder folder;
  ASSERT_EQ(mkdir((folder / "real").c_str(), 0755), 0);
  const std::string target = folder / "real/STORE.INI";
  WriteWholeFile(target, ";kept\r\n[s]\r\nk=v\r\n");
  ASSERT_EQ(symlink("real/STORE.INI", (folder / "TAVCLIP.INI").c_str()), 0);
  ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "w", (folder / "TAVCLIP.INI").c_str()));
  EXPECT_TRUE(S_ISLNK(ModeOf(folder / "TAVCLIP.INI")));
  EXPECT_EQ(ReadWholeFile(target), ";kept\r\n[s]\r\nk=w\r\n");

  // A link to a file not yet there makes the file at the link's end.
  ASSERT_EQ(symlink(("real/LATER.INI"), (folder / "LATER.INI").c_str()), 0);
  ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "v", (folder / "LATER.INI").c_str()));
  EXPECT_TRUE(S_ISLNK(ModeOf(folder / "LATER.INI")));
  EXPECT_EQ(ReadWholeFile(folder / "real/LATER.INI"), "[s]\r\nk=v\r\n");

  // A loop of links is no store.
  ASSERT_EQ(symlink("LOOP.INI", (folder / "LOOP.INI").c_str()), 0);
  EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "v", (folder / "LOOP.INI").c_str()));
}

// Makes `count` links in `folder`, each leading to the next, the last to `end`: `first` leads
// through all of them.
void ChainLinks(const std::string& folder, const std::string& first, int count,
                const std::string& end) {
  for (int i = 0; i < count; ++i) {
    const std::string at = i == 0 ? first : "hop" + first + std::to_string(i);
    const std::string to = i + 1 == count ? end : "hop" + first + std::to_string(i + 1);
    ASSERT_EQ(symlink(to.c_str(), (folder + "/" + at).c_str()), 0);
  }
}

// One lookup, the folder's path and the store's name together, follows at most 40 links, as the
// kernel's own bound on one path.
TEST(ProfileWrite, FortyLinksInAllAcrossFolderAndName) {
  ScratchFolder folder;
  ASSERT_EQ(mkdir((folder / "real").c_str(), 0755), 0);
  WriteWholeFile(folder / "real/store.ini", "[s]\r\nk=v\r\n");
  // 20 links to the folder; 20 or 21 from the store's name to the file.
  ChainLinks(folder.path, "folder", 20, "real");
  ChainLinks(folder / "real", "FORTY.INI", 20, "store.ini");
  ChainLinks(folder / "real", "FORTYONE.INI", 21, "store.ini");

  EXPECT_EQ(ReadKey("s", "k", folder / "folder/FORTY.INI", 2000, "d").text, "v");
  EXPECT_TRUE(WritePrivateProfileStringA("s", "k", "w", (folder / "folder/FORTY.INI").c_str()));
  EXPECT_EQ(ReadKey("s", "k", folder / "folder/FORTYONE.INI", 2000, "d").text, "d");
  EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "x", (folder / "folder/FORTYONE.INI").c_str()));
  EXPECT_EQ(ReadWholeFile(folder / "real/store.ini"), "[s]\r\nk=w\r\n");
}

TEST(ProfilePath, BackslashSeparatesFolders) {
  ScratchFolder folder;
  ASSERT_EQ(mkdir((folder / "T07").c_str(), 0755), 0);
  std::string windowsPath = folder / "T07\\TAVCLIP.INI";
  ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "v", windowsPath.c_str()));
  EXPECT_EQ(ReadWholeFile(folder / "T07/TAVCLIP.INI"), "[s]\r\nk=v\r\n");
  for (char& c : windowsPath) {
    if (c == '/') c = '\\';
  }
  EXPECT_EQ(ReadKey("s", "k", windowsPath).text, "v");
}

// Sets an environment variable for one test and puts back what was there.
struct ScopedVariable {
  std::string name;
  std::optional<std::string> saved;
  ScopedVariable(const char* variable, const char* value) : name(variable) {
    if (const char* old = std::getenv(variable)) saved = old;
    if (value) {
      setenv(variable, value, 1);
    } else {
      unsetenv(variable);
    }
  }
  ~ScopedVariable() {
    if (saved) {
      setenv(name.c_str(), saved->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
};

TEST(ProfilePath, BareNameLivesInTheUserConfigFolder) {
  ScratchFolder folder;
  const std::string config = folder / "config";
  ScopedVariable configHome("XDG_CONFIG_HOME", config.c_str());

  // Read first: the folder must not appear for a read.
  EXPECT_EQ(ReadKey("s", "k", "TAVCLIP.INI", 2000, "d").text, "d");
  EXPECT_TRUE(ListFolder(folder.path).empty());

  ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "v", "TAVCLIP.INI"));
  EXPECT_EQ(ReadWholeFile(config + "/tavclip/TAVCLIP.INI"), "[s]\r\nk=v\r\n");
  EXPECT_EQ(ModeOf(config + "/tavclip") & 0777, 0700u);
  EXPECT_EQ(ModeOf(config) & 0777, 0700u);
  EXPECT_EQ(ReadKey("s", "k", "TAVCLIP.INI").text, "v");
}

TEST(ProfilePath, BareNameFallsBackToHome) {
  ScratchFolder folder;
  ScopedVariable home("HOME", folder.path.c_str());
  for (const char* configHome : {static_cast<const char*>(nullptr), "", "relative/config"}) {
    SCOPED_TRACE(configHome ? configHome : "unset");
    ScopedVariable variable("XDG_CONFIG_HOME", configHome);
    const std::string value = std::string("v") + (configHome ? configHome : "unset");
    ASSERT_TRUE(WritePrivateProfileStringA("s", "k", value.c_str(), "TAVCLIP.INI"));
    EXPECT_EQ(ReadWholeFile(folder / ".config/tavclip/TAVCLIP.INI"), "[s]\r\nk=" + value + "\r\n");
  }
}

// Waits, up to a minute, until a child has the locked file open and sleeps: it has then tried
// the lock and waits for it (whether it blocks on it or tries again later). False when the child
// ended or never came to that.
bool WaitUntilWaitingOnLock(pid_t child, const std::string& lockPath) {
  const std::string process = "/proc/" + std::to_string(child);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    bool holdsLockFile = false;
    std::error_code ignored;
    for (const auto& fd : std::filesystem::directory_iterator(process + "/fd", ignored)) {
      holdsLockFile =
          holdsLockFile || std::filesystem::read_symlink(fd.path(), ignored) == lockPath;
    }
    const std::optional<char> state = ProcessState(child);
    if (!state || *state == 'Z') return false;
    if (holdsLockFile && *state == 'S') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(ProfileLock, WriterWaitsForTheLockHolderThenGoesOn) {
  ScratchFolder folder;
  const std::string path = folder / "TAVCLIP.INI";
  ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "v", path.c_str()));
  const int lock = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // The inherited descriptor shares our lock; keeping it would make the child wait on itself.
    close(lock);
    _exit(WritePrivateProfileStringA("s", "k", "w", path.c_str()) ? 0 : 1);
  }
  // Not a fixed pause, which a loaded machine can outlast before the child even starts: the
  // store is checked once the child has tried the lock and is waiting.
  ASSERT_TRUE(WaitUntilWaitingOnLock(writer, path)) << "the writer never came to wait for the lock";
  EXPECT_EQ(ReadWholeFile(path), "[s]\r\nk=v\r\n");
  EXPECT_EQ(waitpid(writer, nullptr, WNOHANG), 0) << "the writer did not wait for the lock";
  close(lock);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadWholeFile(path), "[s]\r\nk=w\r\n");
}

TEST(ProfileLock, WriterGivesUpOnAHeldLockAndLeavesTheStore) {
  ScratchFolder folder;
  const std::string path = folder / "TAVCLIP.INI";
  ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "v", path.c_str()));
  const int lock = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "w", path.c_str()));
  close(lock);
  EXPECT_EQ(ReadWholeFile(path), "[s]\r\nk=v\r\n");
}

TEST(ProfileLock, ConcurrentWritersKeepEachOthersChanges) {
  ScratchFolder folder;
  const std::string path = folder / "TAVCLIP.INI";
  constexpr int Writers = 4;
  constexpr int Rounds = 25;
  std::vector<pid_t> children;
  for (int w = 0; w < Writers; ++w) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool all = true;
      const std::string key = "k" + std::to_string(w);
      for (int r = 0; r < Rounds; ++r) {
        all =
            WritePrivateProfileStringA("s", key.c_str(), std::to_string(r).c_str(), path.c_str()) &&
            all;
      }
      _exit(all ? 0 : 1);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int w = 0; w < Writers; ++w) {
    EXPECT_EQ(ReadKey("s", ("k" + std::to_string(w)).c_str(), path).text,
              std::to_string(Rounds - 1));
  }
}

}  // namespace
