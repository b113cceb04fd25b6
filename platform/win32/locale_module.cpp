// Modules through LoadLibraryA, GetProcAddress and FreeLibrary.
#include "platform/module.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace quenfold::platform {
namespace {

using Getenv = char*(__cdecl*)(const char*);

// GNU libintl takes the catalogue language from LANGUAGE, LC_ALL,
// LC_MESSAGES or LANG before the thread locale, which is where the library
// puts its language setting. Wine, MSYS2 and Git Bash set LANG for every
// program. So libintl3.dll's own calls of getenv are answered here: those
// four read as unset, everything else as it is. The entry in the DLL's
// import table is replaced; the process environment, and what the program
// and every other module read from it, stays as it was.
char* __cdecl translationGetenv(const char* name) {
  for (const char* hidden : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (name != nullptr && _stricmp(name, hidden) == 0) return nullptr;
  }
  return std::getenv(name);
}

// The import table slot of libintl3.dll that held msvcrt's getenv, while the
// library's answer is in it; one per process, since the DLL is loaded once.
SRWLOCK hookLock = SRWLOCK_INIT;
HMODULE hookedModule = nullptr;
void** hookedSlot = nullptr;
void* originalGetenv = nullptr;
int hookUsers = 0;

// The slot of the import `function` from the C runtime in `module`, or null.
void** importSlot(HMODULE module, const char* function) {
  auto* base = reinterpret_cast<unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return nullptr;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       d->Name != 0; ++d) {
    if (_stricmp(reinterpret_cast<const char*>(base + d->Name), "msvcrt.dll") != 0) continue;
    if (d->OriginalFirstThunk == 0) continue;  // bound by ordinal only: no names to match
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0)
        return reinterpret_cast<void**>(&slots->u1.Function);
    }
  }
  return nullptr;
}

// Writes `value` into `slot` of a read-only import table.
bool writeSlot(void** slot, void* value) {
  DWORD old = 0;
  if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return false;
  // One aligned pointer: a thread calling through the slot meanwhile sees
  // the old entry or the new one.
  InterlockedExchangePointer(slot, value);
  VirtualProtect(slot, sizeof *slot, old, &old);
  return true;
}

void hookTranslationLibrary(HMODULE module) {
  AcquireSRWLockExclusive(&hookLock);
  if (hookUsers > 0) {
    ++hookUsers;
  } else if (void** slot = importSlot(module, "getenv")) {
    void* original = *slot;
    if (writeSlot(slot, reinterpret_cast<void*>(&translationGetenv))) {
      hookedModule = module;
      hookedSlot = slot;
      originalGetenv = original;
      hookUsers = 1;
    }
  }
  ReleaseSRWLockExclusive(&hookLock);
}

// Puts msvcrt's getenv back before the last of the library's references to
// libintl3.dll goes: the program may hold the DLL longer than this code
// stays loaded.
void release(void* handle) {
  AcquireSRWLockExclusive(&hookLock);
  if (handle == hookedModule && hookUsers > 0 && --hookUsers == 0) {
    writeSlot(hookedSlot, originalGetenv);
    hookedModule = nullptr;
  }
  ReleaseSRWLockExclusive(&hookLock);
  FreeLibrary(static_cast<HMODULE>(handle));
}

}  // namespace

Module::Module(const char* name) : handle_(LoadLibraryA(name)) {}

Module::~Module() {
  if (handle_ != nullptr) release(handle_);
}

Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) release(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

Module::Entry Module::entry(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<Entry>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

Module loadTranslationLibrary() {
  Module intl("libintl3.dll");
  if (intl.loaded()) hookTranslationLibrary(static_cast<HMODULE>(intl.handle_));
  return intl;
}

}  // namespace quenfold::platform
