/*
 * Names, closes and syncs descriptors, and sorts link errors.
 */
#include "platform/linux/store/file/file_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

std::string ProcFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool CloseChecked(Descriptor& descriptor) {
  // Emptied first, so the destructor cannot close the number again.
  const int fd = std::exchange(descriptor.fd, -1);
  return fd < 0 || close(fd) == 0;
}

void SyncFolder(int folderFd) {
  // Opened anew because fsync fails on an O_PATH descriptor.
  const Descriptor folder(openat(folderFd, ".", O_RDONLY | O_DIRECTORY | SafeOpenFlags));
  if (folder.fd >= 0) fsync(folder.fd);
}

bool IsNoLinksError(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS;
}
