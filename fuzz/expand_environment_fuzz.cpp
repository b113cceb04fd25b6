// OS::ExpandEnvironmentString on any text, in any of the ANSI pages of
// fuzz::kPagePairs (picked by the first byte), against an environment of a
// few variables of this target's own. The result must be what the rules of
// <quenfold/os.h> give, worked out here step by step: %NAME% of a defined
// name becomes its value, converted to ANSI and not expanded again; names
// match exactly first, then regardless of ASCII case; anything else stays.
#include <quenfold/encoding.h>
#include <quenfold/os.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/encoding_pages.h"
#include "fuzz/fuzz_check.h"

extern char** environ;

namespace {

bool sameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The value (UTF-8) of the variable of that UTF-8 name, or null.
const char* lookUp(std::string_view name) {
  if (name.empty() || name.find('=') != name.npos) return nullptr;
  const char* folded = nullptr;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::size_t equals = entry.find('=');
    if (equals == entry.npos) continue;
    if (entry.substr(0, equals) == name) return *e + equals + 1;
    if (folded == nullptr && sameIgnoringAsciiCase(entry.substr(0, equals), name)) {
      folded = *e + equals + 1;
    }
  }
  return folded;
}

std::string expected(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('%', at);
    const std::size_t close = open == text.npos ? open : text.find('%', open + 1);
    if (close == text.npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, open - at));
    const std::string name(text.substr(open + 1, close - open - 1));
    if (const char* value = lookUp(Encoding::AnsiToUtf8(name))) {
      out.append(Encoding::Utf8ToAnsi(value));
    } else {
      out.append(text.substr(open, close - open + 1));
    }
    at = close + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Only these variables, so that a run does not depend on the machine's.
  // Names and values are UTF-8, as the system's are.
  clearenv();
  const char* const variables[][2] = {
      {"QF_A", "alpha"},
      {"QF_REC", "%QF_A%"},
      {"QF_EMPTY", ""},
      {"QF_TEXT",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC \xD0\x96 \xE6\x97\xA5"},
      {"QF_\xC3\x89", "e acute"},
      {"QF_NOT_UTF8", "\xFF\xC3("},
      {"Dup", "first"},
      {"dup", "second"},
      {"PATH", "/bin:%QF_A%"},
  };
  for (const auto& v : variables) FUZZ_CHECK(setenv(v[0], v[1], 1) == 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzz::usePagePair(data[0]);
  const std::string source(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string result = OS::ExpandEnvironmentString(source);
  FUZZ_CHECK(result == expected(source.substr(0, source.find('\0'))));
  return 0;
}
