#pragma once

#include <utility>

// An IPv4 address (host order, 32-bit unsigned) and a port, as the server and
// the distributed network pass them around.
typedef std::pair<unsigned int, int> TCPAddress;
