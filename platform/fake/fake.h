// A fake platform for the tests: plays the clipboard, movable blocks, the command line, the
// environment and the profile services, records every call with its arguments in order, and can be
// told to fail the calls a handler must survive.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/services.h"

namespace fake {

// Every service call, in order, written as "Name(arg, arg)". Texts appear as they were passed,
// a null pointer as "null"; block handles as "block#N" in order of creation ("block#0" for null).
extern std::vector<std::string> Calls;

extern std::string CommandLine;
// The environment block, entries separated by NULs; the final empty entry is added by the fake.
extern std::string Environment;

extern bool FailOpenClipboard;
extern bool FailEmptyClipboard;
extern bool FailSetClipboardData;
extern bool FailGlobalAlloc;
extern bool FailGlobalLock;

// Profile files by path: section -> key -> value, names compared exactly.
extern std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> Profiles;

extern UINT ExitCode;
extern bool Exited;

// Back to an empty clipboard, no files, no failures, no calls.
void Reset();
// Puts a block holding exactly these bytes on the clipboard as CF_OEMTEXT (no NUL added).
void PutOnClipboard(const std::string& bytes);
// Empties the clipboard of every format, as another program's copy of an image would.
void ClearClipboard();
// True while the clipboard holds a CF_OEMTEXT block; its bytes up to the first NUL.
bool ClipboardHasText();
std::string ClipboardText();
bool ClipboardIsOpen();
// Blocks the tool allocated that are neither freed nor owned by the clipboard.
int LeakedBlocks();
// Blocks freed although the clipboard owned them.
int ClipboardBlocksFreed();

}  // namespace fake
