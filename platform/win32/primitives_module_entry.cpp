// The DLL's entry point. It has nothing to set up or clean up, neither for
// the process nor for a thread. It leaves the loader's thread notifications
// on all the same: the statistics' TLS callback needs the one of a thread
// that ends, to take back the thread's counter stripe, and the loader sends
// a module either both kinds or none.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
