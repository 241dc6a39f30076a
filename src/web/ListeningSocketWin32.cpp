#include "web/ListeningSocket.h"

#include <winsock2.h>

void SetListeningSocketOptions(std::uintptr_t socket) {
    // No other socket may bind the port while this one has it (Windows lets a socket with
    // SO_REUSEADDR take over a port in use otherwise).
    BOOL yes = TRUE;
    setsockopt(SOCKET(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
}
