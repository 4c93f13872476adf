// A read of the store that the system has no resources for says nothing of what the store holds:
// it is noted for the run, so that SET leaves the clipboard as it was, while a store that is
// missing, refused or unreadable reads as missing, as on Windows. Each read runs in a child of its
// own, since the note lasts as long as the process.

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/linux/base/store_read_gave_up.h"
#include "platform/linux/store/store_bounds.h"
#include "platform/services.h"
#include "tests/support/files.h"

namespace {

const std::string StoredLine = "Order 17";
constexpr uid_t Nobody = 65534;
// Any user but root and the one running the tests: the owner of links the rule must judge.
constexpr uid_t Stranger = 12345;

// How a read in a child ended.
enum Outcome { Read = 0, GaveUp = 1, ReadAsMissing = 2, Broken = 3 };

const char* Show(int outcome) {
  switch (outcome) {
    case Read:
      return "read the line";
    case GaveUp:
      return "gave up";
    case ReadAsMissing:
      return "read as missing";
    default:
      return "broken";
  }
}

void WriteStore(const std::string& path) {
  ASSERT_TRUE(WriteWholeFile(path, "[Usuari]\r\nPortaretalls=" + StoredLine + "\r\n"));
}

// Reads `fileName` in a child, as SET reads it, with `before` (when given) run first and then,
// unless `free` is negative, no descriptor open but the standard three and room for `free` more.
int ReadInChild(const std::string& fileName, int free,
                const std::function<bool()>& before = nullptr) {
  const pid_t child = fork();
  if (child < 0) return Broken;
  if (child == 0) {
    alarm(60);
    if (StoreReadGaveUp() || (before && !before())) _exit(Broken);
    if (free >= 0) {
      rlimit limit{};
      getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = 3 + static_cast<rlim_t>(free);
      if (close_range(3, ~0U, 0) != 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(Broken);
    }
    char value[2000];
    GetPrivateProfileStringA("Usuari", "Portaretalls", "", value, sizeof value, fileName.c_str());
    const bool gaveUp = StoreReadGaveUp();
    if (value == StoredLine && !gaveUp) _exit(Read);
    if (value[0] != '\0') _exit(Broken);
    _exit(gaveUp ? GaveUp : ReadAsMissing);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return Broken;
  return WEXITSTATUS(status);
}

// With too few descriptors to look the store up, open or read it, the read gives up; with
// enough, it reads the line; never does it read a store that holds one as missing. The stores lie
// at the end of a path of folders and of links that the owner rule follows unjudged (root's) or
// judges (a stranger's, which opens one more folder to judge it by).
TEST(StoreResources, ReadShortOfDescriptorsGivesUpAndNeverReadsAsMissing) {
  ScratchFolder folder;
  ASSERT_EQ(mkdir((folder / "a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((folder / "a/b").c_str(), 0755), 0);
  WriteStore(folder / "a/b/TAVCLIP.INI");
  ASSERT_EQ(symlink("a/b", (folder / "root link").c_str()), 0);
  ASSERT_EQ(mkdir((folder / "stranger's").c_str(), 0755), 0);
  WriteStore(folder / "stranger's/TAVCLIP.INI");
  ASSERT_EQ(chown((folder / "stranger's").c_str(), Stranger, Stranger), 0);
  ASSERT_EQ(symlink("stranger's", (folder / "stranger link").c_str()), 0);
  ASSERT_EQ(lchown((folder / "stranger link").c_str(), Stranger, Stranger), 0);

  for (const std::string store : {"a/b/TAVCLIP.INI", "root link/TAVCLIP.INI",
                                  "stranger link/TAVCLIP.INI", "a/../root link/./TAVCLIP.INI"}) {
    SCOPED_TRACE(store);
    std::vector<int> outcomes;
    for (int free = 0; free <= 8; ++free) {
      outcomes.push_back(ReadInChild(folder / store, free));
      EXPECT_TRUE(outcomes.back() == Read || outcomes.back() == GaveUp)
          << free << " descriptors free: " << Show(outcomes.back());
    }
    EXPECT_EQ(outcomes.front(), GaveUp) << Show(outcomes.front());
    EXPECT_EQ(outcomes.back(), Read) << Show(outcomes.back());
  }

  // A bare name with no HOME lies in the user database's home, which takes a descriptor to find.
  const int bare = ReadInChild(
      "TAVCLIP.INI", 0, [] { return unsetenv("HOME") == 0 && unsetenv("XDG_CONFIG_HOME") == 0; });
  EXPECT_EQ(bare, GaveUp) << Show(bare);
}

// Whatever the store, its folder or its key is, a read with the descriptors it needs gives up
// only for want of a turn: each of these reads as missing, as Windows reads it.
TEST(StoreResources, StoreThatCannotBeReadStillReadsAsMissing) {
  ScratchFolder folder;
  ASSERT_EQ(chmod(folder.path.c_str(), 0755), 0);
  const std::string store = folder / "TAVCLIP.INI";
  WriteStore(store);
  ASSERT_EQ(chmod(store.c_str(), 0600), 0);
  ASSERT_EQ(mkdir((folder / "folder.INI").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((folder / "fifo.INI").c_str(), 0644), 0);
  ASSERT_EQ(symlink("loop.INI", (folder / "loop.INI").c_str()), 0);
  // A stranger's links to root's store and to root's folder: the owner rule refuses them.
  ASSERT_EQ(symlink("TAVCLIP.INI", (folder / "refused.INI").c_str()), 0);
  ASSERT_EQ(lchown((folder / "refused.INI").c_str(), Stranger, Stranger), 0);
  ASSERT_EQ(symlink(".", (folder / "refused folder").c_str()), 0);
  ASSERT_EQ(lchown((folder / "refused folder").c_str(), Stranger, Stranger), 0);
  // A second name for a store of root's in a folder anyone may write.
  WriteStore(folder / "linked.INI");
  ASSERT_EQ(mkdir((folder / "open").c_str(), 0777), 0);
  ASSERT_EQ(chmod((folder / "open").c_str(), 0777), 0);
  ASSERT_EQ(link((folder / "linked.INI").c_str(), (folder / "open/TAVCLIP.INI").c_str()), 0);
  ASSERT_TRUE(WriteWholeFile(folder / "no key.INI", "[Usuari]\r\nOther=1\r\n[Altres]\r\n"));
  ASSERT_TRUE(WriteWholeFile(folder / "large.INI", ""));
  ASSERT_EQ(truncate((folder / "large.INI").c_str(), static_cast<off_t>(MaxStoreBytes + 1)), 0);

  const auto asNobody = [] {
    return setgroups(0, nullptr) == 0 && setgid(Nobody) == 0 && setuid(Nobody) == 0;
  };
  const std::vector<std::pair<std::string, std::function<bool()>>> cases = {
      {"missing.INI", nullptr},
      {"missing/TAVCLIP.INI", nullptr},
      {"TAVCLIP.INI/TAVCLIP.INI", nullptr},
      {"folder.INI", nullptr},
      {"fifo.INI", nullptr},
      {"loop.INI", nullptr},
      {"refused.INI", nullptr},
      {"refused folder/TAVCLIP.INI", nullptr},
      {"open/TAVCLIP.INI", nullptr},
      {"no key.INI", nullptr},
      {"large.INI", nullptr},
      {"TAVCLIP.INI", asNobody},
  };
  for (const auto& [name, before] : cases) {
    const int outcome = ReadInChild(folder / name, -1, before);
    EXPECT_EQ(outcome, ReadAsMissing)
        << name << (before ? " as nobody" : "") << ": " << Show(outcome);
  }
  // The same store read by root, whom no permission stops: the cases above fail for what they are.
  EXPECT_EQ(ReadInChild(store, -1), Read);
}

}  // namespace
