#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/environment.h"
#include "platform/posix/system_text.h"

extern char** environ;

namespace quenfold::platform {
namespace {

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y));
         });
}

// The value (UTF-8) of the variable `name` (UTF-8), or null where it is not
// defined. Names are matched as on Win32, regardless of case, but an exact
// match wins: the POSIX environment may hold both PATH and Path.
const char* findVariable(std::string_view name) {
  if (name.empty() || name.find('=') != name.npos) return nullptr;
  const char* folded = nullptr;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals == nullptr) continue;
    const std::string_view entryName(*entry, static_cast<std::size_t>(equals - *entry));
    if (entryName == name) return equals + 1;
    if (folded == nullptr && equalIgnoringAsciiCase(entryName, name)) folded = equals + 1;
  }
  return folded;
}

std::string expand(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('%', at);
    if (open == text.npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, open - at));
    const std::size_t close = text.find('%', open + 1);
    if (close == text.npos) {  // no closing '%': the rest stays as it is
      out.append(text.substr(open));
      break;
    }
    const std::string_view name = text.substr(open + 1, close - open - 1);
    if (const char* value = findVariable(ansiToSystem(name))) {
      out.append(systemToAnsi(value));
    } else {
      out.append(text.substr(open, close - open + 1));
    }
    at = close + 1;
  }
  return out;
}

}  // namespace

std::size_t expandEnvironment(const char* source, char* buffer, std::size_t size) {
  const std::string result = expand(source);
  if (size > 0) {
    const std::size_t n = std::min(result.size(), size - 1);
    std::memcpy(buffer, result.data(), n);
    buffer[n] = '\0';
  }
  return result.size() + 1;
}

}  // namespace quenfold::platform
