// Calls that some file systems lack (network shares above all), refused to a process as such a
// file system refuses them, so that the program's way around each is tried on any machine.
#pragma once

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <utility>
#include <vector>

// Any of these may be combined.
constexpr unsigned RefuseUnnamedFiles = 1;  // an open with O_TMPFILE fails with EOPNOTSUPP
constexpr unsigned RefuseReserving = 2;     // fallocate fails with EOPNOTSUPP
constexpr unsigned RefuseHoleSeeks = 4;     // lseek with SEEK_DATA or SEEK_HOLE fails with EINVAL
constexpr unsigned RefuseLocks = 8;         // flock fails with ENOLCK
constexpr unsigned RefuseAllOfThem =
    RefuseUnnamedFiles | RefuseReserving | RefuseHoleSeeks | RefuseLocks;

// Makes every later call in `refused` fail in this process and in all it starts, as the file
// system would. False where that cannot be done: seccomp refused, or a machine other than x86_64,
// whose call numbers the filter does not know.
inline bool RefuseCalls(unsigned refused) {
#if defined(__x86_64__)
  const auto load = [](std::size_t offset) {
    return sock_filter BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<unsigned>(offset));
  };
  const auto fail = [](int error) {
    return sock_filter BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error));
  };
  const auto number = offsetof(seccomp_data, nr);
  // Only the low half of an argument: on x86_64 it comes first, and every flag looked at lies
  // there.
  const auto argument = [](int index) { return offsetof(seccomp_data, args) + 8 * index; };
  // Each check loads the call's number afresh, jumps past itself when the call is another, and
  // otherwise fails the call or falls through to the next check.
  std::vector<sock_filter> filter = {
      load(offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  if (refused & RefuseUnnamedFiles) {
    // O_TMPFILE holds O_DIRECTORY's bit, which plain opens of folders carry too: only its own.
    const unsigned unnamed = O_TMPFILE & ~O_DIRECTORY;
    const std::pair<unsigned, int> opens[] = {{__NR_openat, 2}, {__NR_open, 1}};
    for (const auto& [call, flags] : opens) {
      filter.insert(
          filter.end(),
          {load(number), BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 3), load(argument(flags)),
           BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, unnamed, 0, 1), fail(EOPNOTSUPP)});
    }
  }
  if (refused & RefuseReserving) {
    filter.insert(filter.end(),
                  {load(number), BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fallocate, 0, 1),
                   fail(EOPNOTSUPP)});
  }
  if (refused & RefuseHoleSeeks) {
    filter.insert(filter.end(),
                  {load(number), BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_lseek, 0, 4),
                   load(argument(2)), BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SEEK_DATA, 1, 0),
                   BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SEEK_HOLE, 0, 1), fail(EINVAL)});
  }
  if (refused & RefuseLocks) {
    filter.insert(
        filter.end(),
        {load(number), BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_flock, 0, 1), fail(ENOLCK)});
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};
  // A process without CAP_SYS_ADMIN may install a filter only once it gives up gaining privileges
  // by exec, which nothing started here needs.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
  (void)refused;
  return false;
#endif
}
