// The metrics endpoint's address on any text: either one address comes
// out, whose host and port written back give the same address again, or
// std::runtime_error whose text names the input (control bytes escaped)
// on one line. Nothing that would reach
// the HTTP server as a list or with a suffix is ever accepted.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz/fuzz_check.h"
#include "statistics/http/listen_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quenfold::exposition::ListenAddress;
  using quenfold::exposition::parseListenAddress;
  using quenfold::exposition::quoted;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ListenAddress parsed;
  try {
    parsed = parseListenAddress(text);
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    FUZZ_CHECK(what.rfind("cannot serve metrics on " + quoted(text) + ": ", 0) == 0);
    for (const char c : what) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    return 0;
  }
  FUZZ_CHECK(text.find_first_of(", \t\r\n") == std::string::npos);
  FUZZ_CHECK(parsed.port >= 0 && parsed.port <= 65535);
  unsigned char bytes[16];
  if (!parsed.ipv6) FUZZ_CHECK(inet_pton(AF_INET, parsed.host.c_str(), bytes) == 1);
  const std::string again =
      (parsed.ipv6 ? "[" + parsed.host + "]" : parsed.host) + ":" + std::to_string(parsed.port);
  const ListenAddress reparsed = parseListenAddress(again);
  FUZZ_CHECK(reparsed.host == parsed.host && reparsed.port == parsed.port &&
             reparsed.ipv6 == parsed.ipv6);
  return 0;
}
