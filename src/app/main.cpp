#include "app/Interpreter.h"
#include "common/Interrupt.h"

int main(int argc, char** argv) {
    const int status = RunVuverorov(argc, argv);
    // After the cleanup of a run that a signal stopped, the signal ends the program.
    if (InterruptSignal() != 0) {
        EndBySignal(InterruptSignal());
    }
    return status;
}
