// A process that outlives the tool, for a clipboard that keeps its text only while a client serves
// it (X11 and Wayland alike). The caller and the new process talk through a ready pipe: one byte
// when the new process has done what the caller waits for, the end of the pipe when it died.
#pragma once

#include <sys/types.h>

// Forks a process cut loose from the caller, so that `$(tavclip SET dir)` returns at once and job
// control never stops it: its own session, working folder /, standard streams on /dev/null, SIGHUP
// and SIGPIPE ignored, and no other descriptor of the caller open but its end of the ready pipe.
// Returns 0 in the new process, the new process's id in the caller, and -1 in the caller when none
// could be started. `*ready` is the end of the ready pipe on each side (-1 after a failure).
// Call it with no display or compositor connection open: a connection shared across fork would
// have two processes reading the same replies.
pid_t StartBackgroundProcess(int* ready);

// In the background process: tells the caller it is ready, and closes its end of the pipe. False
// when the caller has stopped waiting; what was made ready stays so all the same, so callers may
// ignore it.
bool ReportReady(int ready);

// In the caller: waits until the background process reports ready or ends, at most `milliseconds`,
// and closes the caller's end of the pipe. True when it reported ready.
bool WaitUntilReady(int ready, long milliseconds);

// Ends the background process without running the caller's exit handlers or flushing its buffers,
// which are copies of the caller's and not the background process's to run.
[[noreturn]] void EndBackgroundProcess();
