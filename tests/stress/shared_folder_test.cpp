// Store folders that several users share (a group folder, /tmp, a network share), tried as users
// would: root and two others, switched to with setpriv. A link, at any point of the store's path,
// leads only to what its owner owns, the folder's owner's included, and another user's file given
// the store's name as a second hard link is never used; another user's store is written with its
// owner, mode, ACL and links kept, and one with holes is never filled; nothing but a regular file
// is ever opened; a name swapped while a run waits for the lock is never used; all this holds
// where the file system cannot reserve room, seek holes, lock or make unnamed files; a file-size
// limit neither kills a run nor changes a store; and nothing but TAVCLIP.INI ever appears in the
// folder, while nothing but the runner's own stale copies of the store leaves it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process_state.h"
#include "tests/support/processes.h"
#include "tests/support/program_copy.h"
#include "tests/support/store_record.h"

namespace {

const std::string OldStore = "; kept\r\n[Usuari]\r\nPortaretalls=old text\r\nNom=Anna\r\n";
// Without a display "GET" stores an empty value.
const std::string NewStore = "; kept\r\n[Usuari]\r\nPortaretalls=\r\nNom=Anna\r\n";
const std::string RootFile = "root's own file\n";
const std::string PrivateFile = StoreRecord("secret of Alice");
const std::string VaultStore = StoreRecord("secret of root");
// Named as a killed writer's copy once was, and as a user may name a copy of his own.
const std::string KeptName = ".TAVCLIP.INI.keepme";

// The folders of one case: the shared store folder, a folder of root's, Alice's home, and root's
// private folder with a folder in it, each of these two holding a store only root may read and a
// file named like a copy of one.
struct Machine {
  ScratchFolder top;
  std::string shared = top / "shared";
  std::string outside = top / "outside";
  std::string home = top / "home";
  std::string vault = top / "vault";
  std::string store = shared + "/TAVCLIP.INI";
  // A folder of Alice's that only she may write, made by the cases that need it.
  std::string own = home + "/own";
  std::string ownStore = own + "/TAVCLIP.INI";
  struct stat planted {};  // the store in the runs' folder, before them
};

// The shared folder is Bob's, as a group folder is its maker's: he may put in it what he likes.
void BobOwnsTheSharedFolder(const Machine& m) { ASSERT_EQ(chown(m.shared.c_str(), Bob, Bob), 0); }

void PlantLink(const std::string& target, const std::string& at, uid_t owner) {
  ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0);
  ASSERT_EQ(lchown(at.c_str(), owner, owner), 0);
}

void PlantFile(const std::string& path, const std::string& bytes, uid_t owner, mode_t mode) {
  WriteWholeFile(path, bytes);
  ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

void PlantFolder(const std::string& path, uid_t owner, mode_t mode) {
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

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
  for (const std::string& folder : {machine.vault, machine.vault + "/sub"}) {
    PlantFolder(folder, Root, 0700);
    PlantFile(folder + "/TAVCLIP.INI", VaultStore, Root, 0600);
    PlantFile(folder + "/" + KeptName, "root's own\n", Root, 0600);
  }
}

// Another user's store, open to all.
void PlantOthersStore(const Machine& m) { PlantFile(m.store, OldStore, Bob, 0666); }

// The size of the holes in sparse stores: far more than a file system's blocks, so that a hole
// filled shows in the room the file takes.
constexpr std::size_t Hole = 1 << 20;

// Whether the file takes far less room than its size: its hole is still one.
bool KeepsItsHole(const std::string& path) {
  return static_cast<std::size_t>(StatusOf(path).st_blocks) * 512 < Hole / 8;
}

// A store of `head`, a hole and `tail`, written with a seek over the hole so that it takes no room.
void PlantSparseStore(const std::string& path, const std::string& head, const std::string& tail,
                      uid_t owner, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const bool written =
      pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
      pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(head.size() + Hole)) ==
          static_cast<ssize_t>(tail.size());
  close(fd);
  ASSERT_TRUE(written);
  ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
  ASSERT_TRUE(KeepsItsHole(path)) << "this file system fills holes";
}

std::string WithHole(const std::string& head, const std::string& tail) {
  return head + std::string(Hole, '\0') + tail;
}

// A store 10 bytes under 100 KiB, [Usuari] near its top and without the key: the GET's new
// line "Portaretalls=" takes it past 100 KiB, and a rewrite in place moves nearly all of it.
const std::string NearTheLimit = [] {
  std::string store = "[Usuari]\r\nNom=Anna\r\n[Altres]\r\n";
  for (int line = 0; store.size() < 102390 - 40; ++line) {
    store += "k" + std::to_string(line) + "=valor\r\n";
  }
  store += "k=" + std::string(102390 - store.size() - 4, 'v') + "\r\n";
  return store;
}();

// The changed line before the hole, and after it.
const std::string HoleAfterHead = StoreRecord("x");
const std::string HoleAfterTail = "\r\n[Altres]\r\nk=v\r\n";
const std::string HoleAfterEdited = WithHole(StoreRecord(""), HoleAfterTail);
const std::string HoleBeforeHead = "[Altres]\r\nk=v\r\n";
const std::string HoleBeforeTail = "\r\n" + StoreRecord("x");
const std::string HoleBeforeEdited = WithHole(HoleBeforeHead, "\r\n" + StoreRecord(""));

// The sparse store at `store` with the hole after the changed line is exactly as planted: bytes
// and room.
void ExpectSparseStoreAsPlanted(const Machine& m, const std::string& store) {
  EXPECT_TRUE(ReadWholeFile(store) == WithHole(HoleAfterHead, HoleAfterTail))
      << "the store changed";
  EXPECT_EQ(StatusOf(store).st_blocks, m.planted.st_blocks);
}

// The sparse store holds exactly the edited bytes, and its hole is still one.
void ExpectEditedWithItsHole(const Machine& m, const std::string& edited) {
  EXPECT_TRUE(ReadWholeFile(m.store) == edited) << "the store is not the edited one";
  EXPECT_TRUE(KeepsItsHole(m.store)) << StatusOf(m.store).st_blocks << " blocks";
}

// Runs `command` as `user` with `mask` as its umask and `fileBlocks` as its file-size limit (in
// blocks of 1024 bytes, as ulimit -f takes it), without the calls in `refused`.
RunResult RunAs(uid_t user, const std::vector<std::string>& command, const std::string& home,
                const char* mask = "022", unsigned refused = 0,
                const char* fileBlocks = "unlimited") {
  std::vector<std::string> arguments = {
      "/bin/sh", "-c", "umask $0 && ulimit -f $1 && shift && exec \"$@\"", mask, fileBlocks};
  arguments.insert(arguments.end(), command.begin(), command.end());
  return RunProgram(AsUser(user, arguments), QuietEnvironment(home),
                    {.deadline = std::chrono::seconds(20), .start = {.refused = refused}});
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
  // "GET" or "SET" of the program, or "READ": the store's value read by the store_writer helper
  // through the same profile services that SET reads it with (without a display, what SET reads
  // shows nowhere else).
  const char* verb;
  const char* mask;
  bool updatesStore;                     // the store must read as GET leaves it after this run
  const char* reads = nullptr;           // what READ must give
  unsigned refused = 0;                  // the calls this run's file system lacks (see RefuseCalls)
  const char* fileBlocks = "unlimited";  // the run's file-size limit, as ulimit -f takes it
};

struct SharedCase {
  const char* name;
  std::function<void(Machine&)> plant;  // what others put there before the runs
  std::vector<UserRun> runs;
  std::function<void(Machine&)> check;  // what must hold after them
  const char* folder = "shared";        // the folder the runs name, below the machine's top
  std::set<std::string> removed = {};   // what the runs must remove from the shared folder
  // What the case shows holds on local file systems only: on a network share every store is
  // rewritten in place (a new one made empty first, under its lock), so no run looks for copies
  // there, NFS 3 tells no holes, and NFS 4 has ACLs of its own.
  bool localOnly = false;
};

const std::vector<UserRun> RootAndAliceBothVerbs = {{Root, "GET", "022", false},
                                                    {Root, "SET", "022", false},
                                                    {Alice, "GET", "022", false},
                                                    {Alice, "SET", "022", false}};
// Runs that must find no store and write none; the read comes first, before any write could hide
// what it would have read.
const std::vector<UserRun> RootFindsNothing = {
    {Root, "READ", "022", false, ""}, {Root, "GET", "022", false}, {Root, "SET", "022", false}};
const std::vector<UserRun> AliceFindsNothing = {
    {Alice, "READ", "022", false, ""}, {Alice, "GET", "022", false}, {Alice, "SET", "022", false}};
// Reads and writes on a file system that lacks every call the store may do without.
const std::vector<UserRun> AliceWithoutOptionalCalls = {
    {Alice, "READ", "022", false, "old text", RefuseAllOfThem},
    {Alice, "SET", "022", false, nullptr, RefuseAllOfThem},
    {Alice, "GET", "022", true, nullptr, RefuseAllOfThem}};
// How the names of the store's new copies start; twelve letters or digits follow.
const std::string CopyName = ".TAVCLIP.INI.tavclip-copy-";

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
      // The folder's owner may be the one who plants: a link leads only to what its owner owns.
      {"the folder owner's link to the runner's own file",
       [](Machine& m) {
         BobOwnsTheSharedFolder(m);
         PlantLink(m.home + "/private", m.store, Bob);
       },
       AliceFindsNothing,
       [](Machine& m) {
         EXPECT_EQ(ReadWholeFile(m.home + "/private"), PrivateFile);
         EXPECT_EQ(StatusOf(m.home + "/private").st_mode & 07777, 0600u);
       }},
      {"the folder owner's link to root's private store",
       [](Machine& m) {
         BobOwnsTheSharedFolder(m);
         PlantLink(m.vault + "/TAVCLIP.INI", m.store, Bob);
       },
       RootFindsNothing, [](Machine& m) { EXPECT_TRUE(S_ISLNK(StatusOf(m.store).st_mode)); }},
      {"the folder owner's link to a store root owns in root's folder",
       [](Machine& m) {
         BobOwnsTheSharedFolder(m);
         PlantFile(m.outside + "/open.ini", OldStore, Root, 0666);
         PlantLink(m.outside + "/open.ini", m.store, Bob);
       },
       {{Alice, "READ", "022", false, ""}, {Alice, "GET", "022", false}},
       [](Machine& m) { EXPECT_EQ(ReadWholeFile(m.outside + "/open.ini"), OldStore); }},
      {"the folder owner's link to the runner's home as the store folder",
       [](Machine& m) {
         BobOwnsTheSharedFolder(m);
         PlantFile(m.home + "/TAVCLIP.INI", PrivateFile, Alice, 0600);
         PlantLink(m.home, m.shared + "/t07", Bob);
       },
       AliceFindsNothing,
       [](Machine& m) { EXPECT_EQ(ReadWholeFile(m.home + "/TAVCLIP.INI"), PrivateFile); },
       "shared/t07"},
      {"the folder owner's link to her own store is followed",
       [](Machine& m) {
         BobOwnsTheSharedFolder(m);
         PlantFile(m.outside + "/bob.ini", OldStore, Bob, 0666);
         PlantLink(m.outside + "/bob.ini", m.store, Bob);
       },
       {{Alice, "READ", "022", false, "old text"}, {Alice, "GET", "022", true}},
       [](Machine& m) {
         EXPECT_TRUE(S_ISLNK(StatusOf(m.store).st_mode));
         EXPECT_EQ(StatusOf(m.outside + "/bob.ini").st_uid, Bob);
       }},
      // Bob's link leads into a folder of his that anyone may write: the first GET makes the
      // store there, and later runs follow the link to it, though the store is Alice's.
      {"the folder owner's link to a store a user's GET made in her folder is followed",
       [](Machine& m) {
         BobOwnsTheSharedFolder(m);
         PlantFolder(m.outside + "/bobs", Bob, 0777);
         PlantLink(m.outside + "/bobs/t07.ini", m.store, Bob);
       },
       {{Alice, "GET", "022", false}, {Alice, "GET", "022", true}, {Root, "GET", "022", true}},
       [](Machine& m) {
         EXPECT_TRUE(S_ISLNK(StatusOf(m.store).st_mode));
         EXPECT_EQ(StatusOf(m.outside + "/bobs/t07.ini").st_uid, Alice);
       }},
      {"the folder owner's dangling link into another user's folder makes nothing",
       [](Machine& m) {
         BobOwnsTheSharedFolder(m);
         PlantFolder(m.outside + "/roots", Root, 0777);
         PlantLink(m.outside + "/roots/t07.ini", m.store, Bob);
       },
       {{Alice, "GET", "022", false}, {Root, "GET", "022", false}},
       [](Machine& m) { EXPECT_EQ(ListFolder(m.outside + "/roots"), std::set<std::string>{}); }},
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
         EXPECT_EQ(ReadWholeFile(m.store), StoreRecord(""));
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
       },
       "shared",
       {},
       true},
      {"a hard link survives a write by root and by the owner, in a folder only she may write",
       [](Machine& m) {
         PlantFolder(m.own, Alice, 0755);
         PlantFile(m.ownStore, OldStore, Alice, 0644);
         ASSERT_EQ(link(m.ownStore.c_str(), (m.outside + "/second-name").c_str()), 0);
       },
       {{Root, "GET", "022", true}, {Alice, "GET", "022", true}},
       [](Machine& m) {
         EXPECT_EQ(StatusOf(m.ownStore).st_nlink, 2u);
         EXPECT_EQ(StatusOf(m.ownStore).st_ino, StatusOf(m.outside + "/second-name").st_ino);
         EXPECT_EQ(ReadWholeFile(m.outside + "/second-name"), NewStore);
       },
       "home/own"},
      {"the runner's own store with a second link in a folder others may write",
       [](Machine& m) {
         PlantFile(m.store, OldStore, Alice, 0644);
         ASSERT_EQ(link(m.store.c_str(), (m.outside + "/second-name").c_str()), 0);
       },
       AliceFindsNothing,
       [](Machine& m) { EXPECT_EQ(ReadWholeFile(m.outside + "/second-name"), OldStore); }},
      // Where protected_hardlinks is off, or on NFS, anyone who may write the folder can give
      // another user's file the store's name.
      {"the runner's own file as a second name in another user's folder",
       [](Machine& m) {
         BobOwnsTheSharedFolder(m);
         ASSERT_EQ(link((m.home + "/private").c_str(), m.store.c_str()), 0);
       },
       AliceFindsNothing,
       [](Machine& m) { EXPECT_EQ(ReadWholeFile(m.home + "/private"), PrivateFile); }},
      {"root's private store as a second name in a folder of root's that anyone may write",
       [](Machine& m) { ASSERT_EQ(link((m.vault + "/TAVCLIP.INI").c_str(), m.store.c_str()), 0); },
       RootFindsNothing, [](Machine&) {}},

      // Links at every point of the store's path: the folder's own, and the targets' of links.
      {"another user's link as the store folder, to root's private folder",
       [](Machine& m) { PlantLink(m.vault, m.shared + "/t07", Bob); }, RootFindsNothing,
       [](Machine& m) { EXPECT_TRUE(S_ISLNK(StatusOf(m.shared + "/t07").st_mode)); }, "shared/t07"},
      {"another user's link deeper in the store folder's path",
       [](Machine& m) { PlantLink(m.vault, m.shared + "/t07", Bob); }, RootFindsNothing,
       [](Machine&) {}, "shared/t07/sub"},
      // Followed, the link would lead to the vault and ".." from there to root's own folder.
      {"another user's link stepped back out of with ..",
       [](Machine& m) { PlantLink(m.vault + "/sub", m.shared + "/t07", Bob); }, RootFindsNothing,
       [](Machine&) {}, "shared/t07/../sub"},
      {"another user's link as the store folder, to the runner's home",
       [](Machine& m) {
         PlantFile(m.home + "/TAVCLIP.INI", PrivateFile, Alice, 0600);
         PlantLink(m.home, m.shared + "/t07", Bob);
       },
       AliceFindsNothing,
       [](Machine& m) { EXPECT_EQ(ReadWholeFile(m.home + "/TAVCLIP.INI"), PrivateFile); },
       "shared/t07"},
      {"another user's link in the middle of the target of root's own store link",
       [](Machine& m) {
         PlantLink(m.vault, m.shared + "/t07", Bob);
         PlantLink(m.shared + "/t07/TAVCLIP.INI", m.store, Root);
       },
       RootFindsNothing, [](Machine& m) { EXPECT_TRUE(S_ISLNK(StatusOf(m.store).st_mode)); }},
      {"another user's link in the middle of the target of root's own folder link",
       [](Machine& m) {
         PlantLink(m.vault, m.shared + "/t07", Bob);
         PlantLink("../shared/t07/sub", m.outside + "/via", Root);
       },
       RootFindsNothing, [](Machine&) {}, "outside/via"},
      {"root's own folder link in a folder of root's is followed",
       [](Machine& m) {
         PlantFolder(m.outside + "/real", Root, 0777);
         PlantFile(m.outside + "/real/TAVCLIP.INI", OldStore, Root, 0666);
         PlantLink(m.outside + "/real", m.outside + "/share", Root);
       },
       {{Root, "READ", "022", false, "old text"},
        {Root, "GET", "022", true},
        {Alice, "GET", "022", true}},
       [](Machine& m) {
         EXPECT_TRUE(S_ISLNK(StatusOf(m.outside + "/share").st_mode));
         EXPECT_EQ(ListFolder(m.outside + "/real"), std::set<std::string>{"TAVCLIP.INI"});
       },
       "outside/share"},
      {"the runner's own folder link in the runner's own folder is followed",
       [](Machine& m) {
         PlantFolder(m.home + "/real", Alice, 0700);
         PlantFile(m.home + "/real/TAVCLIP.INI", OldStore, Alice, 0600);
         PlantLink(m.home + "/real", m.home + "/share", Alice);
       },
       {{Alice, "READ", "022", false, "old text"}, {Alice, "GET", "022", true}},
       [](Machine& m) {
         EXPECT_TRUE(S_ISLNK(StatusOf(m.home + "/share").st_mode));
         EXPECT_EQ(StatusOf(m.home + "/real/TAVCLIP.INI").st_uid, Alice);
         EXPECT_EQ(ListFolder(m.home + "/real"), std::set<std::string>{"TAVCLIP.INI"});
       },
       "home/share"},
      {"root's link in another user's folder is followed",
       [](Machine& m) {
         ASSERT_EQ(chown(m.shared.c_str(), Bob, Bob), 0);
         PlantFile(m.outside + "/open.ini", OldStore, Root, 0666);
         PlantLink(m.outside + "/open.ini", m.store, Root);
       },
       {{Alice, "READ", "022", false, "old text"}, {Alice, "GET", "022", true}},
       [](Machine& m) { EXPECT_EQ(ReadWholeFile(m.outside + "/open.ini"), NewStore); }},

      // What a run removes: the runner's own stale copies, and nothing else.
      {"another user's copies, and files named like copies, survive",
       [](Machine& m) {
         PlantOthersStore(m);
         for (const std::string& name :
              {std::string(".TAVCLIP.INI.backup"), std::string(".TAVCLIP.INI.2024v1"),
               CopyName + "AAAAAAAAAAAA"}) {
           PlantFile(m.shared + "/" + name, "Bob's " + name, Bob, 0644);
         }
       },
       {{Root, "GET", "022", true}, {Alice, "GET", "022", true}},
       [](Machine& m) {
         EXPECT_EQ(ReadWholeFile(m.shared + "/.TAVCLIP.INI.backup"), "Bob's .TAVCLIP.INI.backup");
       }},
      {"the runner's own files that are no stale copies survive",
       [](Machine& m) {
         PlantOthersStore(m);
         for (const std::string& name :
              {std::string(".TAVCLIP.INI.backup"), CopyName + "AAAAAAAAAAAAA",
               CopyName + "AAAAAA-AAAAA", CopyName + "AAAAAAAAAAA"}) {
           PlantFile(m.shared + "/" + name, "Alice's", Alice, 0600);
         }
         PlantLink(m.home + "/private", m.shared + "/" + CopyName + "DDDDDDDDDDDD", Alice);
       },
       {{Alice, "GET", "022", true}},
       [](Machine& m) { EXPECT_EQ(ReadWholeFile(m.home + "/private"), PrivateFile); }},
      {"the runner's own stale copy is removed when the store is there",
       [](Machine& m) {
         PlantOthersStore(m);
         PlantFile(m.shared + "/" + CopyName + "BBBBBBBBBBBB", OldStore, Alice, 0600);
       },
       {{Alice, "GET", "022", true}},
       [](Machine&) {},
       "shared",
       {CopyName + "BBBBBBBBBBBB"},
       true},
      {"the runner's own stale copy stays while no store is there to lock",
       [](Machine& m) {
         PlantFile(m.shared + "/" + CopyName + "BBBBBBBBBBBB", OldStore, Alice, 0600);
       },
       {{Alice, "GET", "022", false}},
       [](Machine& m) { EXPECT_EQ(ReadWholeFile(m.store), StoreRecord("")); },
       "shared",
       {},
       true},

      // Holes: never filled, and where a write cannot keep them, the store is not written.
      {"another user's store with a hole after the changed line stays as it was",
       [](Machine& m) { PlantSparseStore(m.store, HoleAfterHead, HoleAfterTail, Bob, 0666); },
       {{Alice, "GET", "022", false}},
       [](Machine& m) { ExpectSparseStoreAsPlanted(m, m.store); },
       "shared",
       {},
       true},
      {"the runner's own store with a hole after the changed line is replaced, its hole kept",
       [](Machine& m) { PlantSparseStore(m.store, HoleAfterHead, HoleAfterTail, Alice, 0640); },
       {{Alice, "GET", "022", false}},
       [](Machine& m) {
         ExpectEditedWithItsHole(m, HoleAfterEdited);
         EXPECT_NE(StatusOf(m.store).st_ino, m.planted.st_ino);
         EXPECT_EQ(StatusOf(m.store).st_uid, Alice);
         EXPECT_EQ(StatusOf(m.store).st_mode & 07777, 0640u);
       },
       "shared",
       {},
       true},
      {"the runner's own store with a second link and a hole after the changed line stays",
       [](Machine& m) {
         PlantFolder(m.own, Alice, 0755);
         PlantSparseStore(m.ownStore, HoleAfterHead, HoleAfterTail, Alice, 0644);
         ASSERT_EQ(link(m.ownStore.c_str(), (m.outside + "/second-name").c_str()), 0);
       },
       {{Alice, "GET", "022", false}},
       [](Machine& m) {
         ExpectSparseStoreAsPlanted(m, m.ownStore);
         EXPECT_EQ(StatusOf(m.ownStore).st_nlink, 2u);
       },
       "home/own",
       {},
       true},
      {"another user's store with a hole before the changed line is written, the hole kept",
       [](Machine& m) { PlantSparseStore(m.store, HoleBeforeHead, HoleBeforeTail, Bob, 0666); },
       {{Alice, "GET", "022", false}},
       [](Machine& m) {
         ExpectEditedWithItsHole(m, HoleBeforeEdited);
         EXPECT_EQ(StatusOf(m.store).st_ino, m.planted.st_ino);
       }},
      {"the runner's own store with a hole before the changed line is written, the hole kept",
       [](Machine& m) { PlantSparseStore(m.store, HoleBeforeHead, HoleBeforeTail, Alice, 0600); },
       {{Alice, "GET", "022", false}},
       [](Machine& m) { ExpectEditedWithItsHole(m, HoleBeforeEdited); }},

      // A file-size limit (ulimit -f 100: 102,400 bytes) that the GET's one new line crosses:
      // the run is not killed, and the store stays exactly as it was, however it would be written.
      {"a file-size limit leaves another user's store, rewritten in place, as it was",
       [](Machine& m) { PlantFile(m.store, NearTheLimit, Bob, 0666); },
       {{Alice, "GET", "022", false, nullptr, 0, "100"}},
       [](Machine& m) {
         EXPECT_TRUE(ReadWholeFile(m.store) == NearTheLimit) << "the store changed";
         EXPECT_EQ(StatusOf(m.store).st_ino, m.planted.st_ino);
       }},
      {"a file-size limit leaves the runner's own store, replaced by a copy, as it was",
       [](Machine& m) { PlantFile(m.store, NearTheLimit, Alice, 0644); },
       {{Alice, "GET", "022", false, nullptr, 0, "100"}},
       [](Machine& m) {
         EXPECT_TRUE(ReadWholeFile(m.store) == NearTheLimit) << "the store changed";
         EXPECT_EQ(StatusOf(m.store).st_ino, m.planted.st_ino);
       }},
      {"a file-size limit of nothing creates no store",
       [](Machine&) {},
       {{Alice, "GET", "022", false, nullptr, 0, "0"}},
       [](Machine& m) { EXPECT_FALSE(std::filesystem::exists(m.store)); }},

      // A share that cannot reserve room, seek holes, lock or make unnamed files.
      {"without the optional calls the runner's own store is replaced",
       [](Machine& m) { PlantFile(m.store, OldStore, Alice, 0644); },
       AliceWithoutOptionalCalls,
       [](Machine& m) {
         EXPECT_NE(StatusOf(m.store).st_ino, m.planted.st_ino);
         EXPECT_EQ(StatusOf(m.store).st_uid, Alice);
         EXPECT_EQ(StatusOf(m.store).st_mode & 07777, 0644u);
       },
       "shared",
       {},
       true},
      {"without the optional calls another user's store is rewritten in place",
       [](Machine& m) { PlantOthersStore(m); }, AliceWithoutOptionalCalls,
       [](Machine& m) {
         EXPECT_EQ(StatusOf(m.store).st_ino, m.planted.st_ino);
         EXPECT_EQ(StatusOf(m.store).st_uid, Bob);
         EXPECT_EQ(StatusOf(m.store).st_mode & 07777, 0666u);
       }},
      {"without the optional calls a missing store is created whole",
       [](Machine&) {},
       {{Alice, "GET", "022", false, nullptr, RefuseAllOfThem},
        {Alice, "READ", "022", false, "", RefuseAllOfThem}},
       [](Machine& m) {
         EXPECT_EQ(ReadWholeFile(m.store), StoreRecord(""));
         EXPECT_EQ(StatusOf(m.store).st_uid, Alice);
       }},
  };
}

// Whether `path` lies on NFS or SMB, where the table's cases run too (in the test VM, with TMPDIR
// on a share).
bool IsNetworkShare(const std::string& path) {
  struct statfs disk;
  if (statfs(path.c_str(), &disk) != 0) return false;
  const auto type = static_cast<unsigned long>(disk.f_type);
  return type == 0x6969 || type == 0xFE534D42 || type == 0xFF534D42;  // NFS, SMB 2 and 3, CIFS
}

// Whether any run of the case does without some calls.
bool RefusesCalls(const SharedCase& c) {
  return std::any_of(c.runs.begin(), c.runs.end(), [](const UserRun& run) { return run.refused; });
}

TEST(SharedFolder, OtherUsersCannotTurnARunAgainstAnyone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as other users";
  const ProgramCopy program(TAVCLIP_PROGRAM);
  const ProgramCopy reader(STORE_WRITER);
  ASSERT_FALSE(program.path.empty() || reader.path.empty());
  const bool canRefuse = CanRefuseCalls();
  for (const mode_t folderMode : {01777, 0777}) {
    for (const SharedCase& c : SharedCases()) {
      SCOPED_TRACE(std::string(c.name) + (folderMode == 01777 ? ", sticky" : ", plain") +
                   " world-writable folder");
      if (!canRefuse && RefusesCalls(c)) {
        std::printf("[ skipped  ] %s: calls cannot be refused here (x86_64 seccomp only)\n",
                    c.name);
        continue;
      }
      Machine machine;
      if (c.localOnly && IsNetworkShare(machine.top.path)) {
        std::printf("[ skipped  ] %s: local file systems only\n", c.name);
        continue;
      }
      MakeMachine(machine, folderMode);
      const std::string folder = machine.top / c.folder;
      const std::string store = folder + "/TAVCLIP.INI";
      c.plant(machine);
      machine.planted = StatusOf(store);
      const std::set<std::string> shared = ListFolder(machine.shared);
      const std::vector<std::string> untouched = {machine.home, machine.outside, machine.vault,
                                                  machine.vault + "/sub"};
      std::vector<std::set<std::string>> untouchedNames;
      for (const std::string& path : untouched) untouchedNames.push_back(ListFolder(path));
      for (const UserRun& run : c.runs) {
        SCOPED_TRACE(std::string(run.verb) + " by uid " + std::to_string(run.user));
        if (run.updatesStore && std::filesystem::exists(store)) {
          // Put the old value back the way the file stays the same file.
          std::ofstream(store, std::ios::binary | std::ios::trunc) << OldStore;
        }
        const bool reads = std::string(run.verb) == "READ";
        const std::vector<std::string> command =
            reads ? std::vector<std::string>{reader.path,    "read",    store, "Usuari",
                                             "Portaretalls", run.reads, "0"}
                  : std::vector<std::string>{program.path, run.verb, folder};
        const RunResult result =
            RunAs(run.user, command, machine.home, run.mask, run.refused, run.fileBlocks);
        EXPECT_TRUE(result.exited && result.code == 0 && (reads || result.output.empty()))
            << (result.overran ? "overran " : "") << result.output;
        if (run.updatesStore) {
          EXPECT_EQ(ReadWholeFile(store), NewStore);
        }
      }
      c.check(machine);
      const std::set<std::string> sharedAfter = ListFolder(machine.shared);
      for (const std::string& name : shared) {
        const bool mustGo = c.removed.count(name) > 0;
        EXPECT_EQ(sharedAfter.count(name) == 0, mustGo)
            << (mustGo ? "still in" : "gone from") << " the shared folder: " << name;
      }
      for (const std::string& name : sharedAfter) {
        EXPECT_TRUE(shared.count(name) || name == "TAVCLIP.INI")
            << "new in the shared folder: " << name;
      }
      for (const std::string& name : c.removed) {
        EXPECT_TRUE(shared.count(name)) << "never planted: " << name;
      }
      for (std::size_t i = 0; i < untouched.size(); ++i) {
        EXPECT_EQ(ListFolder(untouched[i]), untouchedNames[i]) << untouched[i];
      }
      for (const std::string& vault : {machine.vault, machine.vault + "/sub"}) {
        EXPECT_EQ(ReadWholeFile(vault + "/TAVCLIP.INI"), VaultStore) << vault;
      }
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
