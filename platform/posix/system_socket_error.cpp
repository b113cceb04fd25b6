#include <cerrno>

#include "platform/socket_error.h"

namespace quenfold::platform {

// Sockets report through errno, which is per thread.
std::uint32_t lastSocketError() { return static_cast<std::uint32_t>(errno); }

}  // namespace quenfold::platform
