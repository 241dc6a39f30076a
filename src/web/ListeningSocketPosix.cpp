#include "web/ListeningSocket.h"

#include <sys/socket.h>

void SetListeningSocketOptions(std::uintptr_t socket) {
    // A port that an ended server left in TIME_WAIT may be bound again at once; a port
    // another socket listens on may not.
    int yes = 1;
    setsockopt(int(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}
