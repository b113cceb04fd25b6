// The DLL's entry point. The library's one per-thread value (a TLS slot)
// needs no set-up or clean-up per thread, so it asks
// the loader not to call it for every thread that starts or ends: thread
// creation in the application then never waits on the loader lock for us.
// POSIX has no such notifications, so the POSIX layer has no counterpart.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
  return TRUE;
}
