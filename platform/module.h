// Modules (shared libraries, DLLs) loaded at run time by name.
#ifndef QUENFOLD_PLATFORM_MODULE_H
#define QUENFOLD_PLATFORM_MODULE_H

namespace quenfold::platform {

// Owns one reference to a loaded module and drops it on destruction, so the
// module stays loaded as long as some Module holds it.
class Module {
 public:
  // Entries come back untyped; the caller casts to the entry's real type.
  using Entry = void (*)();

  Module() = default;
  // Loads the module `name` (searched the platform's usual way); the result
  // is empty if it can't be loaded.
  explicit Module(const char* name);
  ~Module();
  Module(Module&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Module& operator=(Module&& other) noexcept;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  bool loaded() const { return handle_ != nullptr; }

  // The address of the entry `name`, or null if it is missing or nothing is
  // loaded.
  Entry entry(const char* name) const;

  // entry() cast to the function type F.
  template <class F>
  F function(const char* name) const {
    return reinterpret_cast<F>(entry(name));
  }

 private:
  friend Module loadTranslationLibrary();
  void* handle_ = nullptr;
};

// The module that provides GNU libintl's gettext, bindtextdomain, textdomain
// and bind_textdomain_codeset. Win32: libintl3.dll. POSIX: libintl.so.8
// where it exists, else the C library, which has them on glibc. Empty if
// none loads. On Win32, libintl3.dll then reads LANGUAGE, LC_ALL,
// LC_MESSAGES and LANG as unset, whatever the process environment holds, so
// that the thread locale alone chooses its language; the environment itself
// is left as it is, and the DLL reads it as before once no Module from here
// holds it.
Module loadTranslationLibrary();

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_MODULE_H
