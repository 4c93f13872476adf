// Calls on files and folders that more than one step of the store's reads and writes makes.
#pragma once

#include <string>

#include "platform/linux/store/file/descriptor.h"

// The /proc name of the descriptor `fd`, which opens or links the very file the descriptor holds,
// whatever its names have become; it names nothing where /proc is not mounted.
std::string ProcFdPath(int fd);

// Closes the descriptor now; false when the close reports an error, as network file systems may
// do for a write that failed late.
bool CloseChecked(Descriptor& descriptor);

// A rename or a link is on disk only once its folder is. A folder we may not read, or a file
// system that cannot sync one, has nothing more to give: the change is made all the same.
void SyncFolder(int folderFd);

// Whether the file system refuses hard links outright (some network shares, FAT).
bool IsNoLinksError(int error);
