#include "common/Interrupt.h"

#include <csignal>
#include <cstdio>
#include <signal.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t gSignal = 0;

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction gPrevious[sizeof kSignals / sizeof kSignals[0]];
bool gCaught[sizeof kSignals / sizeof kSignals[0]];

extern "C" void NoteSignal(int signal) {
    gSignal = signal;
}

} // namespace

InterruptCatcher::InterruptCatcher() {
    gSignal = 0;
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    // Calls in progress go on; the handler is used once, so that a second signal ends
    // the program.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; i++) {
        gCaught[i] = false;
        if (sigaction(kSignals[i], nullptr, &gPrevious[i]) != 0 ||
            gPrevious[i].sa_handler == SIG_IGN) {
            // A signal the caller had ignored (nohup) stays ignored.
            continue;
        }
        gCaught[i] = sigaction(kSignals[i], &action, nullptr) == 0;
    }
}

InterruptCatcher::~InterruptCatcher() {
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; i++) {
        if (gCaught[i]) {
            sigaction(kSignals[i], &gPrevious[i], nullptr);
        }
    }
}

int InterruptSignal() {
    return gSignal;
}

void EndBySignal(int signal) {
    std::fflush(nullptr);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    // Not reached for the signals caught; the status a shell gives a death by it.
    _exit(128 + signal);
}
