// Another program sharing the store's file through the profile services, for the concurrency and
// shared-folder tests.
//
//   store_writer write PATH SECTION KEY COUNT
//       writes KEY = 0, 1, ... COUNT-1 in SECTION; ends with 0 when every write succeeded, and
//       says last the value of the last write that did ("last N")
//   store_writer alternate PATH SECTION KEY COUNT VALUE1 VALUE2
//       writes KEY = VALUE1, VALUE2, VALUE1, ... COUNT times in SECTION, reading each back; ends
//       with 0 when every write succeeded and read back as written
//   store_writer read PATH SECTION KEY VALUE MILLISECONDS [VALUE...]
//       reads KEY in SECTION once, then again and again for that long or until its standard
//       input, when a pipe, is closed; ends with 0 when every read gave one of the VALUEs (a
//       missing store, section or key reads as empty)
//   store_writer hold PATH read|write
//       takes the store's lock as a reader or a writer takes it, says "held", and keeps it until
//       its standard input is closed; ends with 1 when it could not take it within the bound
//
// Failures are counted on standard output, so that the test can say what went wrong; a reader's
// output starts with how many reads it made, a writer's with how many writes.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/store/store_lock.h"
#include "platform/services.h"

namespace {

// Room for the longest value a test stores, and for a torn one to show as longer.
constexpr DWORD ValueRoom = 1 << 16;

std::string ReadValue(const char* path, const char* section, const char* key) {
  std::vector<char> buffer(ValueRoom);
  GetPrivateProfileStringA(section, key, nullptr, buffer.data(), ValueRoom, path);
  return buffer.data();
}

int WriteKeyRepeatedly(const char* path, const char* section, const char* key, int count) {
  int failed = 0;
  int last = -1;
  for (int i = 0; i < count; ++i) {
    if (WritePrivateProfileStringA(section, key, std::to_string(i).c_str(), path)) {
      last = i;
    } else {
      ++failed;
    }
  }
  if (failed) std::printf("%d of %d writes of %s failed\n", failed, count, key);
  if (last >= 0) std::printf("last %d\n", last);
  return failed ? 1 : 0;
}

int WriteAlternately(const char* path, const char* section, const char* key, int count,
                     const char* first, const char* second) {
  int failed = 0, lost = 0;
  for (int i = 0; i < count; ++i) {
    const char* value = i % 2 ? second : first;
    if (!WritePrivateProfileStringA(section, key, value, path)) {
      ++failed;
    } else if (ReadValue(path, section, key) != value) {
      // No one else writes this key: a write that does not read back was lost.
      ++lost;
    }
  }
  std::printf("%d writes\n", count);
  if (failed) std::printf("%d of %d writes of %s failed\n", failed, count, key);
  if (lost) std::printf("%d of %d writes of %s did not read back\n", lost, count, key);
  return failed || lost ? 1 : 0;
}

// Whether the standard input is a pipe whose writer has closed it: the test's word to stop.
bool ToldToStop(bool inputIsPipe) {
  pollfd input = {0, POLLIN, 0};
  return inputIsPipe && poll(&input, 1, 0) > 0 && (input.revents & (POLLIN | POLLHUP));
}

int ReadKeyRepeatedly(const char* path, const char* section, const char* key,
                      const std::vector<std::string>& values, int milliseconds) {
  struct stat input;
  const bool inputIsPipe = fstat(0, &input) == 0 && S_ISFIFO(input.st_mode);
  int wrong = 0;
  int count = 0;
  std::string firstWrong;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  do {
    const std::string read = ReadValue(path, section, key);
    if (std::find(values.begin(), values.end(), read) == values.end()) {
      if (!wrong) firstWrong = read;
      ++wrong;
    }
    ++count;
  } while (std::chrono::steady_clock::now() < end && !ToldToStop(inputIsPipe));
  std::printf("%d reads\n", count);
  if (wrong) {
    std::printf("%d of %d reads of %s were wrong, the first \"%.200s\"%s (%zu bytes)\n", wrong,
                count, key, firstWrong.c_str(), firstWrong.size() > 200 ? "..." : "",
                firstWrong.size());
  }
  return wrong ? 1 : 0;
}

// The lock a run of the program holds while it reads or writes the store, held by hand.
int HoldLock(const char* path, bool writer) {
  const int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::printf("cannot open %s\n", path);
    return 1;
  }
  const Deadline deadline = DeadlineAfter(StoreWaitMilliseconds);
  const FileSystemKind kind = FileSystemOf(fd);
  const StoreLock lock =
      writer ? LockStoreForWriting(fd, kind, deadline) : LockStoreForReading(fd, kind, deadline);
  if (lock != StoreLock::Held) {
    std::printf("%s\n", lock == StoreLock::Busy ? "busy" : "no locks here");
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "write") == 0) {
    return WriteKeyRepeatedly(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  }
  if (argc == 8 && std::strcmp(argv[1], "alternate") == 0) {
    return WriteAlternately(argv[2], argv[3], argv[4], std::atoi(argv[5]), argv[6], argv[7]);
  }
  if (argc >= 7 && std::strcmp(argv[1], "read") == 0) {
    std::vector<std::string> values = {argv[5]};
    values.insert(values.end(), argv + 7, argv + argc);
    return ReadKeyRepeatedly(argv[2], argv[3], argv[4], values, std::atoi(argv[6]));
  }
  if (argc == 4 && std::strcmp(argv[1], "hold") == 0) {
    return HoldLock(argv[2], std::strcmp(argv[3], "write") == 0);
  }
  std::fprintf(stderr,
               "usage: store_writer write PATH SECTION KEY COUNT\n"
               "       store_writer alternate PATH SECTION KEY COUNT VALUE1 VALUE2\n"
               "       store_writer read PATH SECTION KEY VALUE MILLISECONDS [VALUE...]\n"
               "       store_writer hold PATH read|write\n");
  return 2;
}
