// Modules through dlopen and dlsym.
#include "platform/module.h"

#include <dlfcn.h>

#include "platform/posix/unix_specific.h"

namespace quenfold::platform {

Module::Module(const char* name) : handle_(dlopen(name, RTLD_NOW | RTLD_LOCAL)) {}

Module::~Module() {
  if (handle_ != nullptr) dlclose(handle_);
}

Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

Module::Entry Module::entry(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<Entry>(dlsym(handle_, name));
}

Module loadTranslationLibrary() {
  // A separately installed GNU gettext takes precedence over the system's,
  // as it would for a program linked with -lintl.
  Module intl("libintl.so.8");
  if (intl.loaded()) return intl;
  const char* system = systemTranslationLibrary();
  return system != nullptr ? Module(system) : Module();
}

}  // namespace quenfold::platform
