#include <windows.h>

#include <memory>

#include "platform/error_text.h"

namespace quenfold::platform {
namespace {

struct LocalFreer {
  void operator()(char* buffer) const { LocalFree(buffer); }
};

// The text in `language`, or false where the system has none in it.
bool messageIn(DWORD code, DWORD language, std::string& text) {
  char* raw = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, code, language, reinterpret_cast<LPSTR>(&raw), 0, nullptr);
  const std::unique_ptr<char, LocalFreer> buffer(raw);
  if (length == 0 || buffer == nullptr) return false;
  text = buffer.get();
  return true;
}

}  // namespace

// Russian first; then language 0, the system's own search order (thread,
// user and system default languages), for codes without a Russian text or
// systems without Russian messages.
bool systemErrorText(std::uint32_t code, std::string& text) {
  return messageIn(code, MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT), text) ||
         messageIn(code, 0, text);
}

const char* systemTextLineBreak() { return "\r\n"; }

}  // namespace quenfold::platform
