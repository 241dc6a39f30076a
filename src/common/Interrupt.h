#pragma once

// Ctrl-C and the signals that ask a program to end (SIGINT, SIGTERM and SIGHUP; on
// Windows Ctrl-C and Ctrl-Break) do not end a run at once while an InterruptCatcher
// lives: the first one is noted, and the transfers stop at the next sector boundary, so
// that no temporary file is left behind and what was written reaches the device. A
// second one ends the program the system's way.
class InterruptCatcher {
public:
    // Forgets a signal noted before.
    InterruptCatcher();
    // Gives the signals back to the handling they had before.
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;
};

// The signal noted, 0 when none was.
int InterruptSignal();

// The status a run that a signal stopped returns: 128 + the signal (130 for Ctrl-C). The
// program does not exit with it: see EndBySignal.
inline int InterruptedStatus(int signal) {
    return 128 + signal;
}

// Ends the program, once the run that the signal stopped has cleaned up, the way the signal
// itself would have: on POSIX systems its default action is restored and it is raised
// again, so the parent sees a death by that signal (a shell loop stops); on Windows the
// exit code is STATUS_CONTROL_C_EXIT, as for a console program that Ctrl-C ends.
[[noreturn]] void EndBySignal(int signal);
