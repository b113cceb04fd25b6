// Why a TCP port cannot be listened on: asked after the HTTP server failed
// to bind, so that the failure is named.
#ifndef QUENFOLD_PLATFORM_LISTEN_PROBE_H
#define QUENFOLD_PLATFORM_LISTEN_PROBE_H

#include <string>

namespace quenfold::platform {

enum class ListenFailure {
  none,        // the address and port could be bound
  portInUse,   // another socket listens there
  noSuchHost,  // no interface of this machine has the address
  denied,      // the port needs privileges
  other,
};

// Binds a TCP socket to the numeric address `host` (IPv4, or IPv6 with
// `ipv6`) and `port` as a listening server does, then closes it again.
ListenFailure probeListen(const std::string& host, bool ipv6, int port);

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_LISTEN_PROBE_H
