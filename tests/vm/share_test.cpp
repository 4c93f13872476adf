// The store on real network shares, served and mounted inside the test VM (tests/vm/start-shares):
// NFS version 3, NFS version 4.2 and SMB 3.1.1, each seen by two clients, A and B, that the server
// takes for two machines. Runs on both clients at once lose nothing and read nothing torn, a lock
// on one client holds off the other, and a store is never emptied, deleted or left with a copy
// beside it, whatever the share lacks (unnamed files, reservations, renames over open files); a
// GET or a SET asks the server little more than the least a locked run can.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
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
    if (a && b && server) shares.push_back({name, a, b, server, name != "smbnobrl", smb});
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
    // The readers read until this pipe is closed, once the writers have ended.
    int stop[2];
    ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
    const auto start = [&](const std::string& name, const std::vector<std::string>& arguments,
                           int inputFd) {
      return StartLogged(logs, name, STORE_WRITER, arguments, QuietEnvironment("/"), inputFd);
    };
    const std::string readFor = std::to_string(ScaledSeconds(120).count() * 1000);
    const std::vector<LoggedProcess> writers = {
        start("writer on A", {"write", onA, "Usuari", "ClauA", "15"}, -1),
        start("writer on B", {"write", onB, "Usuari", "ClauB", "15"}, -1)};
    const std::vector<LoggedProcess> readers = {
        start("reader on A", {"read", onA, "Usuari", "Portaretalls", "start", readFor, ""},
              stop[0]),
        start("reader on B", {"read", onB, "Altres", "fixa", "1", readFor, ""}, stop[0])};
    close(stop[0]);
    // What each process said; a reader must end with 0, a writer may have given up now and then.
    const auto finish = [&](const LoggedProcess& run, bool mustSucceed) {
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
    for (const LoggedProcess& run : readers) finish(run, true);
    EXPECT_FALSE(lastA.empty() || lastB.empty()) << "a writer never got its turn";
    // Each writer's last successful value, through the other client.
    EXPECT_EQ(Helper({"read", onB, "Usuari", "ClauA", lastA, "0"}).code, 0) << lastA;
    EXPECT_EQ(Helper({"read", onA, "Usuari", "ClauB", lastB, "0"}).code, 0) << lastB;
    EXPECT_EQ(Helper({"read", onA, "Usuari", "Portaretalls", "start", "0"}).code, 0);
    EXPECT_EQ(ListFolder(folder.onA.path), std::set<std::string>{"TAVCLIP.INI"});
  }
}

// A run's lock on the store, held on one client as a reader's (SET) or a writer's (GET), makes a
// write on the other client wait and give up at its bound, the store as it was; once let go, the
// write goes through. The lock leaves the store's bytes free: another client reads it meanwhile,
// and a program that takes no lock (a Windows peer, whose profile code cuts the file and writes it
// anew) writes it whole. On SMB a lock of the whole file's bytes made such a write fail after the
// cut, leaving the store empty.
TEST(Share, ALockOnOneClientHoldsOffAWriterOnTheOtherAndLeavesTheBytesFree) {
  for (const Share& share : SharesOrSkip()) {
    if (!share.locksBetweenClients) continue;
    for (const char* kind : {"read", "write"}) {
      SCOPED_TRACE(share.name + ", held by a " + kind);
      ShareFolder folder(share);
      const std::string& onA = folder.storeOnA;
      const std::string& onB = folder.storeOnB;
      ASSERT_TRUE(WriteWholeFile(onA, Seed));
      ScratchFolder logs;
      int stop[2];
      ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
      const LoggedProcess held = StartLogged(logs, "holder", STORE_WRITER, {"hold", onA, kind},
                                             QuietEnvironment("/"), stop[0]);
      const pid_t holder = held.pid;
      const std::string& log = held.log;
      close(stop[0]);
      const auto until = std::chrono::steady_clock::now() + ScaledSeconds(10);
      while (ReadWholeFile(log).value_or("").find("held") == std::string::npos &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ASSERT_EQ(ReadWholeFile(log), "held\n");

      const RunResult waited = Helper({"write", onB, "Usuari", "Portaretalls", "1"});
      EXPECT_EQ(waited.code, 1) << waited.output;
      EXPECT_GE(waited.seconds, 2.9);
      std::printf("[ figures  ] %s: a write held off by a %s lock gave up after %.1f s\n",
                  share.name.c_str(), kind == std::string("read") ? "reader's" : "writer's",
                  waited.seconds);
      EXPECT_EQ(ReadWholeFile(onB), Seed);
      const std::string peer = StoreRecord("from a peer") + "[Altres]\r\nfixa=2\r\n";
      EXPECT_TRUE(WriteWholeFile(onB, peer)) << "a write that takes no lock failed";
      EXPECT_EQ(ReadWholeFile(onB), peer);

      close(stop[1]);
      int status = 0;
      EXPECT_EQ(waitpid(holder, &status, 0), holder);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_EQ(Helper({"write", onB, "Usuari", "Portaretalls", "1"}).code, 0);
      EXPECT_EQ(Helper({"read", onA, "Usuari", "Portaretalls", "0", "0"}).code, 0);
      EXPECT_EQ(Helper({"read", onA, "Altres", "fixa", "2", "0"}).code, 0);
      EXPECT_EQ(ListFolder(folder.onA.path), std::set<std::string>{"TAVCLIP.INI"});
    }
  }
}

// Readers in a loop on one client never keep a writer on the other out past the bound.
TEST(Share, ReadersOnOneClientDoNotStarveAWriterOnTheOther) {
  for (const Share& share : SharesOrSkip()) {
    if (!share.locksBetweenClients) continue;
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

// Readers on one client that never leave a gap, each holding the shared lock a while and the next
// taking it before the one before lets go: a GET on the other client still gets in within the
// program's bound. The writer finds the store busy, takes the turn, and from then on only readers
// already past it enter; one that only looked at the turn, or never took it, would wait for ever.
// On NFS 4.2 and SMB, whose second client is a machine of its own.
TEST(Share, ReadersThatNeverLeaveAGapLetAGetIn) {
  for (const Share& share : SharesOrSkip()) {
    if (!share.locksBetweenClients || share.name == "nfs3") continue;
    SCOPED_TRACE(share.name);
    ShareFolder folder(share);
    ASSERT_TRUE(WriteWholeFile(folder.storeOnA, Seed));
    // Each holder keeps the lock until its standard input closes, one and a half seconds after it
    // started, and a new one starts every 300 ms: never scaled, since the GET must get in within
    // its own unscaled 3 seconds, and a holder that starts slowly still overlaps the next.
    struct Holder {
      pid_t pid;
      int release;
      std::chrono::steady_clock::time_point until;
    };
    std::vector<Holder> holders;
    const auto holdFor = std::chrono::milliseconds(1500);
    const auto every = std::chrono::milliseconds(300);
    const auto step = [&] {
      const auto now = std::chrono::steady_clock::now();
      for (Holder& holder : holders) {
        if (holder.release >= 0 && now >= holder.until) {
          close(holder.release);
          holder.release = -1;
        }
      }
      int input[2];
      if (pipe2(input, O_CLOEXEC) != 0) return;
      holders.push_back({StartProgram({STORE_WRITER, "hold", folder.storeOnA, "read"},
                                      QuietEnvironment("/"), {.inputFd = input[0]}),
                         input[1], now + holdFor});
      close(input[0]);
      std::this_thread::sleep_for(every);
    };
    for (int i = 0; i < 3; ++i) step();
    const pid_t get = StartProgram({TAVCLIP_PROGRAM, "GET", folder.onB}, QuietEnvironment("/"));
    const auto started = std::chrono::steady_clock::now();
    int status = 0;
    while (waitpid(get, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() - started > ScaledSeconds(30)) {
        kill(get, SIGKILL);
        waitpid(get, &status, 0);
        break;
      }
      step();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    for (const Holder& holder : holders) {
      if (holder.release >= 0) close(holder.release);
      kill(holder.pid, SIGKILL);
      waitpid(holder.pid, nullptr, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Without a display GET stores an empty line: only a GET that got in changed the store.
    EXPECT_EQ(ReadWholeFile(folder.storeOnA), StoreRecord("") + "[Altres]\r\nfixa=1\r\n");
    std::printf(
        "[ figures  ] %s: a GET among readers that never leave a gap took %.1f s, %zu "
        "readers started\n",
        share.name.c_str(), took.count(), holders.size());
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

// GETs on one client killed at random moments while they rewrite a large store: a store on a
// share is always rewritten in place, so a kill may leave new bytes over old ones from the changed
// line on, never before it; the store is never emptied or deleted, nothing is left beside it, and
// the dead run's locks hold off no GET on the other client, which then writes the store whole.
TEST(Share, AGetKilledOnOneClientLeavesTheLinesBeforeItsChangeAndNoLock) {
  for (const Share& share : SharesOrSkip()) {
    if (share.name == "smbnobrl") continue;  // the same export as smb
    SCOPED_TRACE(share.name);
    ShareFolder folder(share);
    const std::string& onA = folder.storeOnA;
    const std::string& onB = folder.storeOnB;
    const std::string head = "[Usuari]\r\nNom=Anna\r\n";
    std::string tail = "[Altres]\r\n";
    for (int i = 0; tail.size() < (4 << 20); ++i) {
      tail += "clau" + std::to_string(i) + "=valor compartit " + std::to_string(i * 7) + "\r\n";
    }
    const auto old = [&](int round) {
      return head + "Portaretalls=text of round " + std::to_string(round) + "\r\n" + tail;
    };
    const std::string updated = head + "Portaretalls=\r\n" + tail;

    // Whole runs, the second timed (the first also fills the caches), to aim the first kill.
    RunResult whole;
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(WriteWholeFile(onA, old(0)));
      whole = RunProgram({TAVCLIP_PROGRAM, "GET", folder.onA.path}, QuietEnvironment("/"),
                         {.deadline = ScaledSeconds(60)});
      ASSERT_TRUE(whole.exited && whole.code == 0) << whole.output;
      ASSERT_TRUE(ReadWholeFile(onB) == updated) << "a whole run did not update the store";
    }

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    // The kills close in on the write, wherever load puts it: later after a kill that came
    // before it, earlier after one that came after it or a run that ended first.
    double aim = whole.seconds;
    int killedOld = 0, killedNew = 0, killedTorn = 0, finished = 0;
    for (int round = 1; round <= 12; ++round) {
      SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
      ASSERT_TRUE(WriteWholeFile(onA, old(round)));
      const pid_t run =
          StartProgram({TAVCLIP_PROGRAM, "GET", folder.onA.path}, QuietEnvironment("/"));
      ASSERT_GT(run, 0);
      std::uniform_real_distribution<double> moment(0.3 * aim, 1.2 * aim);
      std::this_thread::sleep_for(std::chrono::duration<double>(moment(random)));
      kill(run, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(run, &status, 0), run);

      const std::optional<std::string> now = ReadWholeFile(onB);
      ASSERT_TRUE(now.has_value()) << "the store is gone";
      const bool isOld = *now == old(round);
      const bool isNew = *now == updated;
      // Compared by hand: a failure must not print megabytes.
      EXPECT_TRUE(now->compare(0, head.size(), head) == 0)
          << "the lines before the change are not whole in a store of " << now->size() << " bytes";
      EXPECT_GE(now->size(), updated.size());
      if (WIFSIGNALED(status)) {
        killedOld += isOld;
        killedNew += isNew;
        killedTorn += !isOld && !isNew;
        aim *= isOld ? 1.1 : 0.93;
      } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_TRUE(isNew) << "a run that ended by itself did not write the store";
        ++finished;
        aim *= 0.85;
      }
      EXPECT_EQ(ListFolder(folder.onA.path), std::set<std::string>{"TAVCLIP.INI"});

      // The other client, at once: no lock of the dead run is left to hold it off.
      ASSERT_TRUE(WriteWholeFile(onA, old(round)));
      const RunResult next = RunProgram({TAVCLIP_PROGRAM, "GET", folder.onB}, QuietEnvironment("/"),
                                        {.deadline = ScaledSeconds(60)});
      EXPECT_TRUE(next.exited && next.code == 0) << next.output;
      EXPECT_TRUE(ReadWholeFile(onA) == updated)
          << "a GET on the other client after the kill did not write (" << next.seconds << " s)";
    }
    std::printf(
        "[ figures  ] %s: GET on a %zu-byte store %.2f s; %d kills left the old store, %d the new "
        "one, %d old and new bytes mixed after the change, %d runs ended first (seed %u)\n",
        share.name.c_str(), updated.size(), whole.seconds, killedOld, killedNew, killedTorn,
        finished, seed);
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

// The calls client B's own counters say its mount of `share` has sent the server so far, by the
// counters' names: on NFS those of the mount's own RPC client (/proc/self/mountstats; NFS version
// 3's lock manager calls through a client of its own and is not among them), on SMB the commands
// of the share's tree connections (/proc/fs/cifs/Stats, which names them by the share alone: the
// nobrl mount of the same share, idle meanwhile, is summed in). Each command of an SMB compound
// counts, though the compound goes as one request. Empty when the mount is not listed.
using Calls = std::map<std::string, long>;
Calls CallsSent(const Share& share) {
  Calls calls;
  std::string line;
  // A counter's line: "NAME: COUNT ..." (NFS), "NAME: COUNT total|sent ..." (SMB).
  const auto count = [&](bool smb) {
    std::istringstream fields(line);
    std::string name, word;
    long value = 0;
    if (fields >> name >> value && name.size() > 1 && name.back() == ':' &&
        (!smb || (fields >> word && (word == "total" || word == "sent")))) {
      calls[name.substr(0, name.size() - 1)] += value;
    }
  };
  if (!share.smb) {
    std::ifstream stats("/proc/self/mountstats");
    const std::string device = " mounted on " + share.b + " with fstype nfs";
    bool inMount = false, inCalls = false;
    while (std::getline(stats, line)) {
      if (line.rfind("device ", 0) == 0) {
        if (inMount) break;
        inMount = line.find(device) != std::string::npos;
      } else if (inMount && line.find("per-op statistics") != std::string::npos) {
        inCalls = true;
      } else if (inCalls) {
        count(false);
      }
    }
    return calls;
  }
  // The tree's name is the mount's source with backslashes: \\10.9.0.1\share.
  std::ifstream mounts("/proc/self/mounts");
  std::string tree;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string source, point;
    if (fields >> source >> point && point == share.b) tree = source;
  }
  if (tree.empty()) return calls;
  std::replace(tree.begin(), tree.end(), '/', '\\');
  std::ifstream stats("/proc/fs/cifs/Stats");
  bool inTree = false;
  while (std::getline(stats, line)) {
    const std::size_t named = line.find(") ");
    if (named != std::string::npos && line.find_first_not_of("0123456789") == named) {
      inTree = line.substr(named + 2) == tree;
    } else if (inTree) {
      count(true);
    }
  }
  return calls;
}

long Total(const Calls& calls) {
  long total = 0;
  for (const auto& [name, count] : calls) total += count;
  return total;
}

// CallsSent once every call of the runs before has gone: cifs sends a store's close up to a second
// after the run (closetimeo), and an NFS close returns before its call has.
Calls CallsSentOnceQuiet(const Share& share) {
  const auto until = std::chrono::steady_clock::now() + ScaledSeconds(10);
  while (share.smb && std::chrono::steady_clock::now() < until &&
         ReadWholeFile("/proc/fs/cifs/open_files").value_or("").find("TAVCLIP.INI\n") !=
             std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Calls calls = CallsSent(share);
  for (Calls last; calls != last && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    last = calls;
    calls = CallsSent(share);
  }
  return calls;
}

// The calls made between `before` and `after`, as "NAME COUNT" pairs.
std::string CallsBetween(const Calls& before, const Calls& after) {
  std::string made;
  for (const auto& [name, count] : after) {
    const auto old = before.find(name);
    const long more = count - (old == before.end() ? 0 : old->second);
    if (more != 0) made += " " + name + " " + std::to_string(more);
  }
  return made;
}

// What a file server is asked for a GET that changes the line and for a SET, from client B, by
// the program and by the least a run under the same lock can ask (tests/vm/share_floor: a locked
// read-modify-write, a locked read): the program may send one request more than that floor, a
// SET on NFS two, the lock and the unlock of the writer's turn that a reader passes there
// (store_lock.cpp; on NFS 3 they go to the lock manager, which these counters leave out). Each
// figure is the median of three runs, as a share's own background
// calls, or a delegation granted or not, may change one. Run it alone with
// --gtest_filter='*RequestMore*'.
TEST(Share, AGetOrASetSendsAtMostARequestMoreThanTheFloor) {
  for (const Share& share : SharesOrSkip()) {
    if (share.name == "smbnobrl") continue;  // the same export as smb
    SCOPED_TRACE(share.name);
    const std::string lock = share.smb ? "byte" : "flock";
    ShareFolder programFolder(share), floorFolder(share);
    for (ShareFolder* folder : {&programFolder, &floorFolder}) {
      ASSERT_TRUE(WriteWholeFile(folder->storeOnA, Seed));
    }
    for (const std::string verb : {"GET", "SET"}) {
      // The program's runs, then the floor's: the calls each made, in order of their number.
      std::vector<std::pair<long, std::string>> made[2];
      for (int run = 0; run < 3; ++run) {
        for (int subject = 0; subject < 2; ++subject) {
          const ShareFolder& folder = subject == 0 ? programFolder : floorFolder;
          // The line the GET changes, as a locked run on the same client left it.
          ASSERT_EQ(RunProgram({SHARE_FLOOR, "write", folder.storeOnB, "start", lock}, {}).code, 0);
          const Calls before = CallsSentOnceQuiet(share);
          ASSERT_FALSE(before.empty()) << "no counters for " << share.b;
          const std::vector<std::string> floor =
              verb == "GET"
                  ? std::vector<std::string>{SHARE_FLOOR, "write", folder.storeOnB, "", lock}
                  : std::vector<std::string>{SHARE_FLOOR, "read", folder.storeOnB, lock};
          const RunResult ran =
              subject == 0 ? RunProgram({TAVCLIP_PROGRAM, verb, folder.onB}, QuietEnvironment("/"),
                                        {.deadline = ScaledSeconds(30)})
                           : RunProgram(floor, {}, {.deadline = ScaledSeconds(30)});
          const Calls after = CallsSentOnceQuiet(share);
          made[subject].emplace_back(Total(after) - Total(before), CallsBetween(before, after));
          EXPECT_TRUE(ran.exited && ran.code == 0) << verb << ": " << ran.output;
          // Without a display GET stores an empty line: a run that wrote nothing would be cheap.
          EXPECT_EQ(ReadWholeFile(folder.storeOnA),
                    StoreRecord(verb == "GET" ? "" : "start") + "[Altres]\r\nfixa=1\r\n");
        }
      }
      for (auto& runs : made) std::sort(runs.begin(), runs.end());
      const auto& [program, programCalls] = made[0][1];
      const auto& [floor, floorCalls] = made[1][1];
      const long allowed = !share.smb && verb == "SET" ? 2 : 1;
      std::printf(
          "[ figures  ] %s: %s sent %ld requests (runs %ld %ld %ld:%s), its floor %ld (%ld %ld "
          "%ld:%s)\n",
          share.name.c_str(), verb.c_str(), program, made[0][0].first, program, made[0][2].first,
          programCalls.c_str(), floor, made[1][0].first, floor, made[1][2].first,
          floorCalls.c_str());
      EXPECT_LE(program, floor + allowed)
          << verb << " sent more than " << allowed << " request(s) past its floor";
    }
  }
}

}  // namespace
