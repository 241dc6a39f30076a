#include "app/Interpreter.h"

int main(int argc, char** argv) {
    return RunVuverorov(argc, argv);
}
