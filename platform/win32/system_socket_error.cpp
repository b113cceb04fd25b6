/*
 * Returns the calling thread's last Winsock error, which later Winsock calls may replace.
 */
#include <winsock2.h>

#include "platform/socket_error.h"

namespace quenfold::platform {

std::uint32_t lastSocketError() { return static_cast<std::uint32_t>(WSAGetLastError()); }

}  // namespace quenfold::platform
