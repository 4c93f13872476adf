// Test launcher for the Windows program. Texts that must carry any byte are given hex-encoded
// behind an "x" ("x" alone is the empty text), so that Wine's and the C runtime's own command-line
// parsing cannot alter them.
//
//   tavclip-launch run [--hold] [--cwd x<hex>] <program> x<command line> x<environment>|-
//       Starts <program> with exactly that raw command line and environment block (entries
//       separated by 00, the block's terminator added here; "-" passes this launcher's own). Its
//       standard streams go to a file. Prints "exit <code> output <hex>". The program starts once
//       the clipboard is free; with --hold the clipboard is then held open by this launcher's own
//       window for the whole run of the program.
//   tavclip-launch put x<hex>     Empties the clipboard and puts exactly these bytes as CF_OEMTEXT.
//   tavclip-launch put-other      Empties the clipboard and puts data in a private format only.
//   tavclip-launch clear          Empties the clipboard.
//   tavclip-launch get            Prints "oemtext <hex of the whole block>" or "none".
//
// Exit code 0 when the request was carried out, 1 when a service failed, 2 on a bad command line.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/hex.h"

namespace {

// "x" and the bytes in hex: any byte, NUL included, through a command line.
bool DecodeArgument(const char* argument, std::string& bytes) {
  if (argument[0] != 'x') return false;
  const std::optional<std::string> decoded = DecodeHex(argument + 1);
  if (!decoded) return false;
  bytes = *decoded;
  return true;
}

int Fail(const char* what) {
  std::fprintf(stderr, "tavclip-launch: %s failed, error %lu\n", what, GetLastError());
  return 1;
}

// Under Wine two processes that open the clipboard with no window are not kept apart; a window of
// our own makes the clipboard ours alone while it is open.
HWND CreateOwnerWindow() {
  return CreateWindowExA(0, "STATIC", "tavclip-launch", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         nullptr, nullptr);
}

// Another program (Wine's desktop process mirroring the clipboard to X11, say) may hold the
// clipboard for a moment. The launcher waits for it rather than fail, and starts the tool, which
// must not wait, only once the clipboard is free.
bool OpenClipboardPatiently(HWND owner) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (OpenClipboard(owner)) return true;
    Sleep(50);
  }
  return false;
}

// Replaces the clipboard's content by one block in one format; an empty `bytes` with format 0
// only empties it.
int ReplaceClipboard(UINT format, const std::string& bytes) {
  const HWND owner = CreateOwnerWindow();
  if (!owner) return Fail("CreateWindowEx");
  if (!OpenClipboardPatiently(owner)) return Fail("OpenClipboard");
  int result = 0;
  if (!EmptyClipboard()) {
    result = Fail("EmptyClipboard");
  } else if (format != 0) {
    const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    void* address = block ? GlobalLock(block) : nullptr;
    if (!address) {
      result = Fail("GlobalAlloc");
    } else {
      std::memcpy(address, bytes.data(), bytes.size());
      GlobalUnlock(block);
      if (!SetClipboardData(format, block)) {
        result = Fail("SetClipboardData");
        GlobalFree(block);
      }
    }
  }
  CloseClipboard();
  DestroyWindow(owner);
  return result;
}

int PrintClipboard() {
  const HWND owner = CreateOwnerWindow();
  if (!owner) return Fail("CreateWindowEx");
  if (!OpenClipboardPatiently(owner)) return Fail("OpenClipboard");
  const HANDLE data = GetClipboardData(CF_OEMTEXT);
  const char* address = data ? static_cast<const char*>(GlobalLock(data)) : nullptr;
  if (address) {
    std::printf("oemtext %s\n", EncodeHex(std::string_view(address, GlobalSize(data))).c_str());
    GlobalUnlock(data);
  } else {
    std::printf("none\n");
  }
  CloseClipboard();
  DestroyWindow(owner);
  return 0;
}

HANDLE OpenInheritable(const char* name, DWORD access, DWORD disposition, DWORD flags) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     disposition, flags, nullptr);
}

int RunProgram(bool hold, const std::string* directory, const char* program,
               const std::string& commandLine, const std::string* environment) {
  char folder[MAX_PATH];
  char outputName[MAX_PATH];
  if (!GetTempPathA(MAX_PATH, folder) || !GetTempFileNameA(folder, "tcl", 0, outputName)) {
    return Fail("GetTempFileName");
  }
  const HANDLE output = OpenInheritable(outputName, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
  const HANDLE input = OpenInheritable("NUL", GENERIC_READ, OPEN_EXISTING, 0);
  if (output == INVALID_HANDLE_VALUE || input == INVALID_HANDLE_VALUE) return Fail("CreateFile");

  const HWND owner = CreateOwnerWindow();
  if (!owner) return Fail("CreateWindowEx");
  if (!OpenClipboardPatiently(owner)) return Fail("OpenClipboard");
  if (!hold) CloseClipboard();

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION process = {};
  // CreateProcessA may change the command line it is given: hand it a copy each time.
  std::string line;
  std::string block;
  if (environment) block = *environment + std::string(2, '\0');
  BOOL started = FALSE;
  // Wine now and then fails a start with ERROR_INTERNAL_ERROR; a second try succeeds.
  for (int attempt = 0; attempt < 20 && !started; ++attempt) {
    line = commandLine;
    started = CreateProcessA(program, line.data(), nullptr, nullptr, TRUE, 0,
                             environment ? block.data() : nullptr,
                             directory ? directory->c_str() : nullptr, &startup, &process);
    if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
    if (!started) Sleep(100);
  }
  if (!started) return Fail("CreateProcess");
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (hold) CloseClipboard();
  DestroyWindow(owner);

  std::string written;
  char chunk[4096];
  DWORD got = 0;
  SetFilePointer(output, 0, nullptr, FILE_BEGIN);
  while (ReadFile(output, chunk, sizeof chunk, &got, nullptr) && got > 0)
    written.append(chunk, got);
  CloseHandle(output);
  CloseHandle(input);
  std::printf("exit %lu output %s\n", code, EncodeHex(written).c_str());
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: tavclip-launch run [--hold] [--cwd x<hex>] <program> x<line> x<env>|-\n"
               "       tavclip-launch put x<hex> | put-other | clear | get\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string verb = argv[1];
  std::string bytes;
  if (verb == "put" && argc == 3 && DecodeArgument(argv[2], bytes)) {
    return ReplaceClipboard(CF_OEMTEXT, bytes);
  }
  if (verb == "put-other" && argc == 2) {
    const UINT format = RegisterClipboardFormatA("tavclip test data");
    if (!format) return Fail("RegisterClipboardFormat");
    return ReplaceClipboard(format, "not text");
  }
  if (verb == "clear" && argc == 2) return ReplaceClipboard(0, "");
  if (verb == "get" && argc == 2) return PrintClipboard();
  if (verb != "run") return Usage();

  int at = 2;
  bool hold = false;
  std::string directory;
  bool hasDirectory = false;
  for (; at < argc && argv[at][0] == '-' && argv[at][1] == '-'; ++at) {
    const std::string option = argv[at];
    if (option == "--hold") {
      hold = true;
    } else if (option == "--cwd" && at + 1 < argc && DecodeArgument(argv[at + 1], directory)) {
      hasDirectory = true;
      ++at;
    } else {
      return Usage();
    }
  }
  if (argc - at != 3) return Usage();
  std::string commandLine;
  std::string environment;
  const bool inherit = std::strcmp(argv[at + 2], "-") == 0;
  if (!DecodeArgument(argv[at + 1], commandLine)) return Usage();
  if (!inherit && !DecodeArgument(argv[at + 2], environment)) return Usage();
  return RunProgram(hold, hasDirectory ? &directory : nullptr, argv[at], commandLine,
                    inherit ? nullptr : &environment);
}
