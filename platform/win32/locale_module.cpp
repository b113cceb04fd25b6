// Modules through LoadLibraryA, GetProcAddress and FreeLibrary.
#include "platform/module.h"

#include <windows.h>

namespace quenfold::platform {

Module::Module(const char* name) : handle_(LoadLibraryA(name)) {}

Module::~Module() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    // The module held so far is released before its handle is overwritten, so entries taken from
    // it must not be called afterwards.
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = other.handle_;
    // Leaves a single owner: the destructor of `other` then skips FreeLibrary for this handle.
    other.handle_ = nullptr;
  }
  return *this;
}

Module::Entry Module::entry(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<Entry>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

Module loadTranslationLibrary() { return Module("libintl3.dll"); }

}  // namespace quenfold::platform
