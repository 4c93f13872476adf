/*
 * Measures waits on the steady clock, so changing the system time moves no deadline.
 */
#include "platform/linux/base/deadline.h"

Deadline DeadlineAfter(long milliseconds) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

int PollTimeout(Deadline deadline) {
  if (deadline == Deadline::max()) return -1;
  // With 0.3 ms left this gives 1; rounding down would make poll() return early.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

Deadline EarlierOf(Deadline a, Deadline b) { return a < b ? a : b; }

bool DeadlinePassed(Deadline deadline) { return std::chrono::steady_clock::now() >= deadline; }
