// The language setting of the process and the per-resource-type overrides.
//
// Both live in library-wide objects created at load, defined with
// QUENFOLD_LOAD_ORDER so that they come first and in this order:
// resourceLocaleNames (QUENFOLD_ORDER_RESOURCE_LOCALES), gettextWrapper
// (QUENFOLD_ORDER_LANGUAGE), then localeAssociations
// (QUENFOLD_ORDER_ASSOCIATIONS, associations.h) and the statistics objects.
// GCC's init_priority orders the constructors across translation units: on
// ELF through the sorted .init_array.NNNNN sections, on PE (MinGW) through
// the .ctors.NNNNN sections that the start-up code runs in priority order.
// Each constructor registers its destructor when it completes, so unloading
// destroys them in reverse. All of these run before any static object of a
// program of default priority, which may therefore use the library from its
// constructor and destructor. The locale test programs check that from
// such objects, natively and under Wine, and objdump -h of their binaries
// shows the sections in this order.
#ifndef QUENFOLD_LOCALE_LANGUAGE_H
#define QUENFOLD_LOCALE_LANGUAGE_H

#include <array>
#include <string>

#include "platform/module.h"

namespace quenfold {

// The record of the language setting. One instance exists, gettextWrapper.
class GettextWrapper {
 public:
  // Reads the setting from the settings file, sets the loading thread's
  // locale from it, loads the translation library and binds the domain
  // "messages" to the catalogue folder with the codeset UTF-8. Ends the
  // process if the settings file can't be opened.
  GettextWrapper();
  GettextWrapper(const GettextWrapper&) = delete;
  GettextWrapper& operator=(const GettextWrapper&) = delete;

  // gettext of the translation library, or `message` itself without one.
  const char* translate(const char* message) const {
    return gettextFunction != nullptr ? gettextFunction(message) : message;
  }

  // The name read at load, its first hyphen turned into an underscore.
  const std::string& name() const { return localeName; }

  // Writes `name` to the settings file for the next load; ends the process
  // if the file can't be opened or written completely.
  static void store(const std::string& name);

 private:
  using GettextFunction = char* (*)(const char*);

  // Declared before the library, so the library is released first.
  std::string localeName;
  platform::Module translationLibrary;
  GettextFunction gettextFunction = nullptr;
};

extern GettextWrapper gettextWrapper;

// The override of each Locale::ResourceType; empty means none.
extern std::array<std::string, 5> resourceLocaleNames;

}  // namespace quenfold

#endif  // QUENFOLD_LOCALE_LANGUAGE_H
