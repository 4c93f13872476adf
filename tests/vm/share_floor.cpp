// The least a run can ask of a file server to change or read the store's line under the store's
// own lock: the floor that bench/share-requests and the shares' request budget hold the program
// against. It takes the lock the program takes on that share, but not the writer's turn, asks
// the file system nothing, looks for no stale copy and parses no profile: the store is one its
// caller made, with the key's line in it.
//
//   share_floor write STORE VALUE flock|byte
//       opens STORE for reading and writing, takes the store's sole lock, reads it whole, and
//       unless the line of Portaretalls already holds VALUE writes it from the first byte that
//       changes; a store that grows first gets its new end, flushed, as the program grows a store
//       where no room can be reserved, and a shorter one is cut. Then flushes, unlocks, closes.
//   share_floor read STORE flock|byte
//       opens STORE for reading, takes the store's shared lock, reads it whole, unlocks, closes,
//       and prints the value.
//
// The lock is flock (NFS) or the store's byte past the writer's turn (SMB). Ends with 0, or with
// 1 saying on standard error which call failed; the lock is tried once, as nobody else holds it.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The byte whose lock is the store's own on SMB, one past the writer's turn at 1 GiB, as
// platform/linux/store/store_lock.cpp takes it.
constexpr off_t SmbStoreByte = (off_t{1} << 30) + 1;

const std::string KeyLine = "\nPortaretalls=";

int Failed(const char* call) {
  std::fprintf(stderr, "share_floor: %s: %s\n", call, std::strerror(errno));
  return 1;
}

// `kind` is F_RDLCK, F_WRLCK or F_UNLCK, for either lock.
bool Lock(int fd, bool byte, short kind) {
  if (!byte) {
    const int operation = kind == F_WRLCK ? LOCK_EX : kind == F_RDLCK ? LOCK_SH : LOCK_UN;
    return flock(fd, operation | LOCK_NB) == 0;
  }
  struct flock lock = {};
  lock.l_type = kind;
  lock.l_whence = SEEK_SET;
  lock.l_start = SmbStoreByte;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool ReadAll(int fd, std::string& bytes) {
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
}

bool WriteAllAt(int fd, const char* bytes, std::size_t count, off_t at) {
  while (count > 0) {
    const ssize_t put = pwrite(fd, bytes, count, at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    count -= static_cast<std::size_t>(put);
    at += put;
  }
  return true;
}

// Where the value of the key's line starts in `bytes` and where it ends; false without the line.
bool FindValue(const std::string& bytes, std::size_t& from, std::size_t& to) {
  const std::size_t line = bytes.find(KeyLine);
  if (line == std::string::npos) return false;
  from = line + KeyLine.size();
  to = std::min(bytes.find_first_of("\r\n", from), bytes.size());
  return true;
}

int WriteValue(const char* path, const std::string& value, bool byte) {
  const int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return Failed("open");
  if (!Lock(fd, byte, F_WRLCK)) return Failed("lock");
  std::string old;
  if (!ReadAll(fd, old)) return Failed("read");
  std::size_t from = 0, to = 0;
  if (!FindValue(old, from, to)) {
    std::fprintf(stderr, "share_floor: no line of Portaretalls in %s\n", path);
    return 1;
  }
  const std::string next = old.substr(0, from) + value + old.substr(to);
  if (next != old) {
    const std::size_t first = static_cast<std::size_t>(
        std::mismatch(old.begin(), old.begin() + std::min(old.size(), next.size()), next.begin())
            .first -
        old.begin());
    // Past the old end first, flushed: a full share says so before a byte of the store changed.
    if (next.size() > old.size()) {
      if (!WriteAllAt(fd, next.data() + old.size(), next.size() - old.size(),
                      static_cast<off_t>(old.size()))) {
        return Failed("pwrite of the new end");
      }
      if (fsync(fd) != 0) return Failed("fsync of the new end");
    }
    const std::size_t end = std::min(old.size(), next.size());
    if (first < end && !WriteAllAt(fd, next.data() + first, end - first, static_cast<off_t>(first)))
      return Failed("pwrite");
    if (next.size() < old.size() && ftruncate(fd, static_cast<off_t>(next.size())) != 0)
      return Failed("ftruncate");
    if (fsync(fd) != 0) return Failed("fsync");
  }
  if (!Lock(fd, byte, F_UNLCK)) return Failed("unlock");
  if (close(fd) != 0) return Failed("close");
  return 0;
}

int ReadValue(const char* path, bool byte) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failed("open");
  if (!Lock(fd, byte, F_RDLCK)) return Failed("lock");
  std::string bytes;
  if (!ReadAll(fd, bytes)) return Failed("read");
  if (!Lock(fd, byte, F_UNLCK)) return Failed("unlock");
  if (close(fd) != 0) return Failed("close");
  std::size_t from = 0, to = 0;
  if (FindValue(bytes, from, to)) std::printf("%s\n", bytes.substr(from, to - from).c_str());
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: share_floor write STORE VALUE flock|byte\n"
               "       share_floor read STORE flock|byte\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::string lock = argv[argc - 1];
  if ((lock != "flock" && lock != "byte") || argc < 4) return Usage();
  if (mode == "write" && argc == 5) return WriteValue(argv[2], argv[3], lock == "byte");
  if (mode == "read" && argc == 4) return ReadValue(argv[2], lock == "byte");
  return Usage();
}
