/*
 * Finds out whether a TCP server could listen on an address and port by binding and listening on a
 * short-lived socket, which is closed again before returning. Winsock is started and released
 * within the same call, and an error code from a failing socket call is sorted into a
 * ListenFailure.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>

#include "platform/listen_probe.h"

namespace quenfold::platform {
namespace {

ListenFailure failureOf(int error) {
  switch (error) {
    case WSAEADDRINUSE:
      return ListenFailure::portInUse;
    case WSAEADDRNOTAVAIL:
    case WSAEAFNOSUPPORT:
      return ListenFailure::noSuchHost;
    case WSAEACCES:
      return ListenFailure::denied;
    default:
      return ListenFailure::other;
  }
}

}  // namespace

ListenFailure probeListen(const std::string& host, bool ipv6, int port) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return ListenFailure::other;
  sockaddr_storage address{};
  int length = 0;
  bool parsed = false;
  if (ipv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<u_short>(port));
    parsed = inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) == 1;
    length = sizeof *in6;
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<u_short>(port));
    parsed = inet_pton(AF_INET, host.c_str(), &in4->sin_addr) == 1;
    length = sizeof *in4;
  }
  ListenFailure result = parsed ? ListenFailure::none : ListenFailure::noSuchHost;
  if (parsed) {
    const SOCKET s = socket(address.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
      result = failureOf(WSAGetLastError());
    } else {
      // As the server sets it: a port another socket holds is refused.
      const BOOL on = TRUE;
      setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
      if (bind(s, reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(s, 1) != 0) {
        // The error is fetched before closesocket, which could overwrite it.
        result = failureOf(WSAGetLastError());
      }
      closesocket(s);
    }
  }
  // Balances the successful WSAStartup on every path, including an unparsed host.
  WSACleanup();
  return result;
}

}  // namespace quenfold::platform
