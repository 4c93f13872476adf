// A writer killed at any moment of a large write leaves the store whole.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "platform/services.h"
#include "tests/support/files.h"

namespace {

// Large enough that a write takes a while to fill and flush, small enough to keep the test quick.
constexpr std::size_t LargeValue = 16u << 20;

TEST(ProfileCrash, KilledWriterLeavesOldOrNewFileWhole) {
  ScratchFolder folder;
  const std::string path = folder / "TAVCLIP.INI";
  const std::string first(LargeValue, 'a');
  const std::string second(LargeValue, 'b');
  const std::string withFirst = "[s]\r\nk=" + first + "\r\n";
  const std::string withSecond = "[s]\r\nk=" + second + "\r\n";

  // One write, timed, to aim the kills inside the child's writes.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(WritePrivateProfileStringA("s", "k", first.c_str(), path.c_str()));
  const auto oneWrite = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long long> moment(0, 2 * oneWrite.count());

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      for (;;) {
        WritePrivateProfileStringA("s", "k", second.c_str(), path.c_str());
        WritePrivateProfileStringA("s", "k", first.c_str(), path.c_str());
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ASSERT_EQ(kill(writer, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::optional<std::string> after = ReadWholeFile(path);
    ASSERT_TRUE(after.has_value());
    // Compared by hand: a failure must not print 50 MB.
    EXPECT_TRUE(*after == withFirst || *after == withSecond)
        << "store of " << after->size() << " bytes is neither file whole";

    // The temporary file has no name while it is filled, so a kill then leaves nothing. A kill
    // in the instant between naming it and renaming it leaves a whole copy, which the next
    // write clears.
    for (const std::string& name : ListFolder(folder.path)) {
      if (name == "TAVCLIP.INI") continue;
      const std::optional<std::string> left = ReadWholeFile(folder / name);
      EXPECT_TRUE(left && (*left == withFirst || *left == withSecond))
          << "partial temporary file " << name;
    }
    ASSERT_TRUE(WritePrivateProfileStringA("s", "k", first.c_str(), path.c_str()));
    EXPECT_EQ(ListFolder(folder.path), std::set<std::string>{"TAVCLIP.INI"});
  }
}

}  // namespace
