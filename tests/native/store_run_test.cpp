// The native program run as users run it, on store files and folders of every kind. Without a
// display the clipboard cannot be opened, so "GET" stores an empty value, as for a clipboard
// another program holds.

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/processes.h"

namespace {

const std::vector<std::string> PlainEnvironment = {"PATH=/usr/bin:/bin", "LANG=C"};

TEST(StoreRun, GetKeepsSharedContentByteForByte) {
  ScratchFolder folder;
  const std::string shared =
      "; shared with the office\r\n"
      "[Altres]\n"
      "clau = valor \n"
      "\n"
      "[usuari]\r\n"
      "  Nom = Anna\r\n"
      "portaretalls =  old text  \r\n"
      "no equals here\r\n"
      ";end of section\r\n"
      "[Usuari]\r\n"
      "Portaretalls=second\r\n"
      "\x80\x81 tail without break";
  const std::string expected =
      "; shared with the office\r\n"
      "[Altres]\n"
      "clau = valor \n"
      "\n"
      "[usuari]\r\n"
      "  Nom = Anna\r\n"
      "portaretalls=\r\n"
      "no equals here\r\n"
      ";end of section\r\n"
      "[Usuari]\r\n"
      "Portaretalls=second\r\n"
      "\x80\x81 tail without break";
  WriteWholeFile(folder / "TAVCLIP.INI", shared);
  const RunResult run = RunProgram({TAVCLIP_PROGRAM, "GET", folder.path}, PlainEnvironment);
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(ReadWholeFile(folder / "TAVCLIP.INI"), expected);

  // "SET" only reads the store.
  const RunResult set = RunProgram({TAVCLIP_PROGRAM, "SET", folder.path}, PlainEnvironment);
  EXPECT_EQ(set.code, 0);
  EXPECT_EQ(set.output, "");
  EXPECT_EQ(ReadWholeFile(folder / "TAVCLIP.INI"), expected);
}

TEST(StoreRun, FolderWithSpacesIsOneArgument) {
  ScratchFolder folder;
  ASSERT_EQ(mkdir((folder / "t 07").c_str(), 0755), 0);
  const RunResult run = RunProgram({TAVCLIP_PROGRAM, "GET", folder / "t 07"}, PlainEnvironment);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(ReadWholeFile(folder / "t 07/TAVCLIP.INI"), "[Usuari]\r\nPortaretalls=\r\n");
  EXPECT_EQ(ListFolder(folder.path), std::set<std::string>{"t 07"});
}

TEST(StoreRun, NoFolderNamedStoresInTheUserConfigFolder) {
  ScratchFolder folder;
  std::vector<std::string> environment = PlainEnvironment;
  environment.push_back("HOME=" + folder.path);
  environment.push_back("XDG_CONFIG_HOME=" + (folder / "config"));
  const RunResult run = RunProgram({TAVCLIP_PROGRAM, "GET"}, environment);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(ReadWholeFile(folder / "config/tavclip/TAVCLIP.INI"), "[Usuari]\r\nPortaretalls=\r\n");
}

struct UnusableFolderCase {
  const char* name;
  std::string folder;
};

TEST(StoreRun, UnusableStoreFolderChangesNothing) {
  ScratchFolder folder;
  ASSERT_EQ(mkdir((folder / "dir").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((folder / "dir/TAVCLIP.INI").c_str(), 0755), 0);
  WriteWholeFile(folder / "dir/TAVCLIP.INI/inside", "x");
  const std::vector<UnusableFolderCase> cases = {
      {"missing folder", folder / "missing"},
      {"missing folder, trailing backslash", folder / "missing\\"},
      {"folder named TAVCLIP.INI", folder / "dir"},
  };
  for (const UnusableFolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* verb : {"GET", "SET"}) {
      const RunResult run = RunProgram({TAVCLIP_PROGRAM, verb, c.folder}, PlainEnvironment);
      EXPECT_TRUE(run.exited);
      EXPECT_EQ(run.code, 0);
      EXPECT_EQ(run.output, "");
    }
    EXPECT_EQ(ListFolder(folder.path), (std::set<std::string>{"dir"}));
    EXPECT_EQ(ListFolder(folder / "dir"), std::set<std::string>{"TAVCLIP.INI"});
    EXPECT_EQ(ListFolder(folder / "dir/TAVCLIP.INI"), std::set<std::string>{"inside"});
  }
}

// Whether this process may run a child as another user.
bool CanRunAs(uid_t user) {
  const pid_t child = fork();
  if (child == 0)
    _exit(setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0 ? 0 : 1);
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

struct ReadOnlyFolderCase {
  const char* name;
  std::optional<std::string> store;
  std::optional<std::string> after;
};

// A folder where the runner may make no file: nothing appears in it, and a store that the runner
// may write is written in place, as Windows writes it.
TEST(StoreRun, ReadOnlyFolderGainsNothing) {
  // Permission bits do not stop root: run the program as an unprivileged user instead.
  std::optional<uid_t> user;
  if (geteuid() == 0) {
    constexpr uid_t Nobody = 65534;
    if (!CanRunAs(Nobody)) {
      GTEST_SKIP() << "running as root and cannot switch to an unprivileged user";
    }
    user = Nobody;
  }
  const std::vector<ReadOnlyFolderCase> cases = {
      {"store open to all", "[Usuari]\r\nPortaretalls=kept\r\n", "[Usuari]\r\nPortaretalls=\r\n"},
      {"store of another user, read-only to the runner", "[Usuari]\r\nPortaretalls=kept\r\n",
       "[Usuari]\r\nPortaretalls=kept\r\n"},
      {"no store yet", std::nullopt, std::nullopt},
  };
  for (const ReadOnlyFolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    ASSERT_EQ(chmod(folder.path.c_str(), 0755), 0);
    const std::string store = folder / "ro";
    ASSERT_EQ(mkdir(store.c_str(), 0755), 0);
    if (c.store) {
      WriteWholeFile(store + "/TAVCLIP.INI", *c.store);
      ASSERT_EQ(chmod((store + "/TAVCLIP.INI").c_str(), c.after == c.store ? 0644 : 0666), 0);
    }
    ASSERT_EQ(chmod(store.c_str(), 0555), 0);
    const RunResult run = RunProgram({TAVCLIP_PROGRAM, "GET", store}, PlainEnvironment,
                                     std::chrono::seconds(20), std::string(), user);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(ReadWholeFile(store + "/TAVCLIP.INI"), c.after);
    EXPECT_EQ(ListFolder(store).size(), c.store ? 1u : 0u);
  }
}

}  // namespace
