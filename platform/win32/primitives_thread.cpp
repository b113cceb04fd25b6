#include "platform/thread.h"

#include <windows.h>

#include <new>

namespace quenfold::platform {

namespace {

// A thread start routine is WINAPI (__stdcall on i686, where the callee pops
// its argument), while a ThreadEntry is a plain C++ function; the two agree
// only on Win64. So the system starts a WINAPI routine of ours, which calls
// the entry.
struct StartRecord {
  ThreadEntry entry;
  void* arg;
};

static_assert(sizeof(DWORD) == sizeof(std::uint32_t), "a thread's exit code is a DWORD");

DWORD WINAPI startRoutine(LPVOID parameter) {
  const StartRecord record = *static_cast<StartRecord*>(parameter);
  delete static_cast<StartRecord*>(parameter);
  return record.entry(record.arg);
}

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

// The record belongs to the thread from its start; the thread is always
// resumed, so it is always freed.
ThreadHandle* createSuspendedThread(ThreadEntry entry, void* arg, std::uint32_t* id) {
  auto* record = new (std::nothrow) StartRecord{entry, arg};
  if (record == nullptr) return nullptr;
  DWORD threadId = 0;
  HANDLE thread = CreateThread(nullptr, 0, &startRoutine, record, CREATE_SUSPENDED, &threadId);
  if (thread == nullptr) {
    delete record;
    return nullptr;
  }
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
  // Type 0x1000, the name, the thread's id, flags 0: the THREADNAME_INFO
  // record debuggers expect, in pointer-sized arguments on Win32 and Win64.
  const ULONG_PTR record[4] = {0x1000, reinterpret_cast<ULONG_PTR>(name), id, 0};
  RaiseException(kSetThreadNameCode, 0, 4, record);
}

// ExitThread and TerminateThread end a thread without unwinding its stack.
void rethrowIfThreadEnding() {}

void sleepFor(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds < 0 ? 0 : milliseconds)); }

}  // namespace quenfold::platform
