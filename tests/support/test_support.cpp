/*
 * Turns bytes to hex text and back, moves whole files in binary mode, and changes process-wide
 * state for tests. prepareDataRoot builds its tree through writeWholeFile, and ScopedVariable sets
 * and restores through setVariable. endProgramAfter leaves a detached thread behind that outlives
 * the call.
 */
#include "tests/support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace quenfold_test {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

std::string hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, because a negative char would index before kDigits. 0xC3 gives 12 and 3, so "c3".
  for (const unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string hex(std::wstring_view units) {
  std::string out;
  out.reserve(units.size() * 4);
  for (const wchar_t c : units) {
    const auto u = static_cast<unsigned long>(c);
    // Shifts of 12, 8, 4 and 0 take the low 16 bits, highest digit first: 0xA7 gives "00a7". Where
    // wchar_t is wider, the bits above are dropped.
    for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(u >> shift) & 15];
  }
  return out;
}

std::string unhex(std::string_view digits) {
  std::string out;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(digits.substr(i, 2)), nullptr, 16));
  }
  return out;
}

std::string readWholeFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeWholeFile(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails only then still shows in the result.
  out.close();
  return static_cast<bool>(out);
}

fs::path prepareDataRoot(const fs::path& root, const std::optional<std::string>& language,
                         const std::map<std::string, std::string>& files) {
  fs::remove_all(root);
  fs::create_directories(root / "data/i18n");
  fs::create_directories(root / "run/work");
  if (language) writeWholeFile(root / "data/i18n/language.txt", *language);
  // Written after language.txt, so an entry of that name replaces `language`.
  for (const auto& [name, bytes] : files) writeWholeFile(root / "data/i18n" / name, bytes);
  return root / "run/work";
}

namespace {

void setVariable(const char* name, const char* value) {
#ifdef _WIN32
  // An empty value removes the variable here, so "" and nullptr have the same effect on Windows.
  _putenv_s(name, value ? value : "");
#else
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
#endif
}

}  // namespace

ScopedVariable::ScopedVariable(const char* name, const char* value) : name_(name) {
  // Copied before the change, since setting the variable can invalidate the pointer getenv gave.
  if (const char* old = std::getenv(name)) old_ = old;
  setVariable(name, value);
}

ScopedVariable::~ScopedVariable() { setVariable(name_, old_ ? old_->c_str() : nullptr); }

void endProgramAfter(std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Captured by value: the caller's frame is gone while the thread still waits.
  std::thread([end, limit] {
    // In short steps: a sleep that ends early is taken up again.
    while (std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::fprintf(stderr, "\nThe test program still runs after %lld s: it is ended as failed.\n",
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    // No exit handlers and no destructors: they could wait for what hangs.
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), 3);
#endif
    std::_Exit(3);
  }).detach();
}

}  // namespace quenfold_test
