// "GET" runs of the native program killed at random moments while they write a store that holds
// much else. Where the store is replaced, after each kill it is the old file or the new one, whole,
// and whatever a killed run left beside it is gone after the next run; both ways of making the new
// copy are run: unnamed until whole, and, where the file system has no unnamed files, named from
// the start. Where it is rewritten in place (a second link keeps it from being replaced), a kill
// may leave old and new bytes mixed from the changed line on, but never touches a line before it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "tests/support/processes.h"

namespace {

// Other content large enough that a run spends most of its time copying and syncing the file,
// where a kill hurts.
std::string MakeSharedContent(const char* section, int lines) {
  std::string content = std::string("[") + section + "]\r\n";
  for (int i = 0; i < lines; ++i) {
    content += "clau" + std::to_string(i) + " = valor compartit " + std::to_string(i * 7) + "\r\n";
  }
  return content;
}

struct StoreVersions {
  std::string old;
  std::string updated;
};

StoreVersions MakeStoreVersions(const std::string& before, const std::string& after, int round) {
  const std::string head = "[Usuari]\r\nNom=Anna\r\n";
  const std::string tail = "; end of the user's section\r\n";
  return {
      before + head + "Portaretalls=text of round " + std::to_string(round) + "\r\n" + tail + after,
      before + head + "Portaretalls=\r\n" + tail + after};
}

// Whether the process has a file open for writing in `folder` other than the store: the new copy
// of the store, while it is filled.
bool IsWritingBeside(pid_t pid, const std::string& folder) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(fds, ignored)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
    if (target.rfind(folder + "/", 0) != 0) continue;
    const std::string name = target.substr(folder.size() + 1);
    if (name != "TAVCLIP.INI") return true;
  }
  return false;
}

// Where the file system has no unnamed files, network shares among them, the store's new copy is
// a named file from the start.
pid_t StartGet(const std::string& folder, const std::vector<std::string>& environment,
               bool namedCopies) {
  return StartProgram({TAVCLIP_PROGRAM, "GET", folder}, environment,
                      {.refused = namedCopies ? RefuseUnnamedFiles : 0u});
}

struct CopyCase {
  const char* name;
  bool namedCopies;
  // A second hard link, in the folder the store's owner owns alone: the store is rewritten in
  // place, as on a network share.
  bool inPlace;
};

TEST(KilledGet, StoreIsOldOrNewAndNoTemporaryOutlivesTheNextRun) {
  const std::vector<CopyCase> cases = {
      {"new copies unnamed until whole", false, false},
      {"new copies named from the start", true, false},
      {"rewritten in place", false, true},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const std::string store = folder / "TAVCLIP.INI";
    const std::vector<std::string> environment = QuietEnvironment(folder.path);
    const std::string before = MakeSharedContent("Altres", 70000);
    // The last line has no line break, as a file saved by hand may end.
    const std::string after = MakeSharedContent("Mes", 70000) + "; last line";

    // One whole run, timed, to aim the first kill.
    WriteWholeFile(store, MakeStoreVersions(before, after, 0).old);
    // Written anew each round through the same file, so the link stays.
    if (c.inPlace) {
      ASSERT_EQ(link(store.c_str(), (folder / "second").c_str()), 0);
    }
    const std::set<std::string> beside = c.inPlace ? std::set<std::string>{"TAVCLIP.INI", "second"}
                                                   : std::set<std::string>{"TAVCLIP.INI"};
    const auto started = std::chrono::steady_clock::now();
    const pid_t first = StartGet(folder.path, environment, c.namedCopies);
    int status = 0;
    ASSERT_EQ(waitpid(first, &status, 0), first);
    const std::chrono::duration<double> runTime = std::chrono::steady_clock::now() - started;
    if (WIFEXITED(status) && WEXITSTATUS(status) == NoRefusedCalls) {
      GTEST_SKIP() << "cannot refuse unnamed files here";
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(ReadWholeFile(store) == MakeStoreVersions(before, after, 0).updated)
        << "a whole run did not update the store";

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    // The kills close in on the moment the store is replaced, wherever load puts it: later after
    // a kill that came before it, earlier after one that came after it or a run that ended first.
    double aim = runTime.count();
    int killedOld = 0, killedNew = 0, killedMixed = 0, finished = 0, leftovers = 0, midWrite = 0;
    // At least MinRounds kills, and more until one has landed before the replacement (without
    // one, nothing here showed that a kill at that moment leaves the old store), up to a bound
    // generous enough for any load.
    constexpr int MinRounds = 25, MaxRounds = 200;
    for (int round = 1; round <= MaxRounds && (round <= MinRounds || killedOld == 0); ++round) {
      SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
      const StoreVersions versions = MakeStoreVersions(before, after, round);
      WriteWholeFile(store, versions.old);

      const pid_t run = StartGet(folder.path, environment, c.namedCopies);
      ASSERT_GT(run, 0);
      std::uniform_real_distribution<double> moment(0.5 * aim, 1.2 * aim);
      std::this_thread::sleep_for(std::chrono::duration<double>(moment(random)));
      // Seen an instant before the kill, so only a sign that kills reach the writing itself.
      midWrite += IsWritingBeside(run, folder.path);
      kill(run, SIGKILL);
      ASSERT_EQ(waitpid(run, &status, 0), run);

      const std::optional<std::string> now = ReadWholeFile(store);
      ASSERT_TRUE(now.has_value()) << "the store is gone";
      const bool isOld = *now == versions.old;
      const bool isNew = *now == versions.updated;
      // Compared by hand: a failure must not print megabytes.
      const std::size_t changed = versions.old.find("Portaretalls=");
      EXPECT_TRUE(now->compare(0, changed, versions.old, 0, changed) == 0)
          << "a line before the changed one was touched";
      if (!c.inPlace) {
        EXPECT_TRUE(isOld || isNew)
            << "a store of " << now->size() << " bytes is neither file whole";
      }
      if (WIFSIGNALED(status)) {
        killedOld += isOld;
        killedNew += isNew;
        killedMixed += !isOld && !isNew;
        aim *= isOld ? 1.1 : 0.93;
      } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_TRUE(isNew) << "a run that ended by itself left the old store";
        ++finished;
        aim *= 0.85;
      }
      for (const std::string& name : ListFolder(folder.path)) {
        if (beside.count(name)) continue;
        ++leftovers;
        // An unnamed copy gets its name only when whole, so a kill leaves at most a whole copy.
        // A copy named from the start may be left half made; the next writer clears either.
        if (c.namedCopies) continue;
        const std::optional<std::string> left = ReadWholeFile(folder / name);
        EXPECT_TRUE(left && (*left == versions.old || *left == versions.updated))
            << "a partial file " << name << " beside the store";
      }
    }
    std::printf(
        "[ figures  ] %s: GET on a %zu-byte store %.3f s; %d kills left the old store, %d the "
        "new one, %d a mix after the changed line, %d runs ended first; %d kills came while a "
        "new copy was open; %d files seen beside the store after a kill (seed %u)\n",
        c.name, before.size() + after.size(), runTime.count(), killedOld, killedNew, killedMixed,
        finished, midWrite, leftovers, seed);
    EXPECT_GT(killedOld, 0) << "no kill landed before a run replaced the store";

    const RunResult last = RunProgram({TAVCLIP_PROGRAM, "GET", folder.path}, environment);
    EXPECT_TRUE(last.exited && last.code == 0 && last.output.empty()) << last.output;
    EXPECT_EQ(ListFolder(folder.path), beside);
    if (c.inPlace) {
      EXPECT_EQ(leftovers, 0) << "a rewrite in place made a file beside the store";
    }
  }
}

}  // namespace
