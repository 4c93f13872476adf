// The store on real network shares, served and mounted inside the test VM (tests/vm/start-shares):
// NFS version 3, NFS version 4.2 and SMB 3.1.1, each seen by two clients, A and B, that the server
// takes for two machines. Runs on both clients at once lose nothing and read nothing torn, a lock
// on one client holds off the other, and a store is never emptied, deleted or left with a copy
// beside it, whatever the share lacks (unnamed files, reservations, renames over open files).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/store_record.h"
#include "tests/support/time_factor.h"

namespace {

// One share as the two clients see it.
struct Share {
  std::string name;
  std::string a;       // its mount on client A
  std::string b;       // its mount on client B
  std::string server;  // the exported folder, on the server
  // Writers take a turn (a byte lock) that readers queue behind; not on SMB, where it would clash
  // with the writer's own flock.
  bool writersTakeTurns;
  // A lock on one client holds off the other: not on SMB mounted with nobrl.
  bool locksBetweenClients;
  bool smb;
};

// The shares start-shares made, or none outside the VM.
std::vector<Share> Shares() {
  std::vector<Share> shares;
  const char* names = std::getenv("TAVCLIP_SHARES");
  std::istringstream list(names ? names : "");
  for (std::string name; list >> name;) {
    std::string upper;
    for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const char* a = std::getenv(("TAVCLIP_SHARE_" + upper + "_A").c_str());
    const char* b = std::getenv(("TAVCLIP_SHARE_" + upper + "_B").c_str());
    const char* server = std::getenv(("TAVCLIP_SHARE_" + upper + "_SERVER").c_str());
    const bool smb = name.rfind("smb", 0) == 0;
    if (a && b && server) shares.push_back({name, a, b, server, !smb, name != "smbnobrl", smb});
  }
  return shares;
}

// A folder of its own on the share, the same one through either client.
struct ShareFolder {
  ScratchFolder onA;
  std::string onB;
  std::string onServer;
  std::string storeOnA = onA / "TAVCLIP.INI";  // the store, through each client
  std::string storeOnB = onB + "/TAVCLIP.INI";
  ShareFolder(const Share& share)
      : onA(share.a),
        onB(share.b + onA.path.substr(share.a.size())),
        onServer(share.server + onA.path.substr(share.a.size())) {}
};

// Other keys beside the line, so that a torn or lost write shows.
const std::string Seed = StoreRecord("start") + "[Altres]\r\nfixa=1\r\n";

// Runs the store writer helper with `arguments`, within 30 scaled seconds.
RunResult Helper(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {STORE_WRITER};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunProgram(argv, QuietEnvironment("/"), {.deadline = ScaledSeconds(30)});
}

std::vector<Share> SharesOrSkip() {
  const std::vector<Share> shares = Shares();
  if (shares.empty())
    std::printf("[ skipped  ] no shares here: run inside tests/vm/start-shares\n");
  return shares;
}

// The value of the last write a store writer's output says succeeded ("last N"); empty when none
// did.
std::string LastWritten(const std::string& output) {
  const std::size_t at = output.rfind("last ");
  return at == std::string::npos ? std::string()
                                 : output.substr(at + 5, output.find('\n', at) - at - 5);
}

// Two writers, one on each client, each its own key; readers on both clients of lines nobody
// changes. A write may give up at the program's bound while others hold the store (that leaves it
// as it was), but none that succeeded is lost, no read gives a value nobody stored (one that gives
// up reads empty), and nothing is left beside the store.
TEST(Share, RunsOnTwoClientsAtOnceLoseNothing) {
  for (const Share& share : SharesOrSkip()) {
    if (!share.locksBetweenClients) continue;
    SCOPED_TRACE(share.name);
    ShareFolder folder(share);
    const std::string& onA = folder.storeOnA;
    const std::string& onB = folder.storeOnB;
    ASSERT_TRUE(WriteWholeFile(onA, Seed));
    ScratchFolder logs;
    struct Run {
      std::string name;
      pid_t pid;
      std::string log;
    };
    // The readers read until this pipe is closed, once the writers have ended.
    int stop[2];
    ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
    const auto start = [&](const std::string& name, const std::vector<std::string>& arguments,
                           int inputFd) {
      const std::string log = logs / name;
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      std::vector<std::string> argv = {STORE_WRITER};
      argv.insert(argv.end(), arguments.begin(), arguments.end());
      const pid_t pid =
          StartProgram(argv, QuietEnvironment("/"), {.outputFd = fd, .inputFd = inputFd});
      close(fd);
      return Run{name, pid, log};
    };
    const std::string readFor = std::to_string(ScaledSeconds(120).count() * 1000);
    const std::vector<Run> writers = {
        start("writer on A", {"write", onA, "Usuari", "ClauA", "15"}, -1),
        start("writer on B", {"write", onB, "Usuari", "ClauB", "15"}, -1)};
    const std::vector<Run> readers = {
        start("reader on A", {"read", onA, "Usuari", "Portaretalls", "start", readFor, ""},
              stop[0]),
        start("reader on B", {"read", onB, "Altres", "fixa", "1", readFor, ""}, stop[0])};
    close(stop[0]);
    // What each process said; a reader must end with 0, a writer may have given up now and then.
    const auto finish = [&](const Run& run, bool mustSucceed) {
      int status = 0;
      EXPECT_EQ(waitpid(run.pid, &status, 0), run.pid);
      const std::string log = ReadWholeFile(run.log).value_or("(no log)\n");
      EXPECT_TRUE(WIFEXITED(status) && (!mustSucceed || WEXITSTATUS(status) == 0))
          << run.name << ": " << log;
      std::printf("[ figures  ] %s, %s: %s", share.name.c_str(), run.name.c_str(), log.c_str());
      return log;
    };
    const std::string lastA = LastWritten(finish(writers[0], false));
    const std::string lastB = LastWritten(finish(writers[1], false));
    close(stop[1]);
    for (const Run& run : readers) finish(run, true);
    EXPECT_FALSE(lastA.empty() || lastB.empty()) << "a writer never got its turn";
    // Each writer's last successful value, through the other client.
    EXPECT_EQ(Helper({"read", onB, "Usuari", "ClauA", lastA, "0"}).code, 0) << lastA;
    EXPECT_EQ(Helper({"read", onA, "Usuari", "ClauB", lastB, "0"}).code, 0) << lastB;
    EXPECT_EQ(Helper({"read", onA, "Usuari", "Portaretalls", "start", "0"}).code, 0);
    EXPECT_EQ(ListFolder(folder.onA.path), std::set<std::string>{"TAVCLIP.INI"});
  }
}

// A lock one client holds on the store as a reader (shared) or a writer (exclusive) makes a write
// on the other client wait and give up at its bound, the store as it was; once let go, the write
// goes through.
TEST(Share, ALockOnOneClientHoldsOffAWriterOnTheOther) {
  for (const Share& share : SharesOrSkip()) {
    if (!share.locksBetweenClients) continue;
    for (const int kind : {LOCK_SH, LOCK_EX}) {
      SCOPED_TRACE(share.name + (kind == LOCK_SH ? ", shared lock" : ", exclusive lock"));
      ShareFolder folder(share);
      const std::string& onA = folder.storeOnA;
      const std::string& onB = folder.storeOnB;
      ASSERT_TRUE(WriteWholeFile(onA, Seed));
      const int held = open(onA.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(held, 0);
      ASSERT_EQ(flock(held, kind), 0);
      const RunResult waited = Helper({"write", onB, "Usuari", "Portaretalls", "1"});
      EXPECT_EQ(waited.code, 1) << waited.output;
      EXPECT_GE(waited.seconds, 2.9);
      std::printf("[ figures  ] %s: a write held off by a %s lock gave up after %.1f s\n",
                  share.name.c_str(), kind == LOCK_SH ? "shared" : "exclusive", waited.seconds);
      // Read once the lock is gone: on SMB it keeps every other handle out.
      close(held);
      EXPECT_EQ(ReadWholeFile(onA), Seed);
      EXPECT_EQ(Helper({"write", onB, "Usuari", "Portaretalls", "1"}).code, 0);
      EXPECT_EQ(Helper({"read", onA, "Usuari", "Portaretalls", "0", "0"}).code, 0);
      EXPECT_EQ(ListFolder(folder.onA.path), std::set<std::string>{"TAVCLIP.INI"});
    }
  }
}

// Readers in a loop on one client never keep a writer on the other out past the bound, where
// writers take turns.
TEST(Share, ReadersOnOneClientDoNotStarveAWriterOnTheOther) {
  for (const Share& share : SharesOrSkip()) {
    if (!share.writersTakeTurns) continue;
    SCOPED_TRACE(share.name);
    ShareFolder folder(share);
    const std::string& onA = folder.storeOnA;
    const std::string& onB = folder.storeOnB;
    ASSERT_TRUE(WriteWholeFile(onA, Seed));
    std::vector<pid_t> readers;
    for (int i = 0; i < 3; ++i) {
      readers.push_back(StartProgram(
          {STORE_WRITER, "read", onA, "Usuari", "Portaretalls", "start", "30000", "0", "1", "2"},
          QuietEnvironment("/")));
    }
    const RunResult wrote = Helper({"write", onB, "Usuari", "Portaretalls", "3"});
    for (const pid_t reader : readers) {
      kill(reader, SIGKILL);
      waitpid(reader, nullptr, 0);
    }
    EXPECT_EQ(wrote.code, 0) << wrote.output;
    std::printf("[ figures  ] %s: 3 writes among readers on the other client took %.1f s\n",
                share.name.c_str(), wrote.seconds);
  }
}

// Where the share has no unnamed files, a new store is made and written all the same, and a GET
// of the native program, on either client, updates it, never emptying or deleting it: on SMB,
// with or without nobrl, a replace would have renamed over the store it holds open.
TEST(Share, TheProgramCreatesAndUpdatesAStoreFromEitherClient) {
  for (const Share& share : SharesOrSkip()) {
    SCOPED_TRACE(share.name);
    ShareFolder folder(share);
    const std::string& onA = folder.storeOnA;
    const std::string edited = StoreRecord("") + "[Altres]\r\nfixa=1\r\n";
    bool first = true;
    for (const std::string& from : {folder.onA.path, folder.onB, folder.onA.path}) {
      if (!first) {
        ASSERT_TRUE(WriteWholeFile(onA, Seed));
      }
      // Without a display GET stores an empty line.
      const RunResult get = RunProgram({TAVCLIP_PROGRAM, "GET", from}, QuietEnvironment("/"),
                                       {.deadline = ScaledSeconds(30)});
      EXPECT_TRUE(get.exited && get.code == 0) << get.output;
      EXPECT_EQ(ReadWholeFile(onA), first ? StoreRecord("") : edited)
          << "after a GET through " << from;
      first = false;
    }
    EXPECT_EQ(ListFolder(folder.onA.path), std::set<std::string>{"TAVCLIP.INI"});
  }
}

// Fills the file system of `folder`, on the server, with a file there until not one byte more
// fits; true when none is left.
bool FillOnServer(const std::string& folder) {
  const int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string chunk(1 << 16, 'f');
  for (std::size_t size = chunk.size(); size > 0; size /= 2) {
    while (write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
    }
  }
  const bool synced = fsync(fd) == 0;
  close(fd);
  struct statvfs disk;
  return synced && statvfs(folder.c_str(), &disk) == 0 && disk.f_bavail == 0;
}

// A GET that grows a store on a full share leaves it exactly as it was: the store grows first and
// is flushed, which fails before any of its bytes has changed. Not on SMB: there the two clients'
// views of a store written on a full share disagreed, and differed from run to run.
TEST(Share, AFullShareLeavesAGrowingStoreAsItWas) {
  for (const Share& share : SharesOrSkip()) {
    if (share.smb) continue;
    SCOPED_TRACE(share.name);
    ShareFolder folder(share);
    const std::string& store = folder.storeOnA;
    // Without the key: the GET adds its line, in the middle of the file. Five whole blocks of
    // the export's file system, so that any growth needs one more.
    std::string before = "[Usuari]\r\nNom=Anna\r\n[Altres]\r\nclau=";
    before += std::string(5 * 4096 - before.size() - 2, 'v') + "\r\n";
    ASSERT_TRUE(WriteWholeFile(store, before));
    ASSERT_TRUE(FillOnServer(folder.onServer));
    for (const std::string& from : {folder.onA.path, folder.onB}) {
      const RunResult get = RunProgram({TAVCLIP_PROGRAM, "GET", from}, QuietEnvironment("/"),
                                       {.deadline = ScaledSeconds(30)});
      EXPECT_TRUE(get.exited && get.code == 0) << get.output;
      const std::optional<std::string> now = ReadWholeFile(store);
      EXPECT_TRUE(now == before) << "after a GET through " << from << " the store is "
                                 << (now ? std::to_string(now->size()) + " bytes" : "gone");
    }
    std::remove((folder.onA.path + "/filler").c_str());
    // With room again, the same GET goes through.
    const RunResult get = RunProgram({TAVCLIP_PROGRAM, "GET", folder.onB}, QuietEnvironment("/"),
                                     {.deadline = ScaledSeconds(30)});
    EXPECT_TRUE(get.exited && get.code == 0) << get.output;
    std::string after = before;
    after.insert(std::string("[Usuari]\r\nNom=Anna\r\n").size(), "Portaretalls=\r\n");
    EXPECT_TRUE(ReadWholeFile(store) == after) << "the GET with room did not write";
    EXPECT_EQ(ListFolder(folder.onA.path), std::set<std::string>{"TAVCLIP.INI"});
  }
}

}  // namespace
