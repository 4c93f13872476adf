// Store folders that several users share (a group folder, /tmp, a network share), tried as users
// would: root and two others, switched to with setpriv. Another user's link never takes a run's
// reads or writes elsewhere, another user's store is written with its owner, mode, ACL and links
// kept, nothing but a regular file is ever opened, a name swapped while a run waits for the lock
// is never used, and nothing but TAVCLIP.INI ever appears in the folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/processes.h"
#include "tests/support/program_copy.h"

namespace {

constexpr uid_t Root = 0;
// Users that need no entry in the password file: setpriv takes bare ids.
constexpr uid_t Alice = 61001;
constexpr uid_t Bob = 61002;

const std::string OldStore = "; kept\r\n[Usuari]\r\nPortaretalls=old text\r\nNom=Anna\r\n";
// Without a display "GET" stores an empty value.
const std::string NewStore = "; kept\r\n[Usuari]\r\nPortaretalls=\r\nNom=Anna\r\n";
const std::string RootFile = "root's own file\n";
const std::string PrivateFile = "[Usuari]\r\nPortaretalls=secret of Alice\r\n";

// The folders of one case: the shared store folder, a folder of root's and Alice's home.
struct Machine {
  ScratchFolder top;
  std::string shared = top / "shared";
  std::string outside = top / "outside";
  std::string home = top / "home";
  std::string store = shared + "/TAVCLIP.INI";
};

void MakeMachine(Machine& machine, mode_t sharedMode) {
  ASSERT_EQ(chmod(machine.top.path.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(machine.shared.c_str(), 0700), 0);
  ASSERT_EQ(chmod(machine.shared.c_str(), sharedMode), 0);
  ASSERT_EQ(mkdir(machine.outside.c_str(), 0755), 0);
  WriteWholeFile(machine.outside + "/root.txt", RootFile);
  ASSERT_EQ(mkdir(machine.home.c_str(), 0700), 0);
  WriteWholeFile(machine.home + "/private", PrivateFile);
  ASSERT_EQ(chmod((machine.home + "/private").c_str(), 0600), 0);
  for (const char* name : {"", "/private"}) {
    ASSERT_EQ(chown((machine.home + name).c_str(), Alice, Alice), 0);
  }
}

void PlantLink(const std::string& target, const std::string& at, uid_t owner) {
  ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0);
  ASSERT_EQ(lchown(at.c_str(), owner, owner), 0);
}

void PlantFile(const std::string& path, const std::string& bytes, uid_t owner, mode_t mode) {
  WriteWholeFile(path, bytes);
  ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// `command` run as `user`: through setpriv for any user but root, as a user of the machine would
// switch.
std::vector<std::string> AsUser(uid_t user, std::vector<std::string> command) {
  if (user == Root) return command;
  const std::string id = std::to_string(user);
  command.insert(command.begin(),
                 {"/usr/bin/setpriv", "--reuid", id, "--regid", id, "--clear-groups"});
  return command;
}

// Runs `command` as `user` with `mask` as its umask.
RunResult RunAs(uid_t user, const std::vector<std::string>& command, const std::string& home,
                const char* mask = "022") {
  std::vector<std::string> arguments = {"/bin/sh", "-c", "umask $0 && exec \"$@\"", mask};
  arguments.insert(arguments.end(), command.begin(), command.end());
  return RunProgram(AsUser(user, arguments), QuietEnvironment(home), std::chrono::seconds(20));
}

// A process blocked opening a fifo for writing: it stays blocked until someone opens the fifo for
// reading.
pid_t StartFifoWriter(const std::string& fifo) {
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    _exit(fd >= 0 ? 0 : 1);
  }
  return child;
}

// Whether the process sits in its open of the fifo: the system call it is blocked in, as the kernel
// shows it. A writer set free by a reader has left that call for good, however slowly it then
// ends, so this needs no pause.
bool BlockedInOpen(pid_t writer) {
  std::ifstream file("/proc/" + std::to_string(writer) + "/syscall");
  long number = -1;
  return file >> number && number == SYS_openat;
}

// Waits, up to ten seconds, until the writer is blocked in its open.
bool WaitUntilBlockedInOpen(pid_t writer) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!BlockedInOpen(writer)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Whether the writer is still blocked in its open; ends it by its id either way.
bool StillBlockedThenEnd(pid_t writer) {
  const bool blocked = BlockedInOpen(writer);
  int status = 0;
  kill(writer, SIGKILL);
  waitpid(writer, &status, 0);
  return blocked;
}

struct UserRun {
  uid_t user;
  const char* verb;
  const char* mask;
  bool updatesStore;  // the store must read as GET leaves it after this run
};

struct SharedCase {
  const char* name;
  std::function<void(Machine&)> plant;  // what others put there before the runs
  std::vector<UserRun> runs;
  std::function<void(Machine&)> check;  // what must hold after them
};

const std::vector<UserRun> RootAndAliceBothVerbs = {{Root, "GET", "022", false},
                                                    {Root, "SET", "022", false},
                                                    {Alice, "GET", "022", false},
                                                    {Alice, "SET", "022", false}};

std::vector<SharedCase> SharedCases() {
  return {
      {"another user's link to root's file",
       [](Machine& m) { PlantLink(m.outside + "/root.txt", m.store, Bob); }, RootAndAliceBothVerbs,
       [](Machine& m) {
         EXPECT_EQ(ReadWholeFile(m.outside + "/root.txt"), RootFile);
         EXPECT_TRUE(S_ISLNK(StatusOf(m.store).st_mode));
       }},
      {"another user's link to the runner's own file",
       [](Machine& m) { PlantLink(m.home + "/private", m.store, Bob); },
       {{Alice, "GET", "022", false}, {Alice, "SET", "022", false}},
       [](Machine& m) {
         EXPECT_EQ(ReadWholeFile(m.home + "/private"), PrivateFile);
         EXPECT_EQ(StatusOf(m.home + "/private").st_mode & 07777, 0600u);
       }},
      {"another user's dangling link into root's folder",
       [](Machine& m) { PlantLink(m.outside + "/made-by-link", m.store, Bob); },
       {{Root, "GET", "022", false}, {Root, "SET", "022", false}},
       [](Machine& m) { EXPECT_FALSE(std::filesystem::exists(m.outside + "/made-by-link")); }},
      {"another user's dangling link into the runner's home",
       [](Machine& m) { PlantLink(m.home + "/made-by-link", m.store, Bob); },
       {{Alice, "GET", "022", false}, {Alice, "SET", "022", false}},
       [](Machine& m) { EXPECT_FALSE(std::filesystem::exists(m.home + "/made-by-link")); }},
      {"another user's link behind the runner's own link",
       [](Machine& m) {
         PlantLink(m.home + "/private", m.shared + "/hop", Bob);
         PlantLink("hop", m.store, Alice);
       },
       {{Alice, "GET", "022", false}, {Alice, "SET", "022", false}},
       [](Machine& m) { EXPECT_EQ(ReadWholeFile(m.home + "/private"), PrivateFile); }},
      {"the runner's own link is followed and stays a link",
       [](Machine& m) {
         PlantFile(m.home + "/store.ini", OldStore, Alice, 0600);
         PlantLink(m.home + "/store.ini", m.store, Alice);
       },
       {{Alice, "GET", "022", true}, {Alice, "SET", "022", false}},
       [](Machine& m) {
         EXPECT_TRUE(S_ISLNK(StatusOf(m.store).st_mode));
         EXPECT_EQ(StatusOf(m.home + "/store.ini").st_uid, Alice);
         EXPECT_EQ(StatusOf(m.home + "/store.ini").st_mode & 07777, 0600u);
       }},
      {"the folder owner's link is followed",
       [](Machine& m) {
         ASSERT_EQ(chown(m.shared.c_str(), Bob, Bob), 0);
         PlantFile(m.outside + "/open.ini", OldStore, Root, 0666);
         PlantLink(m.outside + "/open.ini", m.store, Bob);
       },
       {{Alice, "GET", "022", true}},
       [](Machine& m) {
         EXPECT_TRUE(S_ISLNK(StatusOf(m.store).st_mode));
         EXPECT_EQ(StatusOf(m.outside + "/open.ini").st_uid, Root);
       }},
      {"another user's store is updated, owner and mode kept",
       [](Machine& m) { PlantFile(m.store, OldStore, Bob, 0666); },
       {{Alice, "GET", "022", true}, {Root, "GET", "022", true}},
       [](Machine& m) {
         EXPECT_EQ(StatusOf(m.store).st_uid, Bob);
         EXPECT_EQ(StatusOf(m.store).st_gid, Bob);
         EXPECT_EQ(StatusOf(m.store).st_mode & 07777, 0666u);
       }},
      {"one user's umask 077 and a planted lock file lock no one out",
       [](Machine& m) {
         PlantFile(m.store, OldStore, Bob, 0666);
         PlantFile(m.shared + "/.TAVCLIP.INI.lock", "", Bob, 0);
       },
       {{Alice, "GET", "077", true}, {Bob, "GET", "077", true}, {Alice, "GET", "022", true}},
       [](Machine& m) {
         EXPECT_EQ(StatusOf(m.store).st_mode & 07777, 0666u);
         EXPECT_EQ(StatusOf(m.shared + "/.TAVCLIP.INI.lock").st_mode & 07777, 0u);
       }},
      {"a new store takes the runner's umask and nothing else appears",
       [](Machine&) {},
       {{Alice, "GET", "077", false}},
       [](Machine& m) {
         EXPECT_EQ(ReadWholeFile(m.store), "[Usuari]\r\nPortaretalls=\r\n");
         EXPECT_EQ(StatusOf(m.store).st_uid, Alice);
         EXPECT_EQ(StatusOf(m.store).st_mode & 07777, 0600u);
       }},
      {"an ACL survives a write by root and by the user it grants",
       [](Machine& m) {
         PlantFile(m.store, OldStore, Bob, 0640);
         ASSERT_EQ(
             RunProgram({"/usr/bin/setfacl", "-m", "u:" + std::to_string(Alice) + ":rw", m.store},
                        {"PATH=/usr/bin:/bin"})
                 .code,
             0);
         WriteWholeFile(m.outside + "/acl", AclOf(m.store));
       },
       {{Root, "GET", "022", true}, {Alice, "GET", "022", true}},
       [](Machine& m) {
         EXPECT_EQ(AclOf(m.store), ReadWholeFile(m.outside + "/acl"));
         EXPECT_NE(AclOf(m.store).find("user:" + std::to_string(Alice) + ":rw-"),
                   std::string::npos);
         EXPECT_EQ(StatusOf(m.store).st_uid, Bob);
       }},
      {"a hard link survives a write by root and by the owner",
       [](Machine& m) {
         PlantFile(m.store, OldStore, Alice, 0644);
         ASSERT_EQ(link(m.store.c_str(), (m.outside + "/second-name").c_str()), 0);
       },
       {{Root, "GET", "022", true}, {Alice, "GET", "022", true}},
       [](Machine& m) {
         EXPECT_EQ(StatusOf(m.store).st_nlink, 2u);
         EXPECT_EQ(StatusOf(m.store).st_ino, StatusOf(m.outside + "/second-name").st_ino);
         EXPECT_EQ(ReadWholeFile(m.outside + "/second-name"), NewStore);
       }},
  };
}

TEST(SharedFolder, OtherUsersCannotTurnARunAgainstAnyone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as other users";
  const ProgramCopy program(TAVCLIP_PROGRAM);
  ASSERT_FALSE(program.path.empty());
  for (const mode_t folderMode : {01777, 0777}) {
    for (const SharedCase& c : SharedCases()) {
      SCOPED_TRACE(std::string(c.name) + (folderMode == 01777 ? ", sticky" : ", plain") +
                   " world-writable folder");
      Machine machine;
      MakeMachine(machine, folderMode);
      c.plant(machine);
      const std::set<std::string> shared = ListFolder(machine.shared);
      const std::set<std::string> home = ListFolder(machine.home);
      const std::set<std::string> outside = ListFolder(machine.outside);
      for (const UserRun& run : c.runs) {
        SCOPED_TRACE(std::string(run.verb) + " by uid " + std::to_string(run.user));
        if (run.updatesStore && std::filesystem::exists(machine.store)) {
          // Put the old value back the way the file stays the same file.
          std::ofstream(machine.store, std::ios::binary | std::ios::trunc) << OldStore;
        }
        const RunResult result =
            RunAs(run.user, {program.path, run.verb, machine.shared}, machine.home, run.mask);
        EXPECT_TRUE(result.exited && result.code == 0 && result.output.empty())
            << (result.overran ? "overran " : "") << result.output;
        if (run.updatesStore) {
          EXPECT_EQ(ReadWholeFile(machine.store), NewStore);
        }
      }
      c.check(machine);
      std::set<std::string> allowed = shared;
      allowed.insert("TAVCLIP.INI");
      for (const std::string& name : ListFolder(machine.shared)) {
        EXPECT_TRUE(allowed.count(name)) << "new in the shared folder: " << name;
      }
      EXPECT_EQ(ListFolder(machine.home), home);
      EXPECT_EQ(ListFolder(machine.outside), outside);
    }
  }
}

struct FifoCase {
  const char* name;
  bool behindOwnLink;  // the runner's own link leads to a fifo of the runner's
};

TEST(SharedFolder, AFifoInTheStoresPlaceIsNeverOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as other users";
  const ProgramCopy program(TAVCLIP_PROGRAM);
  ASSERT_FALSE(program.path.empty());
  const std::vector<FifoCase> cases = {{"another user's fifo as the store", false},
                                       {"the runner's own link to its own fifo", true}};
  for (const FifoCase& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    MakeMachine(machine, 01777);
    const std::string fifo = c.behindOwnLink ? machine.home + "/fifo" : machine.store;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(chown(fifo.c_str(), c.behindOwnLink ? Alice : Bob, c.behindOwnLink ? Alice : Bob), 0);
    if (c.behindOwnLink) PlantLink(fifo, machine.store, Alice);
    const pid_t writer = StartFifoWriter(fifo);
    ASSERT_GT(writer, 0);
    // A run that came before the writer blocked could open the fifo unseen.
    ASSERT_TRUE(WaitUntilBlockedInOpen(writer)) << "the writer never came to block on the fifo";
    const std::vector<uid_t> users =
        c.behindOwnLink ? std::vector<uid_t>{Alice} : std::vector<uid_t>{Root, Alice};
    for (const uid_t user : users) {
      for (const char* verb : {"GET", "SET"}) {
        SCOPED_TRACE(std::string(verb) + " by uid " + std::to_string(user));
        const RunResult result = RunAs(user, {program.path, verb, machine.shared}, machine.home);
        EXPECT_TRUE(result.exited && result.code == 0 && result.output.empty()) << result.output;
      }
    }
    EXPECT_TRUE(StillBlockedThenEnd(writer)) << "a run opened the fifo";
    EXPECT_TRUE(S_ISFIFO(StatusOf(fifo).st_mode));
    EXPECT_EQ(ListFolder(machine.shared), std::set<std::string>{"TAVCLIP.INI"});
  }
}

// Whether the process runs `program` and has `path` open. (Between fork and exec the child
// still holds this test's descriptors.)
bool ProgramHasOpen(pid_t pid, const std::string& program, const std::string& path) {
  std::error_code ignored;
  const std::string process = "/proc/" + std::to_string(pid);
  if (std::filesystem::read_symlink(process + "/exe", ignored) !=
      std::filesystem::canonical(program, ignored)) {
    return false;
  }
  const std::string fds = process + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds, ignored)) {
    if (std::filesystem::read_symlink(entry.path(), ignored) == path) return true;
  }
  return false;
}

enum class Swap { StoreForLinkToRunnersFile, StoreForLinkToRootsFile, FolderForLink, StoreForFile };

struct SwapCase {
  const char* name;
  uid_t runner;
  Swap swap;
};

// Bob holds the store's lock; a run of another user waits for it; Bob swaps the store (or its
// folder) for a link of his to a file the runner may write and he may not, then lets go.
TEST(SharedFolder, ANameSwappedWhileARunWaitsIsNeverUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as other users";
  const ProgramCopy program(TAVCLIP_PROGRAM);
  ASSERT_FALSE(program.path.empty());
  const std::vector<SwapCase> cases = {
      {"store swapped for a link to the runner's private file", Alice,
       Swap::StoreForLinkToRunnersFile},
      {"store swapped for a link to root's file", Root, Swap::StoreForLinkToRootsFile},
      {"folder swapped for a link to the runner's private folder", Alice, Swap::FolderForLink},
      {"store swapped for another file", Alice, Swap::StoreForFile},
  };
  for (const SwapCase& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    MakeMachine(machine, 0777);
    const std::string folder = machine.shared + "/t07";
    // World-writable and not Bob's: links of his own in a folder of his own would be followed.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    const std::string store = folder + "/TAVCLIP.INI";
    PlantFile(store, OldStore, Bob, 0666);
    const std::set<std::string> home = ListFolder(machine.home);

    const int lock = open(store.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const pid_t run = StartProgram(AsUser(c.runner, {program.path, "GET", folder}),
                                   QuietEnvironment(machine.home));
    ASSERT_GT(run, 0);
    // The run has the store open once it waits for the lock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ProgramHasOpen(run, program.path, store) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(ProgramHasOpen(run, program.path, store)) << "the run never opened the store";
    switch (c.swap) {
      case Swap::StoreForLinkToRunnersFile:
        ASSERT_EQ(rename(store.c_str(), (folder + "/moved").c_str()), 0);
        PlantLink(machine.home + "/private", store, Bob);
        break;
      case Swap::StoreForLinkToRootsFile:
        ASSERT_EQ(rename(store.c_str(), (folder + "/moved").c_str()), 0);
        PlantLink(machine.outside + "/root.txt", store, Bob);
        break;
      case Swap::FolderForLink:
        ASSERT_EQ(rename(folder.c_str(), (machine.shared + "/t07.old").c_str()), 0);
        PlantLink(machine.home, folder, Bob);
        break;
      case Swap::StoreForFile:
        ASSERT_EQ(rename(store.c_str(), (folder + "/moved").c_str()), 0);
        PlantFile(store, OldStore, Bob, 0666);
        break;
    }
    close(lock);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(ReadWholeFile(machine.home + "/private"), PrivateFile);
    EXPECT_EQ(ReadWholeFile(machine.outside + "/root.txt"), RootFile);
    EXPECT_EQ(ListFolder(machine.home), home);
    if (c.swap == Swap::FolderForLink) {
      // The run keeps to the folder it opened, wherever it now lies.
      EXPECT_EQ(ReadWholeFile(machine.shared + "/t07.old/TAVCLIP.INI"), NewStore);
    } else if (c.swap == Swap::StoreForFile) {
      // The run starts over and writes the file that the name now names, and only that one.
      EXPECT_EQ(ReadWholeFile(folder + "/moved"), OldStore);
      EXPECT_EQ(ReadWholeFile(store), NewStore);
    } else {
      EXPECT_EQ(ReadWholeFile(folder + "/moved"), OldStore);
      EXPECT_TRUE(S_ISLNK(StatusOf(store).st_mode));
      EXPECT_EQ(ListFolder(folder), (std::set<std::string>{"TAVCLIP.INI", "moved"}));
    }
  }
}

}  // namespace
