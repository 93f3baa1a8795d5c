// SIGINT, SIGTERM and SIGHUP during a run. Once watched, a signal only marks
// the run as interrupted: every phase (a blocking open or read, decoding,
// the frames, emulated code) looks at Interruption() and stops, and the
// program then ends by that signal after dropping what it had begun.
#pragma once

namespace preview {

// From here on the signals only mark the run (see Interruption); one the
// program was started with ignored (nohup, a background job) stays ignored.
// A blocking open or read they arrive in fails with EINTR rather than
// resuming, so that a FIFO nobody writes to cannot hold the program. SIGPIPE is ignored:
// a write to a pipe whose reader is gone fails with a message instead.
void WatchForInterruption();

// In a process forked to serve the program (the live window's run keeper),
// which ends when the program does: the signals back as the program was
// started with them. A signal to the whole process group (Ctrl-C) then ends
// the helper at once and silently, and the program alone says so.
void StopWatchingForInterruption();

// The signal that interrupted the run, or 0.
int Interruption();

// The address of the mark, for a loop that cannot call back (the runner's
// emulation checks it between blocks of instructions).
const volatile int* InterruptionFlag();

// Runs before the process ends by its interruption: removes what the run
// has begun. One at a time; null for none.
void WhenInterrupted(void (*discard)());

// Discards (WhenInterrupted), says on standard error that nothing was
// written, and ends the process by the signal that interrupted it.
[[noreturn]] void EndInterrupted();

}  // namespace preview
