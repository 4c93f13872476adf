// Another program sharing the store's file through the profile services, for the concurrency
// test.
//
//   store_writer write PATH SECTION KEY COUNT
//       writes KEY = 0, 1, ... COUNT-1 in SECTION; ends with 0 when every write succeeded
//   store_writer read PATH SECTION KEY VALUE MILLISECONDS
//       reads KEY in SECTION again and again for that long; ends with 0 when every read gave VALUE
//
// Failures are counted on standard output, so that the test can say what went wrong; a reader
// also says how many reads it made.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/services.h"

namespace {

int WriteKeyRepeatedly(const char* path, const char* section, const char* key, int count) {
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    if (!WritePrivateProfileStringA(section, key, std::to_string(i).c_str(), path)) ++failed;
  }
  if (failed) std::printf("%d of %d writes of %s failed\n", failed, count, key);
  return failed ? 1 : 0;
}

int ReadKeyRepeatedly(const char* path, const char* section, const char* key, const char* value,
                      int milliseconds) {
  int wrong = 0;
  int count = 0;
  char buffer[2000];
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (; std::chrono::steady_clock::now() < end; ++count) {
    GetPrivateProfileStringA(section, key, nullptr, buffer, sizeof buffer, path);
    if (std::strcmp(buffer, value) != 0) {
      if (!wrong) std::printf("read %s as \"%s\"\n", key, buffer);
      ++wrong;
    }
  }
  std::printf("%d reads\n", count);
  if (wrong) std::printf("%d of %d reads of %s were wrong\n", wrong, count, key);
  return wrong ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "write") == 0) {
    return WriteKeyRepeatedly(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  }
  if (argc == 7 && std::strcmp(argv[1], "read") == 0) {
    return ReadKeyRepeatedly(argv[2], argv[3], argv[4], argv[5], std::atoi(argv[6]));
  }
  std::fprintf(stderr,
               "usage: store_writer write PATH SECTION KEY COUNT | read PATH SECTION KEY VALUE "
               "MILLISECONDS\n");
  return 2;
}
