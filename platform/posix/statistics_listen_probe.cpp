/*
 * Tests whether a server could listen on an address by doing it briefly: the address is parsed, a
 * TCP socket is bound and set listening, then closed again. The first step that fails decides the
 * result, through errno once a socket is involved. Nothing stays reserved afterwards, so the
 * answer holds only for the moment of the call.
 */
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/listen_probe.h"

namespace quenfold::platform {

ListenFailure probeListen(const std::string& host, bool ipv6, int port) {
  sockaddr_storage address{};
  socklen_t length = 0;
  if (ipv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<std::uint16_t>(port));
    // Only numeric addresses parse: "::1" passes, while "localhost" gives noSuchHost without any
    // lookup.
    if (inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) != 1) return ListenFailure::noSuchHost;
    length = sizeof *in6;
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &in4->sin_addr) != 1) return ListenFailure::noSuchHost;
    length = sizeof *in4;
  }
  const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno == EAFNOSUPPORT ? ListenFailure::noSuchHost : ListenFailure::other;
  // As the server sets it: a port whose old connections linger is free.
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (ipv6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  ListenFailure result = ListenFailure::none;
  // With SO_REUSEADDR, Linux may let bind succeed beside another bound socket, and only listen
  // then reports EADDRINUSE. The || stops at the first failure, so errno belongs to that call.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(fd, 1) != 0) {
    switch (errno) {
      case EADDRINUSE:
        result = ListenFailure::portInUse;
        break;
      case EADDRNOTAVAIL:
      case EAFNOSUPPORT:
        result = ListenFailure::noSuchHost;
        break;
      case EACCES:
      case EPERM:
        result = ListenFailure::denied;
        break;
      default:
        result = ListenFailure::other;
    }
  }
  close(fd);
  return result;
}

}  // namespace quenfold::platform
