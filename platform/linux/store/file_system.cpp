#include "platform/linux/store/file_system.h"

#include <sys/vfs.h>

namespace {

// As the kernel names them for cifs mounts, SMB 1 and SMB 2 and later.
constexpr long CifsMagic = 0xFF534D42;
constexpr long Smb2Magic = 0xFE534D42;

}  // namespace

bool IsSmbShare(int fd) {
  struct statfs system;
  if (fstatfs(fd, &system) != 0) return false;
  const long type = static_cast<long>(system.f_type);
  return type == CifsMagic || type == Smb2Magic;
}
