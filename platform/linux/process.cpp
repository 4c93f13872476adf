// The command line and the environment of a native process, shaped as Windows hands them over.
// Both come from sources every C library offers: the kernel's copy of the arguments in
// /proc/self/cmdline, and `environ` as it stands before main.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "platform/services.h"

extern char** environ;

namespace {

// The arguments the process was started with, each as the kernel ends it: with a NUL. Empty when
// /proc is not mounted, which leaves the command line a bare empty program name.
std::vector<std::string> ReadStartArguments() {
  std::vector<std::string> arguments;
  const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return arguments;
  std::string bytes;
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0) {
      bytes.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(fd);
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = bytes.find('\0', at);
    if (end == std::string::npos) end = bytes.size();
    arguments.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  return arguments;
}

// Unquoted, a name would end at its first byte up to 0x20, and a tab or other control byte there
// would open the tail and hide the verb; one that begins with a quote would run to the next quote.
// An empty one stands as "", so that the line always starts with a name.
bool NeedsQuotes(const std::string& name) {
  return name.empty() || name[0] == '"' || std::any_of(name.begin(), name.end(), [](char c) {
           return static_cast<unsigned char>(c) <= 0x20;
         });
}

// Inside the quotes a quote of the name's own would end it early, so those are left out: only
// where the name ends matters to the command tail, and a Windows name never holds a quote.
std::string Quoted(const std::string& name) {
  std::string quoted = "\"";
  std::remove_copy(name.begin(), name.end(), std::back_inserter(quoted), '"');
  return quoted + '"';
}

}  // namespace

LPSTR GetCommandLineA() {
  // Arguments after the name are joined as they stand, unquoted, so that a folder with spaces
  // given as one argument reaches the command tail whole.
  static std::string line = [] {
    const std::vector<std::string> arguments = ReadStartArguments();
    const std::string name = arguments.empty() ? std::string() : arguments[0];
    std::string built = NeedsQuotes(name) ? Quoted(name) : name;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
      built += ' ';
      built += arguments[i];
    }
    return built;
  }();
  return line.data();
}

LPCH GetEnvironmentStringsA() {
  static std::string block = [] {
    std::string built;
    for (char** entry = environ; entry && *entry; ++entry) {
      // An empty entry would end the block early, and execve hands a child every entry it is
      // given, an empty one among them ({"A=1", "", "B=2"} arrives as three): skip it.
      if (**entry == '\0') continue;
      built += *entry;
      built += '\0';
    }
    built += '\0';
    return built;
  }();
  return block.data();
}

void ExitProcess(UINT uExitCode) { std::exit(static_cast<int>(uExitCode)); }

namespace {

// Both are taken while the program starts, before main could change its environment, so that the
// environment is the one it was started with whatever the program does later. Function-local
// statics hold them, so a caller during another file's start-up still finds them built.
[[maybe_unused]] const LPSTR StartCommandLine = GetCommandLineA();
[[maybe_unused]] const LPCH StartEnvironment = GetEnvironmentStringsA();

}  // namespace
