// A blocking TCP client on loopback with a time limit on every call, for the
// endpoint tests, on POSIX and Winsock.
#ifndef QUENFOLD_TESTS_STATISTICS_HTTP_LOOPBACK_CLIENT_H
#define QUENFOLD_TESTS_STATISTICS_HTTP_LOOPBACK_CLIENT_H

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <string>

namespace endpoint_test {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
inline void closeSocket(Socket s) { closesocket(s); }
// Winsock stays started for the test program's life.
inline bool startSockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
inline void closeSocket(Socket s) { close(s); }
inline bool startSockets() { return true; }
#endif

// One connection to `host` (a numeric address) and `port`, closed with the
// object. Reads and writes give up after `limit`.
class Connection {
 public:
  Connection(const std::string& host, int port, std::chrono::milliseconds limit) {
    if (!startSockets()) return;
    sockaddr_storage address{};
    int length = 0;
    const bool v6 = host.find(':') != std::string::npos;
    if (v6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(static_cast<unsigned short>(port));
      inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr);
      length = sizeof *in6;
    } else {
      auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
      in4->sin_family = AF_INET;
      in4->sin_port = htons(static_cast<unsigned short>(port));
      inet_pton(AF_INET, host.c_str(), &in4->sin_addr);
      length = sizeof *in4;
    }
    socket_ = socket(address.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (socket_ == kNoSocket) return;
#ifdef _WIN32
    const DWORD ms = static_cast<DWORD>(limit.count());
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
#else
    timeval tv{static_cast<time_t>(limit.count() / 1000),
               static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
#endif
    if (connect(socket_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      closeSocket(socket_);
      socket_ = kNoSocket;
    }
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (socket_ != kNoSocket) closeSocket(socket_);
  }

  bool connected() const { return socket_ != kNoSocket; }

  bool send(const std::string& bytes) {
    return connected() && ::send(socket_, bytes.data(), static_cast<int>(bytes.size()), 0) ==
                              static_cast<int>(bytes.size());
  }

  // What arrives until the peer closes, the time limit passes, or `enough`
  // bytes came.
  std::string receive(std::size_t enough = 1 << 20) {
    std::string got;
    char buffer[4096];
    while (connected() && got.size() < enough) {
      const int n = static_cast<int>(recv(socket_, buffer, sizeof buffer, 0));
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  Socket socket_ = kNoSocket;
};

// The whole response to one GET of `path` (the connection closed after it),
// or "" when none came within `limit`.
inline std::string get(const std::string& host, int port, const std::string& path,
                       std::chrono::milliseconds limit) {
  Connection connection(host, port, limit);
  if (!connection.send("GET " + path + " HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n")) {
    return "";
  }
  return connection.receive();
}

}  // namespace endpoint_test

#endif  // QUENFOLD_TESTS_STATISTICS_HTTP_LOOPBACK_CLIENT_H
