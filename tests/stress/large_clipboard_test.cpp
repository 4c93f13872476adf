// A clipboard of 64 MiB, four times what the program takes, offered by xclip on a private Xvfb:
// "GET" ends quietly with 0, soon, without taking the text into memory, and stores an empty value
// as for a clipboard with no text. (Owners that never answer and 16 MiB transfers are run by
// tests/x11.)

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/processes.h"

namespace {

constexpr std::size_t ClipboardBytes = 64u << 20;

bool IsInstalled(const char* program) { return access(program, X_OK) == 0; }

// Ends a process we started, by its id: politely, then for good.
void EndProcess(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Starts Xvfb on a free display it picks itself; the display's name (":N"), or "" on failure.
std::string StartXvfb(pid_t& server) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return std::string();
  server = fork();
  if (server == 0) {
    dup2(pipeEnds[1], 3);
    const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
    dup2(nothing, 0);
    dup2(nothing, 1);
    dup2(nothing, 2);
    execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeEnds[1]);
  std::string number;
  pollfd ready = {pipeEnds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline && poll(&ready, 1, 100) >= 0) {
    char c;
    if (!(ready.revents & (POLLIN | POLLHUP))) continue;
    if (read(pipeEnds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(pipeEnds[0]);
  return number.empty() ? std::string() : ":" + number;
}

struct X11Session {
  pid_t server = -1;
  pid_t owner = -1;
  ~X11Session() {
    EndProcess(owner);
    EndProcess(server);
  }
};

TEST(LargeClipboard, SixtyFourMebibytesStoreAnEmptyValueQuickly) {
  if (!IsInstalled("/usr/bin/Xvfb") || !IsInstalled("/usr/bin/xclip")) {
    GTEST_SKIP() << "needs Xvfb and xclip";
  }
  ScratchFolder folder;
  X11Session session;
  const std::string display = StartXvfb(session.server);
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  std::vector<std::string> environment = QuietEnvironment(folder.path);
  environment.push_back("DISPLAY=" + display);

  // A run with nobody owning the clipboard, for scale.
  const RunResult empty = RunProgram({TAVCLIP_PROGRAM, "GET", folder.path}, environment);
  EXPECT_TRUE(empty.exited && empty.code == 0 && empty.output.empty()) << empty.output;

  // Lines of text, so that a reader that took it all would have plenty to clean and store.
  const std::string text = folder / "large.txt";
  {
    std::ofstream out(text, std::ios::binary);
    const std::string line = std::string(78, 'w') + "\r\n";
    for (std::size_t written = 0; written < ClipboardBytes; written += line.size()) out << line;
  }
  const int input = open(text.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(input, 0);
  // -quiet keeps xclip in the foreground, where its id is ours to end it by.
  session.owner = StartProgram({"/usr/bin/xclip", "-selection", "clipboard", "-i", "-quiet"},
                               environment, -1, input);
  close(input);
  bool owned = false;
  for (int attempt = 0; attempt < 100 && !owned; ++attempt) {
    const RunResult probe = RunProgram(
        {"/usr/bin/xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"}, environment);
    owned = probe.exited && probe.code == 0 && probe.output.find("STRING") != std::string::npos;
    if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(owned) << "xclip did not take the clipboard";

  const std::string store = folder / "TAVCLIP.INI";
  WriteWholeFile(store, "[Usuari]\r\nPortaretalls=old\r\n");
  const RunResult get =
      RunProgram({TAVCLIP_PROGRAM, "GET", folder.path}, environment, std::chrono::seconds(60));
  EXPECT_TRUE(get.exited) << (get.overran ? "killed at its deadline" : "ended by a signal");
  EXPECT_EQ(get.code, 0);
  EXPECT_EQ(get.output, "");
  EXPECT_EQ(ReadWholeFile(store), "[Usuari]\r\nPortaretalls=\r\n");
  std::printf(
      "[ figures  ] GET with a %zu-byte clipboard: %.2f s, peak %ld KiB (with no owner: "
      "%.2f s, peak %ld KiB)\n",
      ClipboardBytes, get.seconds, get.peakKilobytes, empty.seconds, empty.peakKilobytes);
}

}  // namespace
