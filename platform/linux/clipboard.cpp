// The native clipboard. Until the X11 backend lands the clipboard cannot be opened, and the
// handlers behave as for a clipboard that another program holds.

#include "platform/services.h"

BOOL OpenClipboard(HWND) { return 0; }
HANDLE GetClipboardData(UINT) { return nullptr; }
BOOL EmptyClipboard() { return 0; }
HANDLE SetClipboardData(UINT, HANDLE) { return nullptr; }
BOOL CloseClipboard() { return 0; }
