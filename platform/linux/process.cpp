// The command line and the environment of a native process, shaped as Windows hands them over.

#include <cstdlib>
#include <string>

#include "platform/services.h"

namespace {

int StartArgc = 0;
char** StartArgv = nullptr;
char** StartEnvp = nullptr;

// glibc hands every .init_array function the process's arguments and its initial environment,
// before main and before anything could change either: this is the environment "as it was at
// start", whatever the program does to its own environment later.
void CaptureStart(int argc, char** argv, char** envp) {
  StartArgc = argc;
  StartArgv = argv;
  StartEnvp = envp;
}
__attribute__((section(".init_array"),
               used)) void (*const CaptureStartAtInit)(int, char**, char**) = CaptureStart;

}  // namespace

LPSTR GetCommandLineA() {
  // Arguments after the name are joined as they stand, unquoted, so that a folder with spaces
  // given as one argument reaches the command tail whole.
  static std::string line = [] {
    std::string built;
    const std::string name = (StartArgc > 0 && StartArgv[0]) ? StartArgv[0] : "";
    if (name.empty() || name.find(' ') != std::string::npos) {
      built = '"' + name + '"';
    } else {
      built = name;
    }
    for (int i = 1; i < StartArgc; ++i) {
      built += ' ';
      built += StartArgv[i];
    }
    return built;
  }();
  return line.data();
}

LPCH GetEnvironmentStringsA() {
  static std::string block = [] {
    std::string built;
    for (char** entry = StartEnvp; entry && *entry; ++entry) {
      // An empty entry would end the block early; the kernel never passes one, but be sure.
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
