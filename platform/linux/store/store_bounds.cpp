#include "platform/linux/store/store_bounds.h"

#include <signal.h>
#include <sys/resource.h>

namespace {

// A write past the file-size limit (which a login may set per user) would kill the run, with
// an exit code other than 0 and a store half written; ignored, it fails with EFBIG instead, as
// Windows fails such a write, and the store's writer leaves the store as it was. Set here, beside
// the check every write calls: the linker leaves out of a program any object of a static library
// that nothing in it calls, and such an object's start-up code with it.
[[maybe_unused]] const bool FileSizeSignalIgnored = signal(SIGXFSZ, SIG_IGN) != SIG_ERR;

}  // namespace

// A write that fails partway tears a store rewritten in place, and one killed partway (a file-size
// limit, which a login may set per user) tears it however it is written. Past what any run reads,
// the store would read as missing for every user from then on.
bool CanWriteWhole(std::uint64_t size) {
  if (size > MaxStoreBytes) return false;
  struct rlimit limit;
  return getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
         size <= limit.rlim_cur;
}
