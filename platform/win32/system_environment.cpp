/*
 * Expands %NAME% references into the caller's buffer.
 */
#include <windows.h>

#include "platform/environment.h"

namespace quenfold::platform {

std::size_t expandEnvironment(const char* source, char* buffer, std::size_t size) {
  // Clamped, because a bare cast would turn 4294967296 into 0.
  const DWORD capacity = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
  return ExpandEnvironmentStringsA(source, capacity == 0 ? nullptr : buffer, capacity);
}

}  // namespace quenfold::platform
