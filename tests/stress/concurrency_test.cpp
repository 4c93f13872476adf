// Many runs of the native program and other programs writing and reading the same store file,
// all at once: no change is lost, the file stays well formed, readers never see it half made,
// not even while a large store is rewritten in place, and nothing waits for ever.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/processes.h"
#include "tests/support/store_record.h"

namespace {

constexpr int WritesPerWriter = 60;
constexpr int ReadMilliseconds = 3000;
constexpr int RunsPerRunner = 16;
constexpr auto Deadline = std::chrono::seconds(120);

// Waits for every process from `first` on to end by itself before the deadline; one that does not
// is killed by its id and fails the test.
void WaitForAll(std::vector<LoggedProcess>& processes, std::size_t first,
                std::chrono::steady_clock::time_point deadline) {
  std::size_t running = 0;
  for (std::size_t i = first; i < processes.size(); ++i) running += processes[i].status == -1;
  while (running > 0) {
    for (std::size_t i = first; i < processes.size(); ++i) {
      if (processes[i].status != -1) continue;
      int status = 0;
      if (waitpid(processes[i].pid, &status, WNOHANG) == processes[i].pid) {
        processes[i].status = status;
        --running;
      }
    }
    if (running > 0 && std::chrono::steady_clock::now() > deadline) {
      for (std::size_t i = first; i < processes.size(); ++i) {
        if (processes[i].status != -1) continue;
        ADD_FAILURE() << processes[i].name << " still runs at the deadline";
        kill(processes[i].pid, SIGKILL);
        waitpid(processes[i].pid, &processes[i].status, 0);
        --running;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Each process's output, after checking that it ended with 0.
std::vector<std::string> ExpectAllSucceeded(const std::vector<LoggedProcess>& processes) {
  std::vector<std::string> outputs;
  for (const LoggedProcess& process : processes) {
    const std::string output = process.log.empty() ? "" : *ReadWholeFile(process.log);
    EXPECT_TRUE(WIFEXITED(process.status) && WEXITSTATUS(process.status) == 0)
        << process.name << " failed: " << output;
    outputs.push_back(output);
  }
  return outputs;
}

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
  std::vector<LoggedProcess> processes;
  auto startHelper = [&](const std::string& name, const std::vector<std::string>& arguments) {
    processes.push_back(StartLogged(logs, name, STORE_WRITER, arguments, environment));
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

  WaitForAll(processes, 0, started + Deadline);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  int readsMade = 0;
  for (const std::string& output : ExpectAllSucceeded(processes)) {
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

// A store of some 40 MB whose record comes first, so that every write moves all the rest, and
// with a second hard link, so that every write goes through the same file in place. One writer
// changes the record between two lengths while readers read it, and the key at the very end,
// again and again: each read gives a value that was stored, and each write lands.
TEST(SharedStore, ReadersOfAStoreRewrittenInPlaceSeeOnlyStoredValues) {
  constexpr int Writes = 20;
  constexpr int Readers = 2;
  constexpr auto ReadBound = std::chrono::seconds(100);
  constexpr auto LargeDeadline = std::chrono::seconds(150);
  const std::string shorter(700, 'A');
  const std::string longer(1100, 'B');
  std::string content = StoreRecord("") + "[Gran]\r\n";
  for (int line = 0; content.size() < 40u * 1000 * 1000; ++line) {
    content +=
        "clau" + std::to_string(line) + " = valor compartit " + std::to_string(line) + "\r\n";
  }
  content += "[Darrera]\r\nclau=al final\r\n";

  ScratchFolder folder;
  ScratchFolder elsewhere;
  ScratchFolder logs;
  const std::string store = folder / "TAVCLIP.INI";
  ASSERT_TRUE(WriteWholeFile(store, content));
  ASSERT_EQ(link(store.c_str(), (elsewhere / "second").c_str()), 0);
  const std::vector<std::string> environment = QuietEnvironment(folder.path);

  // The readers stop once their standard input, this pipe, is closed after the writer ended.
  int stop[2];
  ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
  const auto started = std::chrono::steady_clock::now();
  std::vector<LoggedProcess> processes;
  const std::string readFor =
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(ReadBound).count());
  for (int reader = 0; reader < Readers; ++reader) {
    processes.push_back(
        StartLogged(logs, "reader " + std::to_string(reader), STORE_WRITER,
                    {"read", store, "Usuari", "Portaretalls", "", readFor, shorter, longer},
                    environment, stop[0]));
  }
  processes.push_back(StartLogged(logs, "end reader", STORE_WRITER,
                                  {"read", store, "Darrera", "clau", "al final", readFor},
                                  environment, stop[0]));
  close(stop[0]);
  const std::size_t writer = processes.size();
  processes.push_back(StartLogged(
      logs, "writer", STORE_WRITER,
      {"alternate", store, "Usuari", "Portaretalls", std::to_string(Writes), shorter, longer},
      environment));
  WaitForAll(processes, writer, started + LargeDeadline);
  const double writing =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  close(stop[1]);
  WaitForAll(processes, 0, started + LargeDeadline);

  const std::vector<std::string> outputs = ExpectAllSucceeded(processes);
  int reads = 0;
  for (std::size_t i = 0; i < writer; ++i) reads += std::atoi(outputs[i].c_str());
  const std::optional<std::string> after = ReadWholeFile(store);
  ASSERT_TRUE(after.has_value());
  const std::string expected =
      StoreRecord(Writes % 2 ? shorter : longer) + content.substr(content.find("[Gran]"));
  EXPECT_TRUE(*after == expected) << "the store of " << after->size()
                                  << " bytes is not the last write's";
  EXPECT_EQ(StatusOf(store).st_ino, StatusOf(elsewhere / "second").st_ino);
  EXPECT_EQ(ListFolder(folder.path), std::set<std::string>{"TAVCLIP.INI"});
  std::printf(
      "[ figures  ] %d in-place writes of a %zu-byte store in %.2f s, while %d readers made "
      "%d reads\n",
      Writes, content.size(), writing, Readers + 1, reads);
}

// Readers that keep coming, each starting before the last has ended, always hold the store's
// shared lock among them. A GET must still get its turn within the store's wait (3 s), and not
// give up and leave the store as it was: readers that come after it wait behind it.
TEST(SharedStore, ReadersOneAfterAnotherDoNotKeepAGetOut) {
  constexpr int Readers = 4;
  constexpr auto ReadBound = std::chrono::seconds(30);
  std::string rest = "[Gran]\r\n";
  for (int line = 0; rest.size() < 2u * 1000 * 1000; ++line) {
    rest += "clau" + std::to_string(line) + " = valor compartit\r\n";
  }
  ScratchFolder folder;
  ScratchFolder logs;
  const std::string store = folder / "TAVCLIP.INI";
  ASSERT_TRUE(WriteWholeFile(store, StoreRecord("abans") + rest));
  // Without a display the GET stores an empty line.
  const std::vector<std::string> environment = QuietEnvironment(folder.path);

  int stop[2];
  ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
  std::vector<LoggedProcess> processes;
  const std::string readFor =
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(ReadBound).count());
  for (int reader = 0; reader < Readers; ++reader) {
    processes.push_back(StartLogged(logs, "reader " + std::to_string(reader), STORE_WRITER,
                                    {"read", store, "Usuari", "Portaretalls", "abans", readFor, ""},
                                    environment, stop[0]));
  }
  close(stop[0]);
  // Every reader under way before the GET starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const RunResult get = RunProgram({TAVCLIP_PROGRAM, "GET", folder.path}, environment);
  close(stop[1]);
  WaitForAll(processes, 0, std::chrono::steady_clock::now() + ReadBound);

  const std::vector<std::string> outputs = ExpectAllSucceeded(processes);
  int reads = 0;
  for (const std::string& output : outputs) reads += std::atoi(output.c_str());
  EXPECT_TRUE(get.exited && get.code == 0) << get.output;
  const std::optional<std::string> after = ReadWholeFile(store);
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(*after == StoreRecord("") + rest)
      << "the GET left the store as it was: "
      << after->substr(0, std::min<std::size_t>(after->size(), 40));
  std::printf("[ figures  ] a GET among %d readers (%d reads) took %.2f s\n", Readers, reads,
              get.seconds);
}

}  // namespace
