// A blocking TCP client on loopback with a time limit on every call, for the
// endpoint tests, on POSIX and Winsock.
#ifndef QUENFOLD_TESTS_STATISTICS_HTTP_LOOPBACK_CLIENT_H
#define QUENFOLD_TESTS_STATISTICS_HTTP_LOOPBACK_CLIENT_H

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <cerrno>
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
    setTimeout(SO_RCVTIMEO, limit);
    setTimeout(SO_SNDTIMEO, limit);
    if (!connectWithin(reinterpret_cast<const sockaddr*>(&address), length, limit)) {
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
#ifdef MSG_NOSIGNAL
    constexpr int kFlags = MSG_NOSIGNAL;  // a closed peer is an error, not a signal
#else
    constexpr int kFlags = 0;
#endif
    return connected() && ::send(socket_, bytes.data(), static_cast<int>(bytes.size()), kFlags) ==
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

  // Whether the peer closes the connection (or resets it) within `limit`;
  // what it sends meanwhile is dropped.
  bool closedWithin(std::chrono::milliseconds limit) {
    if (!connected()) return true;
    const auto end = std::chrono::steady_clock::now() + limit;
    char buffer[512];
    for (auto now = std::chrono::steady_clock::now(); now < end;
         now = std::chrono::steady_clock::now()) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - now).count();
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(socket_, &readable);
      timeval tv{};
      tv.tv_sec = static_cast<long>(left / 1000000);
      tv.tv_usec = static_cast<long>(left % 1000000);
      const int ready = select(static_cast<int>(socket_) + 1, &readable, nullptr, nullptr, &tv);
      if (ready < 0) return true;
      if (ready == 0) continue;
      if (recv(socket_, buffer, sizeof buffer, 0) <= 0) return true;  // closed or reset
    }
    return false;
  }

 private:
  void setBlocking(bool blocking) {
#ifdef _WIN32
    u_long nonBlocking = blocking ? 0 : 1;
    ioctlsocket(socket_, FIONBIO, &nonBlocking);
#else
    const int flags = fcntl(socket_, F_GETFL, 0);
    fcntl(socket_, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
#endif
  }

  // connect() that gives up after `limit`, also where the system would
  // wait for a full listen queue far longer.
  bool connectWithin(const sockaddr* address, int length, std::chrono::milliseconds limit) {
    setBlocking(false);
    if (connect(socket_, address, length) != 0) {
#ifdef _WIN32
      if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
#else
      if (errno != EINPROGRESS) return false;
#endif
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_SET(socket_, &writable);
      FD_ZERO(&failed);
      FD_SET(socket_, &failed);
      timeval tv{};
      tv.tv_sec = static_cast<long>(limit.count() / 1000);
      tv.tv_usec = static_cast<long>(limit.count() % 1000 * 1000);
      if (select(static_cast<int>(socket_) + 1, nullptr, &writable, &failed, &tv) <= 0 ||
          FD_ISSET(socket_, &failed)) {
        return false;
      }
      int error = 0;
      socklen_t size = sizeof error;
      if (getsockopt(socket_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0 ||
          error != 0) {
        return false;
      }
    }
    setBlocking(true);
    return true;
  }

  void setTimeout(int option, std::chrono::milliseconds limit) {
#ifdef _WIN32
    const DWORD ms = static_cast<DWORD>(limit.count());
    setsockopt(socket_, SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof ms);
#else
    timeval tv{static_cast<time_t>(limit.count() / 1000),
               static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    setsockopt(socket_, SOL_SOCKET, option, &tv, sizeof tv);
#endif
  }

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
