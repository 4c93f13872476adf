// Points in time that bound every wait on a peer: a display, a compositor, a clipboard owner or a
// background process that may never answer.
#pragma once

#include <chrono>

using Deadline = std::chrono::steady_clock::time_point;

// A point `milliseconds` from now.
Deadline DeadlineAfter(long milliseconds);

// The earlier of two deadlines.
Deadline EarlierOf(Deadline a, Deadline b);

// The time left until `deadline` as a poll() timeout: whole milliseconds rounded up, 0 once it has
// passed, -1 (no bound) for Deadline::max().
int PollTimeout(Deadline deadline);
