// Stores written in place on a full disk: the runner's GET needs more room than the store has, the
// file system has a few pages left or none, and afterwards the store is exactly the old file or
// exactly the new one, and with no room at all exactly the old one. The disk is a small tmpfs
// that a child of the test mounts in a mount namespace of its own, so that no other process ever
// sees it and it goes with the child.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/processes.h"
#include "tests/support/program_copy.h"

namespace {

// tmpfs counts its room in pages.
const std::size_t Page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
// Room for the store, its growth and the filler.
constexpr std::size_t DiskPages = 16;
// The store's size: a whole number of pages, so that any growth needs a page more.
constexpr std::size_t StorePages = 2;

// A store of exactly StorePages pages: `head`, a long line `k=vvv…` ended by `lineEnd`, `tail`.
std::string PadStore(const std::string& head, const std::string& lineEnd, const std::string& tail) {
  const std::size_t fill = StorePages * Page - head.size() - 2 - lineEnd.size() - tail.size();
  return head + "k=" + std::string(fill, 'v') + lineEnd + tail;
}

struct GrowthCase {
  const char* name;
  std::string before;
  std::string after;  // as GET leaves it, without a display
};

// `bytes` with `text` put in at `at`.
std::string InsertedAt(std::string bytes, std::size_t at, const std::string& text) {
  bytes.insert(at, text);
  return bytes;
}

std::vector<GrowthCase> GrowthCases() {
  const std::string user = "[Usuari]\r\nNom=Anna\r\n";
  const std::string key = "Portaretalls=\r\n";
  const std::string userLast = PadStore("[Altres]\r\n", "\r\n", user);
  const std::string userFirst = PadStore(user + "[Altres]\r\n", "\r\n", "");
  // A line ended by LF alone, as a Unix editor leaves it: the write ends it with CRLF.
  const std::string keyLine = "[Usuari]\nPortaretalls=";
  const std::string unixLines = PadStore(keyLine + "\nNom=Anna\n[Altres]\n", "\n", "");
  return {
      {"the key added at the end", userLast, userLast + key},
      {"the key added in the middle", userFirst, InsertedAt(userFirst, user.size(), key)},
      {"the key's line grown in the middle by a CR", unixLines,
       InsertedAt(unixLines, keyLine.size(), "\r")},
  };
}

// Who writes whose store: only stores a runner may not replace are written in place.
struct Writer {
  const char* name;
  uid_t runner;
  uid_t owner;
  bool secondLink;
  unsigned refused = 0;  // calls the run goes without, as a share without them (RefuseCalls)
};

// A store with a second link is written only in a folder no one but its owner may write
// (store_links.h): TryGet makes the disk's folder so for that writer.
const std::vector<Writer> Writers = {
    {"another user's store, by Alice", Alice, Bob, false},
    {"root's store with a second link, by root", Root, Root, true},
    // Where nothing can be reserved (NFS, SMB), the store grows first and then is rewritten.
    {"another user's store, by Alice, without reservations", Alice, Bob, false, RefuseReserving},
};

// The writers this machine can run: calls are refused on x86-64 only.
std::vector<Writer> UsableWriters() {
  std::vector<Writer> usable;
  for (const Writer& w : Writers) {
    if (!w.refused || CanRefuseCalls()) usable.push_back(w);
  }
  return usable;
}

// The free pages left before the GET; none at all means the store may not change.
const std::vector<std::size_t> FreePages = {0, 1, 2};

void RemoveEverythingIn(const std::string& folder) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

// Fills the file system of `folder` with a file of root's until exactly `pages` pages are free.
bool FillLeaving(const std::string& folder, std::size_t pages) {
  const int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string chunk(Page, 'f');
  std::size_t size = 0;
  while (write(fd, chunk.data(), Page) == static_cast<ssize_t>(Page)) size += Page;
  const bool cut =
      size >= pages * Page && ftruncate(fd, static_cast<off_t>(size - pages * Page)) == 0;
  close(fd);
  struct statvfs disk;
  return cut && statvfs(folder.c_str(), &disk) == 0 &&
         static_cast<std::size_t>(disk.f_bavail) * disk.f_bsize == pages * Page;
}

// One GET on a store planted afresh on the disk mounted at `disk` (a folder of mode `mode`), with
// `free` pages left (or all the disk's room, for none given). What the store became: "old",
// "new", or what went wrong.
std::string TryGet(const std::string& disk, mode_t mode, const std::string& program,
                   const GrowthCase& c, const Writer& w, std::optional<std::size_t> free) {
  RemoveEverythingIn(disk);
  if (chmod(disk.c_str(), w.secondLink ? 0755 : mode) != 0) return "the folder could not be set";
  const std::string store = disk + "/TAVCLIP.INI";
  if (!WriteWholeFile(store, c.before) || chown(store.c_str(), w.owner, w.owner) != 0 ||
      chmod(store.c_str(), w.owner == Root ? 0644 : 0666) != 0) {
    return "the store could not be planted";
  }
  if (w.secondLink && (mkdir((disk + "/links").c_str(), 0755) != 0 ||
                       link(store.c_str(), (disk + "/links/second").c_str()) != 0)) {
    return "the second link could not be made";
  }
  if (free && !FillLeaving(disk, *free)) return "the disk could not be filled as planned";
  const std::set<std::string> planted = ListFolder(disk);
  const RunResult run =
      RunProgram(AsUser(w.runner, {program, "GET", disk}), QuietEnvironment(disk),
                 {.deadline = std::chrono::seconds(20), .start = {.refused = w.refused}});
  if (!run.exited || run.code != 0 || !run.output.empty()) {
    return "the run did not end quietly with 0: " + run.output;
  }
  if (ListFolder(disk) != planted) return "the run left the folder with other names";
  if (w.secondLink && StatusOf(store).st_ino != StatusOf(disk + "/links/second").st_ino) {
    return "the store lost its second link";
  }
  const std::optional<std::string> now = ReadWholeFile(store);
  if (now == c.before) return "old";
  if (now == c.after) return "new";
  return "neither file whole: " + std::to_string(now ? now->size() : 0) + " bytes";
}

// The whole run, in the child that owns the mount namespace: one line a GET, "<where>: <outcome>".
std::string RunOnFullDisks(const std::string& folder, const std::string& program) {
  std::ostringstream lines;
  for (const mode_t mode : {01777, 0777}) {
    const std::string disk = folder + (mode == 01777 ? "/sticky" : "/plain");
    std::ostringstream options;
    options << "size=" << DiskPages * Page << ",mode=" << std::oct << mode;
    if (mkdir(disk.c_str(), 0755) != 0 ||
        mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.str().c_str()) != 0) {
      return "no tmpfs could be mounted\n";
    }
    for (const GrowthCase& c : GrowthCases()) {
      for (const Writer& w : UsableWriters()) {
        const std::string where =
            std::string(mode == 01777 ? "sticky" : "plain") + " folder, " + c.name + ", " + w.name;
        for (const std::size_t free : FreePages) {
          lines << where << ", " << free
                << " pages free: " << TryGet(disk, mode, program, c, w, free) << "\n";
        }
        lines << where << ", room enough: " << TryGet(disk, mode, program, c, w, std::nullopt)
              << "\n";
      }
    }
    umount(disk.c_str());
  }
  return lines.str();
}

TEST(FullDisk, AStoreWrittenInPlaceIsOldOrNewAndOldWithoutRoom) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a small tmpfs and run as other users";
  const ProgramCopy program(TAVCLIP_PROGRAM);
  ASSERT_FALSE(program.path.empty());
  ScratchFolder folder;
  ASSERT_EQ(chmod(folder.path.c_str(), 0755), 0);

  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    const std::string report = EnterPrivateMounts() ? RunOnFullDisks(folder.path, program.path)
                                                    : std::string("no private mounts here\n");
    const bool written =
        write(pipeEnds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    _exit(written ? 0 : 1);
  }
  close(pipeEnds[1]);
  const RunResult run = CollectRun(child, pipeEnds[0], started, std::chrono::seconds(240));
  ASSERT_TRUE(run.exited && run.code == 0) << (run.overran ? "overran " : "") << run.output;
  if (run.output.rfind("no ", 0) == 0) GTEST_SKIP() << run.output;

  std::map<std::string, int> tally;
  std::istringstream lines(run.output);
  int runs = 0;
  for (std::string line; std::getline(lines, line); ++runs) {
    const std::string outcome = line.substr(line.rfind(": ") + 2);
    const bool noRoom = line.find(", 0 pages free: ") != std::string::npos;
    const bool roomEnough = line.find(", room enough: ") != std::string::npos;
    if (noRoom) {
      EXPECT_EQ(outcome, "old") << line;
    } else if (roomEnough) {
      // Shows that a GET does write here, so that the old stores above mean something.
      EXPECT_EQ(outcome, "new") << line;
    } else {
      EXPECT_TRUE(outcome == "old" || outcome == "new") << line;
    }
    ++tally[(noRoom ? "no room " : roomEnough ? "room enough " : "a page or two ") + outcome];
  }
  EXPECT_EQ(runs, 2 * static_cast<int>(GrowthCases().size() * UsableWriters().size() *
                                       (FreePages.size() + 1)));
  std::printf("[ figures  ] %d in-place GETs on a full tmpfs:", runs);
  for (const auto& [what, count] : tally) std::printf(" %d %s;", count, what.c_str());
  std::printf("\n");
}

}  // namespace
