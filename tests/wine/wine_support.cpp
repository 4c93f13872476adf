/*
 * Starts Windows programs under the session's Wine and turns clipboard and tool-run requests into
 * launcher command lines, whose printed answers it parses. RunWine is the one place a process is
 * started: it reads the session's files afresh for each run and lays their values over the
 * inherited environment. The clipboard functions reach it through RunLauncher, which may repeat a
 * start, while RunTool calls it directly. Failures are recorded without ending the test and an
 * empty or default value goes back, so callers carry on and must cope with one.
 */
#include "tests/wine/wine_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>

#include "tests/support/files.h"
#include "tests/support/hex.h"

namespace {

constexpr char WineProgram[] = "/usr/lib/wine/wine64";

// The environment names another session or build by hand; otherwise the build's own are used.
const char* ConfiguredFolder(const char* variable, const char* configured) {
  const char* value = std::getenv(variable);
  // A variable set to the empty string counts as unset.
  return value && *value ? value : configured;
}

// A file that can't be read records a failure and gives an empty string; a file that is merely
// empty gives the same string with no failure.
std::string SessionFile(const char* name) {
  const char* session = ConfiguredFolder("TAVCLIP_WINE_SESSION", TAVCLIP_WINE_SESSION);
  const std::optional<std::string> content = ReadWholeFile(std::string(session) + "/" + name);
  if (!content) {
    ADD_FAILURE() << "no Wine session in " << session << " (its setup test failed?)";
    return std::string();
  }
  // Line ends are cut because the value is joined into environment entries and paths, where a
  // stray newline would become part of the name.
  std::string value = *content;
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

std::string Launcher() { return WindowsProgram("tests/wine/launcher/tavclip-launch.exe"); }

// Runs the launcher and records a failure unless it succeeded. Once in a long while Wine fails to
// start a program at all: it exits with 1 before the launcher's first line, silent (its own
// messages are off), where the launcher always says why it failed. Such a start is tried again,
// twice at most, and said in the log; every step of the launcher may be repeated.
std::string RunLauncher(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {Launcher()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  RunResult result = RunWine(all);
  // Any output, or a run that did not exit by itself, rules out a repeat, so there are three
  // starts at most and the last result is the one judged.
  for (int again = 0; again < 2 && result.exited && result.code != 0 && result.output.empty() &&
                      result.errors.empty();
       ++again) {
    std::cerr << "launcher " << arguments[0] << ": Wine did not start it (exit " << result.code
              << ", nothing printed); starting it again\n";
    result = RunWine(all);
  }
  EXPECT_EQ(result.code, 0) << "launcher " << arguments[0] << ": " << result.errors;
  return result.output;
}

}  // namespace

std::string WindowsProgram(const std::string& relativePath) {
  const char* folder = ConfiguredFolder("TAVCLIP_WINDOWS_BUILD_DIR", TAVCLIP_WINDOWS_BUILD_DIR);
  const std::string path = std::string(folder) + "/" + relativePath;
  if (!std::filesystem::is_regular_file(path)) {
    ADD_FAILURE() << path << " is missing: build the Windows program first";
    return std::string();
  }
  return path;
}

std::string ProgramUnderTest() {
  const char* program = std::getenv("TAVCLIP_WINDOWS_PROGRAM");
  if (!program || !*program) return WindowsProgram("tavclip.exe");
  // The variable's path is used as it stands, not looked up in the Windows build folder.
  if (!std::filesystem::is_regular_file(program)) {
    ADD_FAILURE() << program << " is missing: build the Windows program first";
    return std::string();
  }
  return program;
}

RunResult RunWine(const std::vector<std::string>& arguments) {
  const std::string display = SessionFile("display");
  const std::string prefix = SessionFile("prefix");
  const std::string temporary = SessionFile("tmpdir");
  // Without these values nothing is started, and the caller gets a default result.
  if (display.empty() || prefix.empty() || temporary.empty() || arguments.empty() ||
      arguments[0].empty()) {
    return RunResult();
  }
  std::vector<std::string> all = {WineProgram};
  all.insert(all.end(), arguments.begin(), arguments.end());
  // The session's locale, in which its desktop converts the clipboard's text: C.UTF-8 unless the
  // session was started in another. With a UTF-8 locale the ANSI services pass bytes 0x80-0xFF
  // through unchanged.
  const std::string locale = SessionLocale();
  // LC_ALL overrides any LC_ variable inherited from the caller, which LANG alone would not. The
  // empty load order for mscoree and mshtml disables both, so Wine does not stop to offer Mono or
  // Gecko.
  const RunResult result = RunProgram(
      all,
      MergedEnvironment(
          InheritedEnvironment(),
          {"WINEPREFIX=" + prefix, "TMPDIR=" + temporary, "DISPLAY=:" + display, "WINEDEBUG=-all",
           "WINEDLLOVERRIDES=mscoree,mshtml=", "LANG=" + locale, "LC_ALL=" + locale}),
      SessionRunOptions);
  if (result.overran) {
    ADD_FAILURE() << arguments[0] << " did not end within " << SessionRunOptions.deadline.count()
                  << " s";
  }
  return result;
}

std::string SessionDisplay() {
  const std::string display = SessionFile("display");
  return display.empty() ? std::string() : ":" + display;
}

std::string SessionLocale() {
  const char* session = ConfiguredFolder("TAVCLIP_WINE_SESSION", TAVCLIP_WINE_SESSION);
  // Read directly and not through SessionFile, because a session without this file is no failure
  // here.
  std::optional<std::string> locale = ReadWholeFile(std::string(session) + "/locale");
  while (locale && !locale->empty() && locale->back() == '\n') locale->pop_back();
  return locale && !locale->empty() ? *locale : "C.UTF-8";
}

// The leading "x" keeps an empty text a visible argument: "ab" becomes "x6162" and "" becomes "x".
std::string EncodeArgument(const std::string& bytes) { return "x" + EncodeHex(bytes); }

void PutClipboardText(const std::string& block) { RunLauncher({"put", EncodeArgument(block)}); }

void PutClipboardOtherFormat() { RunLauncher({"put-other"}); }

void ClearClipboard() { RunLauncher({"clear"}); }

std::optional<std::string> ReadClipboardText() {
  // The block is printed in hex, so trimming line ends can't remove any that belong to the
  // clipboard's text.
  std::string output = RunLauncher({"get"});
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  // Failures below also give nothing, but only they record a test failure.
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
  const std::string tool =
      start.program.empty() ? ProgramUnderTest() : WindowsProgram(start.program);
  if (tool.empty()) return run;
  std::vector<std::string> arguments = {Launcher(), "run"};
  if (start.holdClipboard) arguments.push_back("--hold");
  if (!start.currentDirectory.empty()) {
    arguments.push_back("--cwd");
    arguments.push_back(EncodeArgument(start.currentDirectory));
  }
  std::string block;
  // A NUL goes between entries and none after the last: "A=1" and "B=2" give seven bytes. Hex then
  // carries the NUL, which a plain argument could not hold.
  for (std::size_t i = 0; i < start.environment.size(); ++i) {
    if (i > 0) block += '\0';
    block += start.environment[i];
  }
  arguments.push_back(WindowsPath(tool));
  arguments.push_back(EncodeArgument(start.commandLine));
  arguments.push_back(EncodeArgument(block));
  const RunResult result = RunWine(arguments);
  std::istringstream line(result.output);
  // The launcher's line has four words: "exit 3 output 6869" means exit code 3 and the text "hi".
  // When the tool printed nothing the fourth word is absent, the extraction fails and the "x" set
  // here remains, which no hex text can equal.
  std::string exitWord, outputWord, output = "x";
  int code = -1;
  line >> exitWord >> code >> outputWord >> output;
  // result.code is the launcher's own; the tool's code is in the line, so a tool that exits with
  // an error still passes. A malformed number stops the stream, leaving outputWord empty, and is
  // caught here too.
  if (result.code != 0 || exitWord != "exit" || outputWord != "output") {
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
  // Expects an absolute path: "/tmp/a" becomes "Z:\tmp\a".
  std::string path = "Z:" + linuxPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// Gives a Linux path, for the test's own file access, not one to pass to a Windows program.
std::string PrefixWindowsFolder() {
  const std::string prefix = SessionFile("prefix");
  return prefix.empty() ? std::string() : prefix + "/drive_c/windows";
}
