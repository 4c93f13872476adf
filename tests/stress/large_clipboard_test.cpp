// A clipboard of 64 MiB, four times what the program takes, offered by xclip on a private Xvfb:
// "GET" ends quietly with 0 and stores the line of the text's first 16 MiB, as the Windows program
// does, and xclip goes on serving the whole text. (Owners that never answer and the exact bytes
// of large transfers are checked by tests/x11.)

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/process_state.h"
#include "tests/support/processes.h"
#include "tests/support/store_record.h"

namespace {

constexpr std::size_t ClipboardBytes = 64u << 20;

bool IsInstalled(const char* program) { return access(program, X_OK) == 0; }

// Ends a process we started, by its id: politely, then for good. It need not be our child (the
// X server is started by a script and left to run).
void EndProcess(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 250 && IsRunning(pid); ++i) {
    waitpid(pid, nullptr, WNOHANG);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (IsRunning(pid)) kill(pid, SIGKILL);
  waitpid(pid, nullptr, WNOHANG);
}

// Starts Xvfb through the tests' one way of starting it; the display's name (":N"), or "" on
// failure.
std::string StartXvfb(const std::vector<std::string>& environment, pid_t& server) {
  const RunResult started = RunProgram({START_XVFB}, environment);
  const std::size_t space = started.output.find(' ');
  if (!started.exited || started.code != 0 || space == std::string::npos) return std::string();
  server = static_cast<pid_t>(std::stol(started.output.substr(space + 1)));
  return started.output.substr(0, space);
}

struct X11Session {
  pid_t server = -1;
  pid_t owner = -1;
  ~X11Session() {
    EndProcess(owner);
    EndProcess(server);
  }
};

TEST(LargeClipboard, SixtyFourMebibytesStoreTheLineOfTheirFirstSixteen) {
  if (!IsInstalled("/usr/bin/Xvfb") || !IsInstalled("/usr/bin/xclip")) {
    GTEST_SKIP() << "needs Xvfb and xclip";
  }
  ScratchFolder folder;
  X11Session session;
  std::vector<std::string> environment = QuietEnvironment(folder.path);
  const std::string display = StartXvfb(environment, session.server);
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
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
                               environment, {.inputFd = input});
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
  WriteWholeFile(store, StoreRecord("old"));
  const RunResult get = RunProgram({TAVCLIP_PROGRAM, "GET", folder.path}, environment,
                                   {.deadline = std::chrono::seconds(60)});
  EXPECT_TRUE(get.exited) << (get.overran ? "killed at its deadline" : "ended by a signal");
  EXPECT_EQ(get.code, 0);
  EXPECT_EQ(get.output, "");
  // The lines run together once their CRLFs are removed.
  EXPECT_EQ(ReadWholeFile(store), StoreRecord(std::string(1170, 'w')));
  // The rest was let go, not broken off: the owner still serves the whole text.
  const RunResult paste = RunProgram({"/usr/bin/xclip", "-selection", "clipboard", "-o"},
                                     environment, {.deadline = std::chrono::seconds(60)});
  EXPECT_TRUE(paste.exited && paste.code == 0);
  EXPECT_TRUE(paste.output == ReadWholeFile(text))
      << "a paste after GET gave " << paste.output.size() << " bytes";
  std::printf(
      "[ figures  ] GET with a %zu-byte clipboard: %.2f s, peak %ld KiB (with no owner: "
      "%.2f s, peak %ld KiB)\n",
      ClipboardBytes, get.seconds, get.peakKilobytes, empty.seconds, empty.peakKilobytes);
}

}  // namespace
