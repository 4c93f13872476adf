// The platform services the tool calls, under their Windows names.
//
// On Windows they come from the system SDK. Elsewhere this header declares them itself, from the
// documented signatures, and the program gets an implementation by linking one backend: the
// native Linux services (platform/linux) or the recording fake used by the tests (platform/fake).
#pragma once

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#else

#include <cstddef>
#include <cstdint>

typedef int BOOL;
typedef unsigned int UINT;
typedef std::uint32_t DWORD;
typedef std::size_t SIZE_T;
typedef void* HANDLE;
typedef void* HGLOBAL;
typedef void* HWND;
typedef void* LPVOID;
typedef char* LPSTR;
typedef char* LPCH;
typedef const char* LPCSTR;

constexpr UINT CF_OEMTEXT = 7;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;

// The raw command line: the program name and the arguments as one NUL-terminated text.
LPSTR GetCommandLineA();
// The environment as it was at start: "NAME=value" entries, each NUL-terminated, ending with an
// empty entry.
LPCH GetEnvironmentStringsA();
// Ends the process with the given code. The tests' fake records the code and returns.
void ExitProcess(UINT uExitCode);

// Opens the clipboard for this process; non-zero on success. On Linux it also fails once a read of
// the store could not be completed in this run (it waited past its bound, or the system lacked
// descriptors, memory or the disk's bytes): such a read yields an empty value that nobody stored.
BOOL OpenClipboard(HWND hWndNewOwner);
// The clipboard's handle for a format, or null (also when the clipboard is not open to us). The
// handle stays the clipboard's: the caller never frees it.
HANDLE GetClipboardData(UINT uFormat);
// Empties the open clipboard and makes this process its owner; non-zero on success.
BOOL EmptyClipboard();
// Hands a movable block to the open clipboard; non-null when taken, and the block is then the
// clipboard's.
HANDLE SetClipboardData(UINT uFormat, HANDLE hMem);
BOOL CloseClipboard();

// Movable memory blocks: allocate (null on failure), lock to an address (null for a null or bad
// handle), unlock, free (null on success), and the block's size in bytes (0 for a bad handle).
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
LPVOID GlobalLock(HGLOBAL hMem);
BOOL GlobalUnlock(HGLOBAL hMem);
HGLOBAL GlobalFree(HGLOBAL hMem);
SIZE_T GlobalSize(HGLOBAL hMem);

// Reads one key of one section of a profile file into lpReturnedString (at most nSize - 1
// characters and a NUL); a missing file, section or key gives lpDefault ("" when null). Returns
// the number of characters copied.
DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                               LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName);
// Creates or updates one key of one section of a profile file; non-zero on success.
BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                                LPCSTR lpFileName);

#endif
