#include <quenfold/os.h>

#include "platform/socket_error.h"
#include "system/os_internal.h"

namespace {

std::string composeMessage(const std::string& text, std::uint32_t code) {
  return text + ": WSA Error #0x" + quenfold::hexCode(code) + ": " + OS::getErrorString(code);
}

}  // namespace

// The code is read before anything else runs in the constructor, as any
// later call could overwrite it.
WSAException::WSAException(const std::string& text)
    : message_(composeMessage(text, quenfold::platform::lastSocketError())) {}

WSAException::WSAException(const WSAException& other)
    : std::exception(other), message_(other.message_) {}

WSAException& WSAException::operator=(const WSAException& other) {
  std::exception::operator=(other);
  message_ = other.message_;
  return *this;
}

WSAException::~WSAException() = default;

const char* WSAException::what() const noexcept { return message_.c_str(); }
