// Points in time that bound every wait on a peer: a display, a compositor, a clipboard owner, a
// background process or another run holding the store, any of which may never answer. The one
// clock of every wait.
#pragma once

#include <chrono>

using Deadline = std::chrono::steady_clock::time_point;

// A point `milliseconds` from now.
Deadline DeadlineAfter(long milliseconds);

// Whether the deadline has passed.
bool DeadlinePassed(Deadline deadline);

// The earlier of two deadlines.
Deadline EarlierOf(Deadline a, Deadline b);

// The time left until `deadline` as a poll() timeout: whole milliseconds rounded up, 0 once it has
// passed, -1 (no bound) for Deadline::max().
int PollTimeout(Deadline deadline);
