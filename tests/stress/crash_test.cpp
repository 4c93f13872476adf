// "GET" runs of the native program killed at random moments while they replace a store that
// holds much else: after each, the store is the old file or the new one, whole, and whatever a
// killed run left beside it is gone after the next run.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "tests/stress/processes.h"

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

// Whether the process has a file open for writing in `folder` other than the store and its lock:
// the new copy of the store, while it is filled.
bool IsWritingBeside(pid_t pid, const std::string& folder) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(fds, ignored)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
    if (target.rfind(folder + "/", 0) != 0) continue;
    const std::string name = target.substr(folder.size() + 1);
    if (name != "TAVCLIP.INI" && name != ".TAVCLIP.INI.lock") return true;
  }
  return false;
}

TEST(KilledGet, StoreIsOldOrNewAndNoTemporaryOutlivesTheNextRun) {
  ScratchFolder folder;
  const std::string store = folder / "TAVCLIP.INI";
  const std::vector<std::string> environment = QuietEnvironment(folder.path);
  const std::string before = MakeSharedContent("Altres", 70000);
  // The last line has no line break, as a file saved by hand may end.
  const std::string after = MakeSharedContent("Mes", 70000) + "; last line";

  // One whole run, timed, to aim the first kill.
  WriteWholeFile(store, MakeStoreVersions(before, after, 0).old);
  const RunResult whole = RunProgram({TAVCLIP_PROGRAM, "GET", folder.path}, environment);
  ASSERT_TRUE(whole.exited && whole.code == 0) << whole.output;
  ASSERT_TRUE(ReadWholeFile(store) == MakeStoreVersions(before, after, 0).updated)
      << "a whole run did not update the store";
  const auto runTime = std::chrono::duration<double>(whole.seconds);

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  // The kills close in on the moment the store is replaced, wherever load puts it: later after a
  // kill that came before it, earlier after one that came after it or a run that ended first.
  double aim = runTime.count();
  int killedOld = 0, killedNew = 0, finished = 0, leftovers = 0, midWrite = 0;
  constexpr int Rounds = 30;
  for (int round = 1; round <= Rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    const StoreVersions versions = MakeStoreVersions(before, after, round);
    WriteWholeFile(store, versions.old);

    const pid_t run = StartProgram({TAVCLIP_PROGRAM, "GET", folder.path}, environment);
    ASSERT_GT(run, 0);
    std::uniform_real_distribution<double> moment(0.5 * aim, 1.2 * aim);
    std::this_thread::sleep_for(std::chrono::duration<double>(moment(random)));
    // Seen an instant before the kill, so only a sign that kills reach the writing itself.
    midWrite += IsWritingBeside(run, folder.path);
    kill(run, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);

    const std::optional<std::string> now = ReadWholeFile(store);
    ASSERT_TRUE(now.has_value()) << "the store is gone";
    const bool isOld = *now == versions.old;
    const bool isNew = *now == versions.updated;
    // Compared by hand: a failure must not print megabytes.
    EXPECT_TRUE(isOld || isNew) << "a store of " << now->size() << " bytes is neither file whole";
    if (WIFSIGNALED(status)) {
      killedOld += isOld;
      killedNew += isNew;
      aim *= isOld ? 1.1 : 0.93;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_TRUE(isNew) << "a run that ended by itself left the old store";
      ++finished;
      aim *= 0.85;
    }
    // A run killed between naming its copy and renaming it leaves the copy, whole; the next
    // writer clears it.
    for (const std::string& name : ListFolder(folder.path)) {
      if (name == "TAVCLIP.INI" || name == ".TAVCLIP.INI.lock") continue;
      ++leftovers;
      const std::optional<std::string> left = ReadWholeFile(folder / name);
      EXPECT_TRUE(left && (*left == versions.old || *left == versions.updated))
          << "a partial file " << name << " beside the store";
    }
  }
  std::printf(
      "[ figures  ] GET on a %zu-byte store %.3f s; %d kills left the old store, %d the new "
      "one, %d runs ended first; %d kills came while a new copy was open; %d files left "
      "beside the store (seed %u)\n",
      before.size() + after.size(), runTime.count(), killedOld, killedNew, finished, midWrite,
      leftovers, seed);
  EXPECT_GT(killedOld, 0) << "no kill landed before a run replaced the store";

  const RunResult last = RunProgram({TAVCLIP_PROGRAM, "GET", folder.path}, environment);
  EXPECT_TRUE(last.exited && last.code == 0 && last.output.empty()) << last.output;
  EXPECT_EQ(ListFolder(folder.path), (std::set<std::string>{"TAVCLIP.INI", ".TAVCLIP.INI.lock"}));
}

}  // namespace
