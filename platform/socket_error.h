// The calling thread's last socket error.
#ifndef QUENFOLD_PLATFORM_SOCKET_ERROR_H
#define QUENFOLD_PLATFORM_SOCKET_ERROR_H

#include <cstdint>

namespace quenfold::platform {

// The error code the calling thread's last failed socket call left; only
// reads it.
std::uint32_t lastSocketError();

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_SOCKET_ERROR_H
