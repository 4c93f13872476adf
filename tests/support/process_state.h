// What /proc tells of a process, for tests that watch a process by its id: one they started, or
// one a script started and left to run.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

// The process's state letter (R, S, D, T, Z...), from /proc/PID/stat; nothing once it is gone.
inline std::optional<char> ProcessState(pid_t pid) {
  // Read as a stream: /proc gives its files no size.
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command's name stands between parentheses and may hold spaces and parentheses of its own:
  // the state is the first field after the last ')'.
  const std::size_t nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos || nameEnd + 2 >= stat.size()) return std::nullopt;
  return stat[nameEnd + 2];
}

// Whether the process is still there and not a zombie.
inline bool IsRunning(pid_t pid) {
  const std::optional<char> state = ProcessState(pid);
  return state && *state != 'Z';
}

// Whether the process runs `program` and has `path` open. (Between fork and exec the child
// still holds its parent's descriptors.) `path` as the kernel names it: canonical.
inline bool ProgramHasOpen(pid_t pid, const std::string& program, const std::string& path) {
  std::error_code ignored;
  const std::string process = "/proc/" + std::to_string(pid);
  if (std::filesystem::read_symlink(process + "/exe", ignored) !=
      std::filesystem::canonical(program, ignored)) {
    return false;
  }
  const std::string fds = process + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds, ignored)) {
    if (std::filesystem::read_symlink(entry.path(), ignored) == path) return true;
  }
  return false;
}

// Whether the process ignores `signal`, from the mask /proc/PID/status gives in hex.
inline bool IgnoresSignal(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigIgn:", 0) == 0) {
      return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    }
  }
  return false;
}
