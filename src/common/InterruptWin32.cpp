#include "common/Interrupt.h"

#include <windows.h>

#include <csignal>
#include <cstdio>

namespace {

volatile LONG gSignal = 0;

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI NoteConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    const LONG signal = event == CTRL_C_EVENT ? SIGINT : SIGBREAK;
    // The first one is noted; a second one goes on to the handler that ends the program.
    return InterlockedCompareExchange(&gSignal, signal, 0) == 0 ? TRUE : FALSE;
}

} // namespace

InterruptCatcher::InterruptCatcher() {
    InterlockedExchange(&gSignal, 0);
    SetConsoleCtrlHandler(NoteConsoleEvent, TRUE);
}

InterruptCatcher::~InterruptCatcher() {
    SetConsoleCtrlHandler(NoteConsoleEvent, FALSE);
}

int InterruptSignal() {
    return int(InterlockedCompareExchange(&gSignal, 0, 0));
}

void EndBySignal(int) {
    std::fflush(nullptr);
    // What the system's own handler ends a console program with, for Ctrl-C and Ctrl-Break.
    ExitProcess(STATUS_CONTROL_C_EXIT);
}
