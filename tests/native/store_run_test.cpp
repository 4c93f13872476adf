// The native program run as users run it, on store files and folders of every kind. Without a
// display the clipboard cannot be opened, so "GET" stores an empty value, as for a clipboard
// another program holds.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process_state.h"
#include "tests/support/processes.h"
#include "tests/support/program_copy.h"
#include "tests/support/store_record.h"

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
  EXPECT_EQ(ReadWholeFile(folder / "t 07/TAVCLIP.INI"), StoreRecord(""));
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
  EXPECT_EQ(ReadWholeFile(folder / "config/tavclip/TAVCLIP.INI"), StoreRecord(""));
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

// A write past the run's file-size limit (ulimit -f) would kill a program that does not ignore
// SIGXFSZ. The program ignores it from its start: looked at while a run waits for the lock on a
// store, which it has opened by then.
TEST(StoreRun, IgnoresTheFileSizeSignal) {
  ScratchFolder folder;
  const std::string store = folder / "TAVCLIP.INI";
  WriteWholeFile(store, StoreRecord("kept"));
  const int held = open(store.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  // These tests link the store's code and so ignore the signal themselves, and an ignored signal
  // stays ignored across exec: the run is started with the default action.
  const sighandler_t previous = signal(SIGXFSZ, SIG_DFL);
  const pid_t run = StartProgram({TAVCLIP_PROGRAM, "GET", folder.path}, PlainEnvironment);
  signal(SIGXFSZ, previous);
  ASSERT_GT(run, 0);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  bool waiting = false;
  while (!(waiting = ProgramHasOpen(run, TAVCLIP_PROGRAM, std::filesystem::canonical(store))) &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(waiting) << "the run never opened the store";
  EXPECT_TRUE(waiting && IgnoresSignal(run, SIGXFSZ));
  close(held);
  int status = 0;
  ASSERT_EQ(waitpid(run, &status, 0), run);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadWholeFile(store), StoreRecord(""));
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

// How a store folder is kept from being written: its permission bits (which do not stop root,
// so root runs the program as an unprivileged user), or a read-only mount of it.
enum class Barrier { PermissionBits, ReadOnlyMount };

struct UnwritableStoreCase {
  const char* name;
  Barrier barrier;
  // The store before the runs, its mode, and the store after GET and SET.
  std::optional<std::string> store;
  mode_t mode;
  std::optional<std::string> after;
};

// A folder where the runner may make no file gains none. A store the runner may write is still
// written in place, as Windows writes it, unless the whole file system is read-only.
TEST(StoreRun, UnwritableFolderGainsNothing) {
  const std::string kept = StoreRecord("kept");
  // GET runs without a display, so a store it may write ends up with the empty value.
  const std::string emptied = StoreRecord("");
  const std::vector<UnwritableStoreCase> cases = {
      {"permission bits, store open to all", Barrier::PermissionBits, kept, 0666, emptied},
      {"permission bits, store read-only to the runner", Barrier::PermissionBits, kept, 0644, kept},
      {"permission bits, no store yet", Barrier::PermissionBits, std::nullopt, 0, std::nullopt},
      {"read-only mount, store open to all", Barrier::ReadOnlyMount, kept, 0666, kept},
      {"read-only mount, no store yet", Barrier::ReadOnlyMount, std::nullopt, 0, std::nullopt},
  };
  constexpr uid_t Nobody = 65534;
  const ProgramCopy program(TAVCLIP_PROGRAM);
  ASSERT_FALSE(program.path.empty());
  const bool root = geteuid() == 0;
  const bool permissionsHold = !root || CanRunAs(Nobody);
  int run = 0;
  for (const UnwritableStoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool byPermissions = c.barrier == Barrier::PermissionBits;
    if (byPermissions && !permissionsHold) {
      std::printf("[ skipped  ] %s: running as root and cannot switch to another user\n", c.name);
      continue;
    }
    ScratchFolder folder;
    ASSERT_EQ(chmod(folder.path.c_str(), 0755), 0);
    const std::string store = folder / "ro";
    ASSERT_EQ(mkdir(store.c_str(), 0755), 0);
    if (c.store) {
      WriteWholeFile(store + "/TAVCLIP.INI", *c.store);
      ASSERT_EQ(chmod((store + "/TAVCLIP.INI").c_str(), c.mode), 0);
    }
    std::optional<uid_t> user;
    std::string readOnlyFolder;
    if (byPermissions) {
      ASSERT_EQ(chmod(store.c_str(), 0555), 0);
      if (root) user = Nobody;
    } else {
      readOnlyFolder = store;
    }
    bool viewMissing = false;
    for (const char* verb : {"GET", "SET"}) {
      const RunResult result =
          RunProgram({program.path, verb, store}, PlainEnvironment,
                     {.start = {.readOnlyFolder = readOnlyFolder, .user = user}});
      if (result.exited && result.code == NoReadOnlyView) {
        viewMissing = true;
        break;
      }
      EXPECT_TRUE(result.exited) << verb;
      EXPECT_EQ(result.code, 0) << verb;
      EXPECT_EQ(result.output, "") << verb;
    }
    if (viewMissing) {
      std::printf("[ skipped  ] %s: no private read-only mount here (needs CAP_SYS_ADMIN)\n",
                  c.name);
      continue;
    }
    ++run;
    EXPECT_EQ(ReadWholeFile(store + "/TAVCLIP.INI"), c.after);
    EXPECT_EQ(ListFolder(store).size(), c.store ? 1u : 0u);
  }
  if (run == 0) GTEST_SKIP() << "no way to make a folder unwritable to the program here";
}

}  // namespace
