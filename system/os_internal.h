// Helpers shared by the OS helpers and the socket error exception.
#ifndef QUENFOLD_SYSTEM_OS_INTERNAL_H
#define QUENFOLD_SYSTEM_OS_INTERNAL_H

#include <cstdint>
#include <string>

namespace quenfold {

// `code` in lower-case hexadecimal without padding or prefix.
std::string hexCode(std::uint32_t code);

}  // namespace quenfold

#endif  // QUENFOLD_SYSTEM_OS_INTERNAL_H
