// What the .reg parser, the writer and the name checks of quenfold-reg
// share: the store's type codes, ASCII case and hex digits, UTF-16LE bytes
// and the characters a name may not hold.
#ifndef QUENFOLD_TOOLS_QUENFOLD_REG_REG_FILE_INTERNAL_H
#define QUENFOLD_TOOLS_QUENFOLD_REG_REG_FILE_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/quenfold-reg/reg_file.h"

namespace quenfold::reg::detail {

inline constexpr std::uint32_t kString = platform::kRegistryString;
inline constexpr std::uint32_t kNumber32 = platform::kRegistryNumber32;
inline constexpr std::uint32_t kBinary = platform::kRegistryBinary;

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `a` is `b` but for ASCII letter case.
bool equalsIgnoringCase(const std::string& a, const char* b);
// The value of one hex digit, -1 for any other character.
int hexDigit(char c);
// `text` as UTF-16LE bytes.
std::string utf16le(const std::u16string& text);
// Appends the UTF-16LE units of bytes[start...] to `out`; false for an odd count.
bool fromUtf16le(const std::string& bytes, std::size_t start, std::u16string& out);
// Why `name` (described as `what`) cannot stand in a .reg file: a NUL or a
// line end; "" when it can.
std::string nameCharProblem(const std::string& name, const char* what);
// The length of a UTF-8 name in UTF-16 units, as Win32 counts its limits.
std::size_t utf16Length(const std::string& name);

}  // namespace quenfold::reg::detail

#endif  // QUENFOLD_TOOLS_QUENFOLD_REG_REG_FILE_INTERNAL_H
