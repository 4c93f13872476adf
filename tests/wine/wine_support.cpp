#include "tests/wine/wine_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "tests/support/hex.h"

extern char** environ;

namespace {

constexpr char WineProgram[] = "/usr/lib/wine/wine64";
constexpr int DeadlineMilliseconds = 60000;

std::string NameOfEntry(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The environment names another session or build by hand; otherwise the build's own are used.
const char* ConfiguredFolder(const char* variable, const char* configured) {
  const char* value = std::getenv(variable);
  return value && *value ? value : configured;
}

std::string SessionFile(const char* name) {
  const char* session = ConfiguredFolder("TAVCLIP_WINE_SESSION", TAVCLIP_WINE_SESSION);
  const std::optional<std::string> content = ReadBytes(std::string(session) + "/" + name);
  if (!content) {
    ADD_FAILURE() << "no Wine session in " << session << " (its setup test failed?)";
    return std::string();
  }
  std::string value = *content;
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

std::string Launcher() { return WindowsProgram("tests/wine/launcher/tavclip-launch.exe"); }

// Runs the launcher and records a failure unless it succeeded.
std::string RunLauncher(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {Launcher()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  const ProgramResult result = RunWine(all);
  EXPECT_EQ(result.exitCode, 0) << "launcher " << arguments[0] << ": " << result.errors;
  return result.output;
}

}  // namespace

ProgramResult RunNative(const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    bool replaced = false;
    for (const std::string& added : environment) {
      replaced = replaced || NameOfEntry(added) == NameOfEntry(*entry);
    }
    if (!replaced) entries.push_back(*entry);
  }
  entries.insert(entries.end(), environment.begin(), environment.end());
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : entries) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  ProgramResult result;
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int input = open("/dev/null", O_RDONLY);
    dup2(input, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    close(out[0]);
    close(err[0]);
    return result;
  }

  // One deadline covers the whole run: a program that hangs is killed by its id.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(DeadlineMilliseconds);
  pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.output, &result.errors};
  int streamsOpen = 2;
  bool killed = false;
  while (streamsOpen > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (poll(streams, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || !(streams[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char chunk[4096];
      const ssize_t got = read(streams[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        sinks[i]->append(chunk, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(streams[i].fd);
        streams[i].fd = -1;
        --streamsOpen;
      }
    }
  }
  for (const pollfd& stream : streams) {
    if (stream.fd >= 0) close(stream.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (killed) {
    ADD_FAILURE() << arguments[0] << " did not end within " << DeadlineMilliseconds << " ms";
  } else if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  }
  return result;
}

std::string WindowsProgram(const std::string& relativePath) {
  const char* folder = ConfiguredFolder("TAVCLIP_WINDOWS_BUILD_DIR", TAVCLIP_WINDOWS_BUILD_DIR);
  const std::string path = std::string(folder) + "/" + relativePath;
  if (!std::filesystem::is_regular_file(path)) {
    ADD_FAILURE() << path << " is missing: build the Windows program first";
    return std::string();
  }
  return path;
}

ProgramResult RunWine(const std::vector<std::string>& arguments) {
  const std::string display = SessionFile("display");
  const std::string prefix = SessionFile("prefix");
  if (display.empty() || prefix.empty() || arguments.empty() || arguments[0].empty()) {
    return ProgramResult();
  }
  std::vector<std::string> all = {WineProgram};
  all.insert(all.end(), arguments.begin(), arguments.end());
  // The session's locale, in which its desktop converts the clipboard's text: C.UTF-8 unless the
  // session was started in another. With a UTF-8 locale the ANSI services pass bytes 0x80-0xFF
  // through unchanged.
  const std::string locale = SessionLocale();
  return RunNative(all, {"WINEPREFIX=" + prefix, "DISPLAY=:" + display, "WINEDEBUG=-all",
                         "WINEDLLOVERRIDES=mscoree,mshtml=", "LANG=" + locale, "LC_ALL=" + locale});
}

std::string SessionDisplay() {
  const std::string display = SessionFile("display");
  return display.empty() ? std::string() : ":" + display;
}

std::string SessionLocale() {
  const char* session = ConfiguredFolder("TAVCLIP_WINE_SESSION", TAVCLIP_WINE_SESSION);
  std::optional<std::string> locale = ReadBytes(std::string(session) + "/locale");
  while (locale && !locale->empty() && locale->back() == '\n') locale->pop_back();
  return locale && !locale->empty() ? *locale : "C.UTF-8";
}

std::string EncodeArgument(const std::string& bytes) { return "x" + EncodeHex(bytes); }

void PutClipboardText(const std::string& block) { RunLauncher({"put", EncodeArgument(block)}); }

void PutClipboardOtherFormat() { RunLauncher({"put-other"}); }

void ClearClipboard() { RunLauncher({"clear"}); }

std::optional<std::string> ReadClipboardText() {
  std::string output = RunLauncher({"get"});
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  if (output == "none") return std::nullopt;
  const std::string prefix = "oemtext ";
  if (output.compare(0, prefix.size(), prefix) != 0) {
    ADD_FAILURE() << "launcher get printed: " << output;
    return std::nullopt;
  }
  const std::optional<std::string> block = DecodeHex(output.substr(prefix.size()));
  if (!block) ADD_FAILURE() << "launcher get printed: " << output;
  return block;
}

ToolRun RunTool(const ToolStart& start) {
  ToolRun run;
  const std::string tool = WindowsProgram(start.program);
  if (tool.empty()) return run;
  std::vector<std::string> arguments = {Launcher(), "run"};
  if (start.holdClipboard) arguments.push_back("--hold");
  if (!start.currentDirectory.empty()) {
    arguments.push_back("--cwd");
    arguments.push_back(EncodeArgument(start.currentDirectory));
  }
  std::string block;
  for (std::size_t i = 0; i < start.environment.size(); ++i) {
    if (i > 0) block += '\0';
    block += start.environment[i];
  }
  arguments.push_back(WindowsPath(tool));
  arguments.push_back(EncodeArgument(start.commandLine));
  arguments.push_back(EncodeArgument(block));
  const ProgramResult result = RunWine(arguments);
  std::istringstream line(result.output);
  std::string exitWord, outputWord, output = "x";
  int code = -1;
  line >> exitWord >> code >> outputWord >> output;
  if (result.exitCode != 0 || exitWord != "exit" || outputWord != "output") {
    ADD_FAILURE() << "launcher run failed: " << result.output << result.errors;
    return run;
  }
  run.exitCode = code;
  const std::optional<std::string> printed = DecodeHex(output == "x" ? std::string() : output);
  if (!printed) ADD_FAILURE() << "launcher run printed: " << output;
  run.output = printed.value_or(std::string());
  return run;
}

std::string WindowsPath(const std::string& linuxPath) {
  std::string path = "Z:" + linuxPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string PrefixWindowsFolder() {
  const std::string prefix = SessionFile("prefix");
  return prefix.empty() ? std::string() : prefix + "/drive_c/windows";
}

std::optional<std::string> ReadBytes(const std::string& path) {
  if (!std::filesystem::is_regular_file(path)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) ADD_FAILURE() << "cannot write " << path;
}

std::string MakeTempFolder() {
  char name[] = "/tmp/tavclip-wine-XXXXXX";
  if (!mkdtemp(name)) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return std::string();
  }
  return name;
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
}
