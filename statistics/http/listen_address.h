// The one address the metrics endpoint listens on. Internal.
#ifndef QUENFOLD_STATISTICS_HTTP_LISTEN_ADDRESS_H
#define QUENFOLD_STATISTICS_HTTP_LISTEN_ADDRESS_H

#include <string>
#include <string_view>

namespace quenfold::exposition {

struct ListenAddress {
  std::string host;  // numeric: "127.0.0.1", or "::1" with ipv6
  bool ipv6 = false;
  int port = 0;  // 0: a free port
};

// Parses "host:port", ":port" or "port" (the last two on 127.0.0.1). The
// host is an IPv4 address in dotted decimal, "localhost" (127.0.0.1), or an
// IPv6 address in brackets ("[::1]:9464", with a zone: "[fe80::1%eth0]:9464",
// the zone letters, digits and ".", "_", "-", "~"); the port is 0 to 65535 in
// decimal. Throws std::runtime_error naming `address` and what is wrong
// with it (not one address, a bad host, a bad port) otherwise.
ListenAddress parseListenAddress(const std::string& address);

// `text` in double quotes, its control bytes, '"' and '\' written as \xNN.
std::string quoted(std::string_view text);

// "cannot serve metrics on "<address>": <why>", the address quoted, the
// text of every failure of the endpoint.
std::string cannotServe(const std::string& address, const std::string& why);

}  // namespace quenfold::exposition

#endif  // QUENFOLD_STATISTICS_HTTP_LISTEN_ADDRESS_H
