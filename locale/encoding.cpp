#include <quenfold/encoding.h>

#include <string_view>

#include "platform/codepage.h"

namespace quenfold {
namespace {

using platform::Narrow;

// The text a conversion sees: the input up to its first zero unit. The
// input's own terminator (std::basic_string always has one) or the zero
// found there follows it, so the platform converts the terminator too.
template <typename Char>
std::basic_string_view<Char> textOf(const std::basic_string<Char>& s) {
  std::basic_string_view<Char> v(s);
  const auto zero = v.find(Char(0));
  return zero == v.npos ? v : v.substr(0, zero);
}

}  // namespace
}  // namespace quenfold

using quenfold::textOf;
using quenfold::platform::Narrow;
namespace platform = quenfold::platform;

std::string Encoding::AnsiToUtf8(const std::string& ansi) {
  const auto t = textOf(ansi);
  return platform::narrowToNarrow(Narrow::ansi, Narrow::utf8, t.data(), t.size());
}

std::string Encoding::Utf8ToAnsi(const std::string& utf8) {
  const auto t = textOf(utf8);
  return platform::narrowToNarrow(Narrow::utf8, Narrow::ansi, t.data(), t.size());
}

std::string Encoding::AnsiToDOS(const std::string& ansi) {
  const auto t = textOf(ansi);
  return platform::ansiToOem(t.data(), t.size());
}

std::string Encoding::DOSToAnsi(const std::string& oem) {
  const auto t = textOf(oem);
  return platform::oemToAnsi(t.data(), t.size());
}

std::wstring Encoding::AnsiToWideChar(const std::string& ansi) {
  const auto t = textOf(ansi);
  return platform::narrowToUtf16(Narrow::ansi, t.data(), t.size());
}

std::string Encoding::WideCharToAnsi(const std::wstring& utf16) {
  const auto t = textOf(utf16);
  return platform::utf16ToNarrow(Narrow::ansi, t.data(), t.size());
}

std::wstring Encoding::Utf8ToUtf16(const std::string& utf8) {
  const auto t = textOf(utf8);
  return platform::narrowToUtf16(Narrow::utf8, t.data(), t.size());
}

std::string Encoding::Utf16ToUtf8(const std::wstring& utf16) {
  const auto t = textOf(utf16);
  return platform::utf16ToNarrow(Narrow::utf8, t.data(), t.size());
}
