// The background process shared by the clipboard backends.

#include "platform/linux/clipboard_common/background.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/base/deadline.h"

namespace {

// The descriptor the ready pipe gets in the background process, right after the standard streams.
constexpr int ReadyDescriptor = 3;

// Cuts the new process loose from whoever started the tool. Only the ready pipe survives, as
// ReadyDescriptor: any other descriptor the caller let through (a harness's pipe, at any number)
// would stay open as long as the text is served, and whoever waits for its end would wait too.
int DetachFromCaller(int ready) {
  setsid();
  // Staying in the caller's folder would keep it busy (a share could not be unmounted) for as
  // long as the text is served: a process that cannot leave it serves nothing.
  if (chdir("/") != 0) _exit(0);
  signal(SIGHUP, SIG_IGN);
  // A requestor may close its end of a socket or pipe while it is being written to.
  signal(SIGPIPE, SIG_IGN);
  // Moved out of the way first, so that setting up the standard streams cannot overwrite it.
  const int kept = fcntl(ready, F_DUPFD, 10);
  const int devNull = open("/dev/null", O_RDWR);
  if (devNull >= 0) {
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(devNull, 2);
  }
  if (kept < 0) {
    close_range(ReadyDescriptor, ~0U, 0);
    return -1;
  }
  dup2(kept, ReadyDescriptor);
  close_range(ReadyDescriptor + 1, ~0U, 0);
  return ReadyDescriptor;
}

}  // namespace

pid_t StartBackgroundProcess(int* ready) {
  *ready = -1;
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    *ready = DetachFromCaller(pipeEnds[1]);
    return 0;
  }
  close(pipeEnds[1]);
  if (child < 0) {
    close(pipeEnds[0]);
    return -1;
  }
  *ready = pipeEnds[0];
  return child;
}

bool ReportReady(int ready) {
  if (ready < 0) return false;
  const char done = 1;
  const bool told = write(ready, &done, 1) == 1;
  close(ready);
  return told;
}

bool WaitUntilReady(int ready, long milliseconds) {
  if (ready < 0) return false;
  const Deadline end = DeadlineAfter(milliseconds);
  bool reported = false;
  for (;;) {
    pollfd pending{ready, POLLIN, 0};
    const int polled = poll(&pending, 1, PollTimeout(end));
    if (polled < 0 && errno == EINTR) continue;
    if (polled > 0) {
      char done = 0;
      reported = read(ready, &done, 1) == 1;
    }
    break;
  }
  close(ready);
  return reported;
}

void EndBackgroundProcess() { _exit(0); }
