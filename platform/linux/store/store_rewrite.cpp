#include "platform/linux/store/store_rewrite.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/linux/store/file_bytes.h"
#include "platform/linux/store/file_system.h"

namespace {

// Whether the file has a hole from `from` on. Writing the rewrite over it would fill it: a few
// kilobytes planted on disk could cost a whole disk, and a full disk met halfway tears the store.
// Decided by the file system's own word, not by counting blocks (compressed and inline files have
// fewer blocks than bytes and no hole); where it cannot tell, the file is all data.
bool HasHoleFrom(int fd, std::uint64_t from, std::uint64_t size) {
  if (from >= size) return false;
  const off_t hole = lseek(fd, static_cast<off_t>(from), SEEK_HOLE);
  return hole >= 0 && static_cast<std::uint64_t>(hole) < size;
}

bool ReadExactlyAt(int fd, char* into, std::size_t count, std::uint64_t offset) {
  while (count > 0) {
    std::size_t got = 0;
    // A file that ends early was changed by someone who did not take the lock: do not guess.
    if (!ReadSomeAt(fd, into, count, offset, got) || got == 0) return false;
    into += got;
    offset += got;
    count -= got;
  }
  return true;
}

// How many leading bytes of `insert` the file already holds at `from`, looking no further than
// `limit` bytes: what Windows does not write again.
bool CountSameBytes(int fd, const std::string& insert, std::uint64_t from, std::uint64_t limit,
                    std::uint64_t& same, std::vector<char>& buffer) {
  same = 0;
  const std::uint64_t end = std::min<std::uint64_t>(insert.size(), limit);
  while (same < end) {
    const std::size_t step =
        static_cast<std::size_t>(std::min<std::uint64_t>(end - same, FileChunkSize));
    if (!ReadExactlyAt(fd, buffer.data(), step, from + same)) return false;
    const auto mismatch = std::mismatch(buffer.data(), buffer.data() + step, insert.data() + same);
    same += static_cast<std::uint64_t>(mismatch.first - buffer.data());
    if (mismatch.first != buffer.data() + step) break;
  }
  return true;
}

// Moves `count` bytes from `from` to `to` inside the file, as memmove does: back to front when
// the bytes move towards the end, so that none is overwritten before it is read.
bool MoveBytes(int fd, std::uint64_t from, std::uint64_t to, std::uint64_t count,
               std::vector<char>& buffer) {
  if (from == to) return true;
  for (std::uint64_t done = 0; done < count;) {
    const std::size_t step =
        static_cast<std::size_t>(std::min<std::uint64_t>(count - done, FileChunkSize));
    const std::uint64_t at = to > from ? count - done - step : done;
    if (!ReadExactlyAt(fd, buffer.data(), step, from + at)) return false;
    if (!WriteAllAt(fd, buffer.data(), step, to + at)) return false;
    done += step;
  }
  return true;
}

}  // namespace

bool RewriteStore(int fd, std::uint64_t oldSize, const ProfileEdit& edit) {
  std::vector<char> buffer(FileChunkSize);
  const std::uint64_t newSize = EditedSize(oldSize, edit);
  const std::uint64_t tailFrom = edit.cutTo;
  const std::uint64_t tailTo = edit.cutFrom + edit.insert.size();
  if (HasHoleFrom(fd, edit.cutFrom, oldSize)) return false;
  // cifs answers a reservation with success and reserves nothing: there a full share shows only
  // while writing, as where nothing can be reserved.
  if (newSize > edit.cutFrom && !IsSmbShare(fd)) {
    // Every block the rewrite will write is given room before the first byte changes, so that a
    // full disk fails it with the store as it was; blocks the file has already cost nothing, and
    // the size stays as it is. Where the file system cannot reserve, a full disk shows only while
    // writing, as on Windows.
    const int reserved = fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(edit.cutFrom),
                                   static_cast<off_t>(newSize - edit.cutFrom));
    if (reserved != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return false;
  }
  std::uint64_t same = 0;
  if (!CountSameBytes(fd, edit.insert, edit.cutFrom, edit.cutTo - edit.cutFrom, same, buffer)) {
    return false;
  }
  if (!MoveBytes(fd, tailFrom, tailTo, oldSize - tailFrom, buffer)) return false;
  if (!WriteAllAt(fd, edit.insert.data() + same, edit.insert.size() - same, edit.cutFrom + same)) {
    return false;
  }
  if (newSize < oldSize && ftruncate(fd, static_cast<off_t>(newSize)) != 0) return false;
  return fsync(fd) == 0;
}
