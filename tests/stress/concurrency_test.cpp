// Many runs of the native program and other programs writing and reading the same store file,
// all at once: no change is lost, the file stays well formed, readers never see it half made,
// and nothing waits for ever.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/processes.h"

namespace {

constexpr int WritesPerWriter = 60;
constexpr int ReadMilliseconds = 3000;
constexpr int RunsPerRunner = 16;
constexpr auto Deadline = std::chrono::seconds(120);

struct Started {
  pid_t pid;
  std::string name;
  std::string log;  // where its output goes
};

// A process of this test that runs the program again and again, alternating "GET" and "SET",
// each run checked to end quietly with 0. It ends with the number of runs that did not.
pid_t StartRunner(const std::string& folder, const std::vector<std::string>& environment,
                  int first) {
  const pid_t child = fork();
  if (child != 0) return child;
  int bad = 0;
  for (int run = 0; run < RunsPerRunner; ++run) {
    const char* verb = (run + first) % 2 ? "SET" : "GET";
    const RunResult result = RunProgram({TAVCLIP_PROGRAM, verb, folder}, environment);
    if (!result.exited || result.code != 0 || !result.output.empty()) ++bad;
  }
  _exit(bad);
}

// The store as it must end whoever came first: the program leaves its key empty, each writer
// leaves its last value, and the new keys of a section follow its old ones.
std::vector<std::string> ExpectedStores() {
  std::vector<std::string> stores;
  for (const char* usuariKeys : {"w0=59\r\nw1=59\r\n", "w1=59\r\nw0=59\r\n"}) {
    stores.push_back(std::string("; shared with others\r\n[Altres]\r\nfixa=1\r\nw2=59\r\n") +
                     "[Usuari]\r\nPortaretalls=\r\nNom=Anna\r\n" + usuariKeys +
                     "; end of the user's section\r\n[Nova]\r\nw3=59\r\n");
  }
  return stores;
}

TEST(SharedStore, RunsAndOtherWritersAtOnceLoseNothing) {
  ScratchFolder folder;
  const std::string store = folder / "TAVCLIP.INI";
  WriteWholeFile(store,
                 "; shared with others\r\n[Altres]\r\nfixa=1\r\n[Usuari]\r\nPortaretalls=start\r\n"
                 "Nom=Anna\r\n; end of the user's section\r\n");
  const std::vector<std::string> environment = QuietEnvironment(folder.path);
  ScratchFolder logs;

  const auto started = std::chrono::steady_clock::now();
  std::vector<Started> processes;
  auto startHelper = [&](const std::string& name, const std::vector<std::string>& arguments) {
    const std::string log = logs / name;
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::string> argv = {STORE_WRITER};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    processes.push_back({StartProgram(argv, environment, fd), name, log});
    close(fd);
  };
  const std::string count = std::to_string(WritesPerWriter);
  startHelper("writer 0", {"write", store, "Usuari", "w0", count});
  startHelper("writer 1", {"write", store, "usuari", "w1", count});
  startHelper("writer 2", {"write", store, "Altres", "w2", count});
  startHelper("writer 3", {"write", store, "Nova", "w3", count});
  // The readers go on for about as long as the rest, so that they read while others write.
  const std::string reads = std::to_string(ReadMilliseconds);
  startHelper("reader 0", {"read", store, "Altres", "fixa", "1", reads});
  startHelper("reader 1", {"read", store, "Usuari", "Nom", "Anna", reads});
  for (int runner = 0; runner < 3; ++runner) {
    processes.push_back({StartRunner(folder.path, environment, runner),
                         "runner " + std::to_string(runner), std::string()});
  }

  // Every process must end by itself before the deadline; one that does not is killed by its id.
  std::vector<int> statuses(processes.size(), -1);
  std::size_t running = processes.size();
  while (running > 0) {
    for (std::size_t i = 0; i < processes.size(); ++i) {
      if (statuses[i] != -1) continue;
      int status = 0;
      if (waitpid(processes[i].pid, &status, WNOHANG) == processes[i].pid) {
        statuses[i] = status;
        --running;
      }
    }
    if (running > 0 && std::chrono::steady_clock::now() - started > Deadline) {
      for (std::size_t i = 0; i < processes.size(); ++i) {
        if (statuses[i] != -1) continue;
        ADD_FAILURE() << processes[i].name << " still runs at the deadline";
        kill(processes[i].pid, SIGKILL);
        waitpid(processes[i].pid, &statuses[i], 0);
        --running;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  int readsMade = 0;
  for (std::size_t i = 0; i < processes.size(); ++i) {
    const std::string output = processes[i].log.empty() ? "" : *ReadWholeFile(processes[i].log);
    EXPECT_TRUE(WIFEXITED(statuses[i]) && WEXITSTATUS(statuses[i]) == 0)
        << processes[i].name << " failed: " << output;
    readsMade += std::atoi(output.c_str());
  }
  const std::optional<std::string> after = ReadWholeFile(store);
  ASSERT_TRUE(after.has_value());
  const std::vector<std::string> expected = ExpectedStores();
  EXPECT_TRUE(*after == expected[0] || *after == expected[1]) << *after;
  EXPECT_EQ(ListFolder(folder.path), (std::set<std::string>{"TAVCLIP.INI"}));
  std::printf("[ figures  ] %d writes, %d reads and %d runs of the program at once: %.2f s\n",
              4 * WritesPerWriter, readsMade, 3 * RunsPerRunner, seconds);
}

}  // namespace
