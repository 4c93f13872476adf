// What /proc tells of a process, for tests that watch a process by its id: one they started, or
// one a script started and left to run.
#pragma once

#include <sys/types.h>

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
