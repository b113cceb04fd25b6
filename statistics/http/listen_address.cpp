#include "statistics/http/listen_address.h"

#include <stdexcept>
#include <string_view>

namespace quenfold::exposition {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Up to `digits` decimal digits, nothing else, at most `maximum`.
bool number(std::string_view text, std::size_t digits, int maximum, int& value) {
  if (text.empty() || text.size() > digits) return false;
  value = 0;
  for (char c : text) {
    if (!isDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return value <= maximum;
}

bool ipv4(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = part < 3 ? text.find('.') : text.size();
    int value = 0;
    // A leading zero is refused: some readers take "010" as octal.
    if (dot == std::string_view::npos || !number(text.substr(0, dot), 3, 255, value) ||
        (dot > 1 && text.front() == '0')) {
      return false;
    }
    text.remove_prefix(part < 3 ? dot + 1 : dot);
  }
  return text.empty();
}

// The characters of an IPv6 address (an IPv4 tail included), and of a zone
// after '%' (an interface's name or number, as in fe80::1%eth0); the socket
// layer checks the rest.
bool ipv6(std::string_view text) {
  if (const std::size_t percent = text.find('%'); percent != std::string_view::npos) {
    const std::string_view zone = text.substr(percent + 1);
    if (zone.empty()) return false;
    for (const char c : zone) {
      const bool alphanumeric = isDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
      if (!alphanumeric && c != '.' && c != '_' && c != '-' && c != '~') return false;
    }
    text = text.substr(0, percent);
  }
  if (text.find(':') == std::string_view::npos) return false;
  for (char c : text) {
    if (!isDigit(c) && c != ':' && c != '.' && !((c | 0x20) >= 'a' && (c | 0x20) <= 'f')) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string quoted(std::string_view text) {
  // The address may come from the environment: control bytes, quotes and
  // backslashes are escaped, so a message stays one line that shows it.
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\\') {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string cannotServe(const std::string& address, const std::string& why) {
  return "cannot serve metrics on " + quoted(address) + ": " + why;
}

ListenAddress parseListenAddress(const std::string& address) {
  const auto fail = [&address](const std::string& why) {
    throw std::runtime_error(cannotServe(address, why));
  };
  // The HTTP server would take a list, and suffixes after the port.
  if (address.find_first_of(", \t") != std::string::npos) {
    fail("one address is needed (host:port or :port), not a list");
  }
  // A URL where the address belongs (the scrape target's form, pasted):
  // its parts would read as a bad host or port, which misleads.
  if (address.find("://") != std::string::npos) {
    fail(
        "this is a URL, and an address belongs here: host:port (such as 127.0.0.1:9465) "
        "without a scheme or path; the metrics are served at /metrics");
  }
  if (address.find('/') != std::string::npos) {
    fail(
        "an address has no path: host:port (such as 127.0.0.1:9465); the metrics are served "
        "at /metrics");
  }
  ListenAddress result;
  std::string_view host;
  std::string_view port = address;
  if (!address.empty() && address.front() == '[') {
    const std::size_t close = address.find(']');
    if (close == std::string::npos || close + 1 >= address.size() || address[close + 1] != ':') {
      fail("an IPv6 address is written [address]:port");
    }
    host = std::string_view(address).substr(1, close - 1);
    port = std::string_view(address).substr(close + 2);
    if (!ipv6(host)) fail("bad host " + quoted(host) + ": no IPv6 address");
    result.ipv6 = true;
  } else if (const std::size_t colon = address.rfind(':'); colon != std::string::npos) {
    host = std::string_view(address).substr(0, colon);
    port = std::string_view(address).substr(colon + 1);
    if (host.find(':') != std::string_view::npos) {
      fail("bad host " + quoted(host) + ": an IPv6 address is written [address]:port");
    }
    if (host == "localhost") host = "127.0.0.1";
    if (!host.empty() && !ipv4(host)) {
      fail("bad host " + quoted(host) +
           ": an IPv4 address such as 127.0.0.1 or 0.0.0.0, localhost, or [IPv6] is needed "
           "(names are not looked up)");
    }
  }
  result.host = host.empty() ? "127.0.0.1" : std::string(host);
  if (!number(port, 5, 65535, result.port)) {
    fail("bad port " + quoted(port) + ": a number from 0 to 65535 is needed");
  }
  return result;
}

}  // namespace quenfold::exposition
