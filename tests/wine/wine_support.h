// What the Wine tests share: starting the cross-built programs under the session's Wine, and the
// clipboard through the launcher. Programs run, files and scratch folders come from tests/support.
//
// The session (display and prefix) is made by the wine-session script before the tests run. Its
// folder and the Windows build folder (the 64-bit program and the helpers that start it) are the
// ones the build configured, unless the environment variables TAVCLIP_WINE_SESSION and
// TAVCLIP_WINDOWS_BUILD_DIR name others; TAVCLIP_WINDOWS_PROGRAM names another program under test
// (the 32-bit one, which the same helpers start). A missing session or program fails the test that
// needs it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/processes.h"
#include "tests/support/time_factor.h"

// How the Wine tests run programs, Wine and native ones alike: standard error apart from the
// output, for the messages of a failed run, and a minute at most (scaled under emulation).
inline const RunOptions SessionRunOptions = {.deadline = ScaledSeconds(60), .errorsApart = true};

// The path of a program in the Windows build folder, e.g. "tavclip.exe". Empty, with a test
// failure recorded, when the folder or the file is missing.
std::string WindowsProgram(const std::string& relativePath);

// The Windows program under test: TAVCLIP_WINDOWS_PROGRAM, or tavclip.exe in the Windows build
// folder. Empty, with a test failure recorded, when it is missing.
std::string ProgramUnderTest();

// Runs a Windows program under the session's Wine (display, prefix, locale, quiet Wine), with this
// process's environment beneath the session's settings and SessionRunOptions. Records a failure
// when it is killed at the deadline.
RunResult RunWine(const std::vector<std::string>& arguments);

// The session's X display as DISPLAY names it (":N"); empty, with a test failure recorded, when
// there is no session.
std::string SessionDisplay();

// The locale every Wine program of the session runs in: C.UTF-8 unless the session was started
// in another.
std::string SessionLocale();

// "x" and the bytes in hex: how the launcher and profile-call take any byte on their command line.
std::string EncodeArgument(const std::string& bytes);

// The clipboard, through the launcher. PutClipboardText puts exactly `block` (a NUL included
// only if given) in CF_OEMTEXT. ReadClipboardText gives the whole CF_OEMTEXT block, or nothing
// when the clipboard holds no text. Each records a test failure when the launcher fails.
void PutClipboardText(const std::string& block);
void PutClipboardOtherFormat();
void ClearClipboard();
std::optional<std::string> ReadClipboardText();

struct ToolRun {
  int exitCode = -1;
  // What the tool wrote on its standard output and error, together.
  std::string output;
};

struct ToolStart {
  // The program to start, in the Windows build folder; empty for the program under test.
  std::string program;
  // The raw command line exactly as the tool's GetCommandLineA will give it.
  std::string commandLine;
  // Environment entries in order, each without its NUL; Wine appends a few of its own after them.
  std::vector<std::string> environment;
  // The tool's current folder as a Windows path; empty keeps the launcher's.
  std::string currentDirectory;
  // Keep the clipboard open in another program for the whole run.
  bool holdClipboard = false;
};

// Starts the tool (or another program of the Windows build) through the launcher and waits for it.
// Records a failure (exitCode -1) when the launcher could not start it.
ToolRun RunTool(const ToolStart& start);

// A Linux path as the Windows programs reach it, through drive Z:.
std::string WindowsPath(const std::string& linuxPath);

// The prefix's Windows folder, where a bare profile name lands.
std::string PrefixWindowsFolder();
