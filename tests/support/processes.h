// Running the native program and its helpers as users and scripts run them, and scratch folders
// on real disks. Every process started here is ended by its id.
#pragma once

#include <fcntl.h>
#include <grp.h>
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

#include "tests/support/files.h"
#include "tests/support/refused_calls.h"

// The exit codes of a child that could not refuse itself the calls it was to lack, could not get
// its read-only view of a folder, or could not become the user it was to run as.
constexpr int NoRefusedCalls = 124;
constexpr int NoReadOnlyView = 125;
constexpr int NoOtherUser = 126;

// Users that need no entry in the password file: setpriv takes bare ids.
constexpr uid_t Root = 0;
constexpr uid_t Alice = 61001;
constexpr uid_t Bob = 61002;

// `command` run as `user`: through setpriv for any user but root, as a user of the machine would
// switch.
inline std::vector<std::string> AsUser(uid_t user, std::vector<std::string> command) {
  if (user == Root) return command;
  const std::string id = std::to_string(user);
  command.insert(command.begin(),
                 {"/usr/bin/setpriv", "--reuid", id, "--regid", id, "--clear-groups"});
  return command;
}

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

// Gives this process a mount namespace of its own, in which mounts reach no other process. Needs
// CAP_SYS_ADMIN; false without it.
inline bool EnterPrivateMounts() {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Starts a program with exactly these arguments and environment, its standard output and error
// into `outputFd` and its standard input from `inputFd` (/dev/null for -1). A `readOnlyFolder`
// is mounted read-only for the child alone, in a mount namespace of its own: permission bits do
// not stop root, a read-only file system does. A `user` runs the program under that user and
// group id. The calls in `refused` (see RefuseCalls) fail in the program as a file system without
// them makes them fail. The child's id, or -1.
inline pid_t StartProgram(const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment, int outputFd = -1,
                          int inputFd = -1, const std::string& readOnlyFolder = std::string(),
                          std::optional<uid_t> user = std::nullopt, unsigned refused = 0) {
  const pid_t child = fork();
  if (child != 0) return child;
  if (user && (setgroups(0, nullptr) != 0 || setgid(*user) != 0 || setuid(*user) != 0)) {
    _exit(NoOtherUser);
  }
  if (!readOnlyFolder.empty()) {
    const char* folder = readOnlyFolder.c_str();
    if (!EnterPrivateMounts() || mount(folder, folder, nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      _exit(NoReadOnlyView);
    }
  }
  if (refused != 0 && !RefuseCalls(refused)) _exit(NoRefusedCalls);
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

// Reads what the child started at `started` writes to `outputFd` (the read end of its output,
// closed here) until it ends, or kills it by its id at the deadline.
inline RunResult CollectRun(pid_t child, int outputFd,
                            std::chrono::steady_clock::time_point started,
                            std::chrono::seconds deadline) {
  RunResult result;
  if (child < 0) {
    close(outputFd);
    return result;
  }
  for (;;) {
    pollfd ready = {outputFd, POLLIN, 0};
    if (poll(&ready, 1, 100) > 0) {
      char chunk[4096];
      const ssize_t got = read(outputFd, chunk, sizeof chunk);
      if (got <= 0) break;
      result.output.append(chunk, static_cast<std::size_t>(got));
    } else if (!result.overran && std::chrono::steady_clock::now() - started > deadline) {
      kill(child, SIGKILL);
      result.overran = true;
    }
  }
  close(outputFd);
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

// Runs a program to its end, or kills it by its id at the deadline.
inline RunResult RunProgram(const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment,
                            std::chrono::seconds deadline = std::chrono::seconds(30),
                            const std::string& readOnlyFolder = std::string(),
                            std::optional<uid_t> user = std::nullopt, unsigned refused = 0) {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return RunResult();
  const auto started = std::chrono::steady_clock::now();
  const pid_t child =
      StartProgram(arguments, environment, pipeEnds[1], -1, readOnlyFolder, user, refused);
  close(pipeEnds[1]);
  return CollectRun(child, pipeEnds[0], started, deadline);
}

// Whether a program can be started without the optional calls (see RefuseCalls) here.
inline bool CanRefuseCalls() {
  return RunProgram({"/bin/true"}, {}, std::chrono::seconds(30), std::string(), std::nullopt,
                    RefuseAllOfThem)
             .code == 0;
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

// A file's ACL as getfacl prints it, numeric.
inline std::string AclOf(const std::string& path) {
  return RunProgram({"/usr/bin/getfacl", "-n", "-p", path}, {"PATH=/usr/bin:/bin"}).output;
}
