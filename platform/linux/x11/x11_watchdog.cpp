// The watchdog is a POSIX timer with a thread-directed signal rather than a thread of its own: no
// thread to start, to join before fork or to stop before disconnect, and arming it is one system
// call. The signal handler does only what is safe there: one shutdown(SHUT_RD) on the saved
// descriptor. It touches no libxcb function (the interrupted call holds libxcb's lock), and it
// shuts only the reading side: a later write on a socket shut for writing would raise SIGPIPE,
// which a GET does not ignore.

#include "platform/linux/x11/x11_watchdog.h"

#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

namespace {

// The descriptor to cut while a call is armed, -1 otherwise. Cleared before the timer is
// disarmed, so a shot that lands between the two finds nothing to cut.
volatile std::sig_atomic_t ArmedDescriptor = -1;
int WatchedDescriptor = -1;
timer_t Timer{};
bool Watching = false;

// A real-time signal that nothing else in the program uses.
int WatchdogSignal() { return SIGRTMIN + 1; }

void CutConnection(int) {
  const int descriptor = ArmedDescriptor;
  if (descriptor >= 0) shutdown(descriptor, SHUT_RD);
}

timespec MonotonicTime(Deadline when) {
  // steady_clock is CLOCK_MONOTONIC, the clock the timer runs on.
  const auto since = when.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  timespec time{};
  time.tv_sec = static_cast<time_t>(seconds.count());
  time.tv_nsec = static_cast<long>(nanoseconds.count());
  return time;
}

}  // namespace

bool WatchConnection(xcb_connection_t* connection) {
  StopWatchingConnection();
  struct sigaction action {};
  action.sa_handler = CutConnection;
  sigemptyset(&action.sa_mask);
  if (sigaction(WatchdogSignal(), &action, nullptr) != 0) return false;
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, WatchdogSignal());
  if (pthread_sigmask(SIG_UNBLOCK, &signals, nullptr) != 0) return false;
  // Aimed at this thread: a signal for the process could land on the connecting thread.
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = WatchdogSignal();
  event._sigev_un._tid = gettid();
  if (timer_create(CLOCK_MONOTONIC, &event, &Timer) != 0) return false;
  WatchedDescriptor = xcb_get_file_descriptor(connection);
  Watching = true;
  return true;
}

void StopWatchingConnection() {
  if (!Watching) return;
  DisarmWatchdog();
  timer_delete(Timer);
  Watching = false;
  WatchedDescriptor = -1;
}

void ArmWatchdog(Deadline bound) {
  if (!Watching || bound == Deadline::max()) return;
  ArmedDescriptor = WatchedDescriptor;
  itimerspec shot{};
  shot.it_value = MonotonicTime(bound);
  timer_settime(Timer, TIMER_ABSTIME, &shot, nullptr);
}

void DisarmWatchdog() {
  if (!Watching || ArmedDescriptor < 0) return;
  ArmedDescriptor = -1;
  const itimerspec off{};
  timer_settime(Timer, 0, &off, nullptr);
}

void BlockWatchdogSignal() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, WatchdogSignal());
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}
