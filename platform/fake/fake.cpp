/*
 * Plays the platform's services in memory: a test sets the inputs and failure switches, runs code
 * that calls the services, then inspects what is left. Each service call first adds its text to
 * Calls, so refused calls are recorded too, then acts on the shared state. Blocks owns the memory
 * behind the handles, and ClipboardBlock points at the one on the clipboard. SetClipboardData
 * succeeds only after OpenClipboard and then EmptyClipboard in the same session. State is global
 * and carries over until Reset.
 */
#include "platform/fake/fake.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace fake {

std::vector<std::string> Calls;
std::string CommandLine;
std::string Environment;
bool FailOpenClipboard = false;
bool FailEmptyClipboard = false;
bool FailSetClipboardData = false;
bool FailGlobalAlloc = false;
bool FailGlobalLock = false;
std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> Profiles;
UINT ExitCode = 0;
bool Exited = false;

namespace {

struct Block {
  int number;
  std::vector<char> bytes;
  // A freed block stays in the list, so its number is not reused and later calls can still name
  // it.
  bool freed = false;
  // Stays set once given, even after the clipboard drops the block, so such a block never counts
  // as leaked.
  bool ownedByClipboard = false;
};

// A block's address is its handle, so each is allocated separately and stays put while the vector
// grows.
std::vector<std::unique_ptr<Block>> Blocks;
Block* ClipboardBlock = nullptr;
bool Open = false;
bool Emptied = false;
std::string EnvironmentBlockStorage;
std::string CommandLineStorage;

std::string Text(const char* text) { return text ? std::string(text) : std::string("null"); }

// Compares addresses without dereferencing the handle, so a null, freed or foreign one simply
// gives null.
Block* Find(HANDLE handle) {
  for (auto& block : Blocks) {
    if (block.get() == handle && !block->freed) return block.get();
  }
  return nullptr;
}

// Unlike Find, this also matches freed blocks, so a second GlobalFree is recorded under the
// block's number.
std::string Name(HANDLE handle) {
  if (!handle) return "block#0";
  for (auto& block : Blocks) {
    if (block.get() == handle) return "block#" + std::to_string(block->number);
  }
  return "block#?";
}

Block* NewBlock(std::size_t size) {
  Blocks.push_back(std::make_unique<Block>());
  Block* block = Blocks.back().get();
  // Counted after the push, so numbers start at 1 and 0 is left for null.
  block->number = static_cast<int>(Blocks.size());
  block->bytes.assign(size, '\0');
  return block;
}

void Record(std::string call) { Calls.push_back(std::move(call)); }

}  // namespace

void Reset() {
  Calls.clear();
  CommandLine.clear();
  Environment.clear();
  FailOpenClipboard = FailEmptyClipboard = FailSetClipboardData = false;
  FailGlobalAlloc = FailGlobalLock = false;
  Profiles.clear();
  ExitCode = 0;
  Exited = false;
  // Destroys the blocks, so earlier handles and locked pointers become invalid, and numbering
  // restarts.
  Blocks.clear();
  ClipboardBlock = nullptr;
  Open = false;
  Emptied = false;
}

void PutOnClipboard(const std::string& bytes) {
  // This takes a number too: after Reset and one PutOnClipboard, the first GlobalAlloc gives
  // block#2.
  Block* block = NewBlock(bytes.size());
  std::memcpy(block->bytes.data(), bytes.data(), bytes.size());
  block->ownedByClipboard = true;
  ClipboardBlock = block;
}

void ClearClipboard() { ClipboardBlock = nullptr; }

bool ClipboardHasText() { return ClipboardBlock != nullptr; }

std::string ClipboardText() {
  if (!ClipboardBlock) return std::string();
  const std::vector<char>& bytes = ClipboardBlock->bytes;
  // The size bounds the search because a block need not hold a NUL: the two bytes "ab" give length
  // 2.
  std::size_t length = 0;
  while (length < bytes.size() && bytes[length] != '\0') ++length;
  return std::string(bytes.data(), length);
}

bool ClipboardIsOpen() { return Open; }

int ClipboardBlocksFreed() {
  int freed = 0;
  for (auto& block : Blocks) {
    if (block->freed && block->ownedByClipboard) ++freed;
  }
  return freed;
}

int LeakedBlocks() {
  int leaked = 0;
  for (auto& block : Blocks) {
    if (!block->freed && !block->ownedByClipboard) ++leaked;
  }
  return leaked;
}

}  // namespace fake

using namespace fake;

LPSTR GetCommandLineA() {
  Record("GetCommandLineA()");
  CommandLineStorage = CommandLine;
  return CommandLineStorage.data();
}

LPCH GetEnvironmentStringsA() {
  Record("GetEnvironmentStringsA()");
  EnvironmentBlockStorage = Environment;
  EnvironmentBlockStorage += '\0';
  // The first NUL ends the last entry and this one ends the block: "A=1" becomes "A=1", NUL, NUL.
  EnvironmentBlockStorage += '\0';
  return EnvironmentBlockStorage.data();
}

void ExitProcess(UINT uExitCode) {
  Record("ExitProcess(" + std::to_string(uExitCode) + ")");
  ExitCode = uExitCode;
  // Unlike the real call this returns, so the caller's next statements still run.
  Exited = true;
}

BOOL OpenClipboard(HWND hWndNewOwner) {
  Record(std::string("OpenClipboard(") + (hWndNewOwner ? "window" : "null") + ")");
  if (FailOpenClipboard || Open) return 0;
  Open = true;
  Emptied = false;
  return 1;
}

HANDLE GetClipboardData(UINT uFormat) {
  Record("GetClipboardData(" + std::to_string(uFormat) + ")");
  if (!Open || uFormat != CF_OEMTEXT) return nullptr;
  return ClipboardBlock;
}

BOOL EmptyClipboard() {
  Record("EmptyClipboard()");
  if (!Open || FailEmptyClipboard) return 0;
  // The old block is dropped but not freed, so pointers into it stay valid until Reset.
  ClipboardBlock = nullptr;
  Emptied = true;
  return 1;
}

HANDLE SetClipboardData(UINT uFormat, HANDLE hMem) {
  Record("SetClipboardData(" + std::to_string(uFormat) + ", " + Name(hMem) + ")");
  if (!Open || !Emptied || FailSetClipboardData) return nullptr;
  // Windows accepts a null handle (delayed rendering); the format is then on the clipboard with
  // no data, which reads as no text.
  Block* block = Find(hMem);
  // Ownership passes only on success; after a refusal above, the block counts as leaked until the
  // caller frees it.
  if (block) block->ownedByClipboard = true;
  ClipboardBlock = block;
  // Null means failure, so success with a null handle needs some other value.
  return hMem ? hMem : reinterpret_cast<HANDLE>(1);
}

BOOL CloseClipboard() {
  Record("CloseClipboard()");
  if (!Open) return 0;
  Open = false;
  return 1;
}

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  char flags[16];
  std::snprintf(flags, sizeof flags, "0x%X", uFlags);
  Record(std::string("GlobalAlloc(") + flags + ", " + std::to_string(dwBytes) + ")");
  if (FailGlobalAlloc) return nullptr;
  return NewBlock(dwBytes);
}

LPVOID GlobalLock(HGLOBAL hMem) {
  Record("GlobalLock(" + Name(hMem) + ")");
  Block* block = Find(hMem);
  if (!block || FailGlobalLock) return nullptr;
  return block->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL hMem) {
  Record("GlobalUnlock(" + Name(hMem) + ")");
  // Locks are not counted; Windows also returns 0 when the last lock is released.
  return 0;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
  Record("GlobalFree(" + Name(hMem) + ")");
  Block* block = Find(hMem);
  // Returning the handle signals failure, which is also what a second free of one block gets.
  if (!block) return hMem;
  block->freed = true;
  return nullptr;
}

SIZE_T GlobalSize(HGLOBAL hMem) {
  Record("GlobalSize(" + Name(hMem) + ")");
  Block* block = Find(hMem);
  return block ? block->bytes.size() : 0;
}

DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                               LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName) {
  Record("GetPrivateProfileStringA(" + Text(lpAppName) + ", " + Text(lpKeyName) + ", " +
         Text(lpDefault) + ", buffer, " + std::to_string(nSize) + ", " + Text(lpFileName) + ")");
  std::string value = lpDefault ? lpDefault : "";
  // Looked up with find, since operator[] would add empty entries to Profiles on a mere read.
  auto file = Profiles.find(Text(lpFileName));
  if (file != Profiles.end()) {
    auto section = file->second.find(Text(lpAppName));
    if (section != file->second.end()) {
      auto key = section->second.find(Text(lpKeyName));
      if (key != section->second.end()) value = key->second;
    }
  }
  // Must precede the cut: nSize is unsigned, so nSize - 1 would wrap. With nSize 4, "hello" is
  // stored as "hel" and a NUL, and 3 is returned.
  if (nSize == 0) return 0;
  if (value.size() > nSize - 1) value.resize(nSize - 1);
  std::memcpy(lpReturnedString, value.c_str(), value.size() + 1);
  return static_cast<DWORD>(value.size());
}

BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                                LPCSTR lpFileName) {
  Record("WritePrivateProfileStringA(" + Text(lpAppName) + ", " + Text(lpKeyName) + ", " +
         Text(lpString) + ", " + Text(lpFileName) + ")");
  if (!lpAppName || !lpKeyName || !lpFileName) return 0;
  if (!lpString) {
    // Deleting a key that does not exist also succeeds.
    Profiles[lpFileName][lpAppName].erase(lpKeyName);
  } else {
    Profiles[lpFileName][lpAppName][lpKeyName] = lpString;
  }
  return 1;
}
