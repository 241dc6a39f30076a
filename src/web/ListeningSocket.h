#pragma once

// The options of the server's listening socket, set before it is bound: the port is this
// server's alone. (cpp-httplib's own options let another socket of the same user listen
// on the same port at the same time, SO_REUSEPORT, and the system would share the
// connections between the two.)

#include <cstdint>

// socket is the system's socket (a file descriptor, or a Windows SOCKET).
void SetListeningSocketOptions(std::uintptr_t socket);
