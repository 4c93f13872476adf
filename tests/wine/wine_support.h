// What the Wine tests share: starting the cross-built programs under the session's Wine, the
// clipboard through the launcher, and files read and written as bytes.
//
// The session (display and prefix) is made by the wine-session script before the tests run. Its
// folder and the Windows build folder are the ones the build configured, unless the environment
// variables TAVCLIP_WINE_SESSION and TAVCLIP_WINDOWS_BUILD_DIR name others. A missing session or
// program fails the test that needs it.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct ProgramResult {
  // The exit code, or -1 when the program did not end normally (killed after the deadline).
  int exitCode = -1;
  std::string output;
  std::string errors;
};

// Runs a native program with `arguments` (the first is the program) and the given environment
// entries added to this process's own, and waits at most 60 seconds before killing it by its id.
ProgramResult RunNative(const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment = {});

// A store file holding only the record, with `value`, as a first write makes it.
inline std::string Record(const std::string& value) {
  return "[Usuari]\r\nPortaretalls=" + value + "\r\n";
}

// The path of a program in the Windows build folder, e.g. "tavclip.exe". Empty, with a test
// failure recorded, when the folder or the file is missing.
std::string WindowsProgram(const std::string& relativePath);

// Runs a Windows program under the session's Wine (display, prefix, locale, quiet Wine).
ProgramResult RunWine(const std::vector<std::string>& arguments);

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
  // The program to start, in the Windows build folder.
  std::string program = "tavclip.exe";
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

// A file's bytes; nothing when there is no file (or only a folder) by that name.
std::optional<std::string> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);

// A fresh folder under /tmp for one test, and its removal.
std::string MakeTempFolder();
void RemoveTree(const std::string& path);
