// The thread's number on Win32: a TLS slot of the thread's own block
// (TlsGetValue, TlsSetValue), allocated when the library is loaded. The
// compiler's thread_local would go through MinGW's emulated TLS, which
// allocates each thread's block on its first use.
#ifndef QUENFOLD_PLATFORM_WIN32_STATISTICS_THREAD_NUMBER_INLINE_H
#define QUENFOLD_PLATFORM_WIN32_STATISTICS_THREAD_NUMBER_INLINE_H

#include <windows.h>

#include <cstdint>

namespace quenfold::platform {

// TLS_OUT_OF_INDEXES until the library has been loaded, and where the
// system had no slot to spare.
extern DWORD threadNumberSlot;

// TlsGetValue sets the thread's last error; it is put back, so recording
// between a failed call and its GetLastError changes nothing.
inline unsigned threadNumber() {
  const DWORD slot = threadNumberSlot;
  if (slot == TLS_OUT_OF_INDEXES) return 0;
  const DWORD error = GetLastError();
  const auto number = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(TlsGetValue(slot)));
  SetLastError(error);
  return number;
}

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_WIN32_STATISTICS_THREAD_NUMBER_INLINE_H
