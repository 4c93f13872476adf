// Running programs as users and scripts run them (the native program, its helpers, peers, Wine
// itself), in environments made whole or laid over this process's own, and scratch folders on real
// disks. Every process started here is ended by its id.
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

#include <algorithm>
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

// What a started program gets besides its arguments and environment; each may be left out.
struct StartOptions {
  int outputFd = -1;  // its standard output, and its standard error too unless errorFd is given;
                      // /dev/null for -1
  int errorFd = -1;   // its standard error apart from the output
  int inputFd = -1;   // its standard input; /dev/null for -1
  // Mounted read-only for the child alone, in a mount namespace of its own: permission bits do not
  // stop root, a read-only file system does.
  std::string readOnlyFolder{};
  std::optional<uid_t> user{};  // the user and group id it runs under
  unsigned refused = 0;  // calls that fail in it as a file system without them makes them fail
};

// Becomes the program with the streams `options` names. For a child between fork and exec.
[[noreturn]] inline void ExecProgram(const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& environment,
                                     const StartOptions& options) {
  const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
  const int output = options.outputFd >= 0 ? options.outputFd : nothing;
  dup2(options.inputFd >= 0 ? options.inputFd : nothing, 0);
  dup2(output, 1);
  dup2(options.errorFd >= 0 ? options.errorFd : output, 2);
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

// Starts a program with exactly these arguments and environment, as `options` says. The child's
// id, or -1.
inline pid_t StartProgram(const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment,
                          const StartOptions& options = {}) {
  const pid_t child = fork();
  if (child != 0) return child;
  const std::optional<uid_t>& user = options.user;
  if (user && (setgroups(0, nullptr) != 0 || setgid(*user) != 0 || setuid(*user) != 0)) {
    _exit(NoOtherUser);
  }
  if (!options.readOnlyFolder.empty()) {
    const char* folder = options.readOnlyFolder.c_str();
    if (!EnterPrivateMounts() || mount(folder, folder, nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      _exit(NoReadOnlyView);
    }
  }
  if (options.refused != 0 && !RefuseCalls(options.refused)) _exit(NoRefusedCalls);
  ExecProgram(arguments, environment, options);
}

// A program started with its output into a file, and the name a test's messages give it.
struct LoggedProcess {
  pid_t pid;
  std::string name;
  std::string log;  // the file its standard output and error go to
  int status = -1;  // as waitpid gives it, once it ended
};

// Starts `program` with `arguments` after it, its standard output and error into a new file
// `name` in `logs`, its standard input from `inputFd` (/dev/null for -1). The id is -1 when it
// could not be started.
inline LoggedProcess StartLogged(const ScratchFolder& logs, const std::string& name,
                                 const std::string& program,
                                 const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment, int inputFd = -1) {
  const std::string log = logs / name;
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const pid_t pid = StartProgram(argv, environment, {.outputFd = fd, .inputFd = inputFd});
  close(fd);
  return {pid, name, log};
}

struct RunResult {
  bool exited = false;  // ended by itself, not by a signal
  int code = -1;
  bool overran = false;  // killed at its deadline
  std::string output;    // standard output, and standard error unless asked for apart
  std::string errors;    // standard error, when asked for apart
  double seconds = 0;
  long peakKilobytes = 0;  // the child's peak resident memory
};

// Reads what the child started at `started` writes to `outputFd` (and to `errorFd`, unless -1: the
// read ends of its streams, closed here) until it ends, or kills it by its id at the deadline.
inline RunResult CollectRun(pid_t child, int outputFd,
                            std::chrono::steady_clock::time_point started,
                            std::chrono::seconds deadline, int errorFd = -1) {
  RunResult result;
  pollfd streams[2] = {{outputFd, POLLIN, 0}, {errorFd, POLLIN, 0}};
  std::string* const sinks[2] = {&result.output, &result.errors};
  // A killed child's own children may hold its streams open for ever: what came is what there is.
  while (child >= 0 && !result.overran && (streams[0].fd >= 0 || streams[1].fd >= 0)) {
    if (poll(streams, 2, 100) > 0) {
      for (int i = 0; i < 2; ++i) {
        if (streams[i].fd < 0 || streams[i].revents == 0) continue;
        char chunk[4096];
        const ssize_t got = read(streams[i].fd, chunk, sizeof chunk);
        if (got > 0) {
          sinks[i]->append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          close(streams[i].fd);
          streams[i].fd = -1;
        }
      }
    }
    if (std::chrono::steady_clock::now() - started > deadline) {
      kill(child, SIGKILL);
      result.overran = true;
    }
  }
  for (const pollfd& stream : streams) {
    if (stream.fd >= 0) close(stream.fd);
  }
  if (child < 0) return result;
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

// What RunProgram does besides starting the program.
struct RunOptions {
  std::chrono::seconds deadline{30};
  bool errorsApart = false;  // standard error into RunResult::errors, not into its output
  // How the program starts; its output and errors go where RunProgram collects them.
  StartOptions start{};
};

// Runs a program to its end, or kills it by its id at the deadline.
inline RunResult RunProgram(const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment,
                            const RunOptions& options = {}) {
  int output[2];
  int errors[2] = {-1, -1};
  if (pipe2(output, O_CLOEXEC) != 0) return RunResult();
  if (options.errorsApart && pipe2(errors, O_CLOEXEC) != 0) {
    close(output[0]);
    close(output[1]);
    return RunResult();
  }
  StartOptions start = options.start;
  start.outputFd = output[1];
  start.errorFd = errors[1];
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = StartProgram(arguments, environment, start);
  close(output[1]);
  if (errors[1] >= 0) close(errors[1]);
  return CollectRun(child, output[0], started, options.deadline, errors[0]);
}

// Whether a program can be started without the optional calls (see RefuseCalls) here.
inline bool CanRefuseCalls() {
  return RunProgram({"/bin/true"}, {}, {.start = {.refused = RefuseAllOfThem}}).code == 0;
}

// This process's own environment, as a program it starts would inherit it.
inline std::vector<std::string> InheritedEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) entries.push_back(*entry);
  return entries;
}

// `base` with `additions` over it: the entries of `base` whose names no addition takes, then the
// additions in their order.
inline std::vector<std::string> MergedEnvironment(const std::vector<std::string>& base,
                                                  const std::vector<std::string>& additions) {
  const auto name = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> merged;
  for (const std::string& entry : base) {
    const bool replaced = std::any_of(additions.begin(), additions.end(),
                                      [&](const std::string& a) { return name(a) == name(entry); });
    if (!replaced) merged.push_back(entry);
  }
  merged.insert(merged.end(), additions.begin(), additions.end());
  return merged;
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
