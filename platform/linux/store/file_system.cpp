#include "platform/linux/store/file_system.h"

#include <sys/vfs.h>

namespace {

// As the kernel names them for cifs mounts, SMB 1 and SMB 2 and later.
constexpr long CifsMagic = 0xFF534D42;
constexpr long Smb2Magic = 0xFE534D42;
constexpr long NfsMagic = 0x6969;

long FileSystemType(int fd) {
  struct statfs system;
  return fstatfs(fd, &system) == 0 ? static_cast<long>(system.f_type) : 0;
}

bool IsSmb(long type) { return type == CifsMagic || type == Smb2Magic; }

}  // namespace

// On a share fstatfs is a call to the server: each question asks once.
bool IsSmbShare(int fd) { return IsSmb(FileSystemType(fd)); }

bool IsNetworkShare(int fd) {
  const long type = FileSystemType(fd);
  return IsSmb(type) || type == NfsMagic;
}
