#include "platform/linux/store/file/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/store/file/descriptor.h"

namespace {

// As the kernel names them for cifs mounts, SMB 1 and SMB 2 and later.
constexpr long CifsMagic = 0xFF534D42;
constexpr long Smb2Magic = 0xFE534D42;
constexpr long NfsMagic = 0x6969;

FileSystemKind KindOfMagic(long type) {
  if (type == CifsMagic || type == Smb2Magic) return FileSystemKind::Smb;
  return type == NfsMagic ? FileSystemKind::Nfs : FileSystemKind::Local;
}

FileSystemKind KindOfTypeName(const char* name, std::size_t length) {
  const auto is = [&](const char* type) {
    return length == std::strlen(type) && std::memcmp(name, type, length) == 0;
  };
  if (is("nfs") || is("nfs4")) return FileSystemKind::Nfs;
  if (is("cifs") || is("smb3")) return FileSystemKind::Smb;
  return FileSystemKind::Local;
}

// The kind of the mount whose ID is `id`, from this process's mount table; false when the table
// cannot be read or does not list it (a mount of another namespace).
bool KindFromMountTable(unsigned long long id, FileSystemKind& kind) {
  const Descriptor table(open("/proc/self/mountinfo", O_RDONLY | SafeOpenFlags));
  if (table.fd < 0) return false;
  // A line: "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER_OPTIONS".
  // Read whole, in one go or a few: the table of a busy machine runs to tens of kilobytes.
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = read(table.fd, buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  for (std::size_t line = 0; line < text.size();) {
    std::size_t end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    char* after = nullptr;
    const unsigned long long lineId = std::strtoull(text.c_str() + line, &after, 10);
    if (after != text.c_str() + line && lineId == id) {
      // Mount points may hold spaces only as escapes (\040), so " - " marks the type's start.
      const std::size_t separator = text.find(" - ", line);
      if (separator == std::string::npos || separator >= end) return false;
      const std::size_t type = separator + 3;
      const std::size_t typeEnd = text.find(' ', type);
      if (typeEnd == std::string::npos || typeEnd > end) return false;
      kind = KindOfTypeName(text.data() + type, typeEnd - type);
      return true;
    }
    line = end + 1;
  }
  return false;
}

}  // namespace

FileSystemKind FileSystemOf(int fd) {
  // The mount table answers without asking the server: the mount's ID comes from the attributes
  // the client already holds (AT_STATX_DONT_SYNC), and the table is the kernel's own. Any miss
  // falls back to asking the file system itself, never to a guess: a store on SMB taken for a
  // local one would be locked with flock, which clashes there with its own turn.
  struct statx status {};
  FileSystemKind kind = FileSystemKind::Local;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &status) == 0 &&
      (status.stx_mask & STATX_MNT_ID) && KindFromMountTable(status.stx_mnt_id, kind)) {
    return kind;
  }
  struct statfs system;
  return fstatfs(fd, &system) == 0 ? KindOfMagic(static_cast<long>(system.f_type))
                                   : FileSystemKind::Local;
}

bool IsNetworkShare(FileSystemKind kind) { return kind != FileSystemKind::Local; }
