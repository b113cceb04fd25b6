#include "platform/thread.h"

#include <windows.h>

namespace quenfold::platform {

namespace {

// The Win64 ABI has a single calling convention, so an entry of the C type
// is exactly a thread start routine.
static_assert(sizeof(void*) == 8, "thread entries are passed as start routines on Win64 only");

HANDLE handleOf(ThreadHandle* thread) { return reinterpret_cast<HANDLE>(thread); }

// The debugger's thread-naming convention: an exception with this code whose
// arguments are the naming record. Without a debugger nobody handles it, so
// a vectored handler dismisses it before it could end the process.
constexpr DWORD kSetThreadNameCode = 0x406D1388;

LONG CALLBACK dismissThreadName(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode == kSetThreadNameCode)
    return EXCEPTION_CONTINUE_EXECUTION;
  return EXCEPTION_CONTINUE_SEARCH;
}

void installNameHandler() {
  // Last in the chain, so that an attached debugger (which sees the
  // exception first anyway) and any handler of the program come before it;
  // kept for the life of the process.
  static const PVOID handler = AddVectoredExceptionHandler(0, &dismissThreadName);
  (void)handler;
}

}  // namespace

ThreadHandle* createSuspendedThread(ThreadEntry entry, void* arg, std::uint32_t* id) {
  DWORD threadId = 0;
  HANDLE thread = CreateThread(
      nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(entry)), arg,
      CREATE_SUSPENDED, &threadId);
  if (thread == nullptr) return nullptr;
  *id = threadId;
  return reinterpret_cast<ThreadHandle*>(thread);
}

void resumeThread(ThreadHandle* thread) { ResumeThread(handleOf(thread)); }

void setThreadPriority(ThreadHandle* thread, int level) {
  SetThreadPriority(handleOf(thread), level);
}

int currentThreadPriority() { return GetThreadPriority(GetCurrentThread()); }

bool waitThread(ThreadHandle* thread, int milliseconds) {
  const DWORD timeout = milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds);
  return WaitForSingleObject(handleOf(thread), timeout) != WAIT_TIMEOUT;
}

void closeThread(ThreadHandle* thread) { CloseHandle(handleOf(thread)); }

void nameCurrentThread(const char* name, std::uint32_t id) {
  installNameHandler();
  // Type 0x1000, the name, the thread's id, flags 0. On Win64 the first
  // three also read as the packed THREADNAME_INFO record debuggers expect.
  const ULONG_PTR record[4] = {0x1000, reinterpret_cast<ULONG_PTR>(name), id, 0};
  RaiseException(kSetThreadNameCode, 0, 4, record);
}

// ExitThread and TerminateThread end a thread without unwinding its stack.
void rethrowIfThreadEnding() {}

void sleepFor(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds < 0 ? 0 : milliseconds)); }

}  // namespace quenfold::platform
