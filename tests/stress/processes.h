// Running the native program and its helpers as users and scripts run them, and scratch folders
// on real disks. Every process started here is ended by its id.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
struct ScratchFolder {
  std::string path;

  ScratchFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tavclip-stress-XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The file's bytes, or nothing when there is no file to read.
inline std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  // In one read: stores here run to a hundred megabytes.
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!in) return std::nullopt;
  return bytes;
}

inline std::set<std::string> ListFolder(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The exit code of a child that could not get its read-only view of a folder.
constexpr int NoReadOnlyView = 125;

// Becomes the program, with its standard output and error into `outputFd` and its standard input
// from `inputFd` (/dev/null for -1). For a child between fork and exec.
[[noreturn]] inline void ExecProgram(const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& environment, int outputFd,
                                     int inputFd) {
  const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
  dup2(inputFd >= 0 ? inputFd : nothing, 0);
  dup2(outputFd >= 0 ? outputFd : nothing, 1);
  dup2(outputFd >= 0 ? outputFd : nothing, 2);
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

// Starts a program with exactly these arguments and environment, its standard output and error
// into `outputFd` and its standard input from `inputFd` (/dev/null for -1). A `readOnlyFolder`
// is mounted read-only for the child alone, in a mount namespace of its own: permission bits do
// not stop root, a read-only file system does. The child's id, or -1.
inline pid_t StartProgram(const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment, int outputFd = -1,
                          int inputFd = -1, const std::string& readOnlyFolder = std::string()) {
  const pid_t child = fork();
  if (child != 0) return child;
  if (!readOnlyFolder.empty()) {
    const char* folder = readOnlyFolder.c_str();
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(folder, folder, nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      _exit(NoReadOnlyView);
    }
  }
  ExecProgram(arguments, environment, outputFd, inputFd);
}

struct RunResult {
  bool exited = false;  // ended by itself, not by a signal
  int code = -1;
  bool overran = false;  // killed at its deadline
  std::string output;    // standard output and standard error together
  double seconds = 0;
  long peakKilobytes = 0;  // the child's peak resident memory
};

// Runs a program to its end, or kills it by its id at the deadline.
inline RunResult RunProgram(const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment,
                            std::chrono::seconds deadline = std::chrono::seconds(30),
                            const std::string& readOnlyFolder = std::string()) {
  RunResult result;
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return result;
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = StartProgram(arguments, environment, pipeEnds[1], -1, readOnlyFolder);
  close(pipeEnds[1]);
  if (child < 0) {
    close(pipeEnds[0]);
    return result;
  }
  for (;;) {
    pollfd ready = {pipeEnds[0], POLLIN, 0};
    if (poll(&ready, 1, 100) > 0) {
      char chunk[4096];
      const ssize_t got = read(pipeEnds[0], chunk, sizeof chunk);
      if (got <= 0) break;
      result.output.append(chunk, static_cast<std::size_t>(got));
    } else if (!result.overran && std::chrono::steady_clock::now() - started > deadline) {
      kill(child, SIGKILL);
      result.overran = true;
    }
  }
  close(pipeEnds[0]);
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  result.exited = WIFEXITED(status);
  result.code = result.exited ? WEXITSTATUS(status) : -1;
  result.peakKilobytes = usage.ru_maxrss;
  return result;
}

// An environment with no clipboard to reach and no store folder named by a variable, so that
// "GET" stores an empty value and only the command line names the store.
inline std::vector<std::string> QuietEnvironment(const std::string& home) {
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "LANG=C", "HOME=" + home};
  // Sanitizer settings reach the program under test, so that its reports fail the run as ours do.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
  return environment;
}
