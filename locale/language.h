// The language setting of the process and the per-resource-type overrides.
//
// Both live in library-wide objects created at load, defined with
// QUENFOLD_LOAD_ORDER so that they come first and in this order:
// resourceLocaleNames (QUENFOLD_ORDER_RESOURCE_LOCALES), gettextWrapper
// (QUENFOLD_ORDER_LANGUAGE), then localeAssociations
// (QUENFOLD_ORDER_ASSOCIATIONS, associations.h) and the statistics objects.
// GCC's init_priority orders the constructors across translation units and
// ahead of every object of default priority:
//  * ELF: the linker sorts the .init_array.00201... sections before the
//    unnumbered .init_array, which runs in order;
//  * PE (MinGW): priority p goes to .ctors.<65535 - p>; the linker sorts the
//    numbered sections after the unnumbered .ctors, and the start-up code
//    runs __CTOR_LIST__ from its end, so 201, 202, 203 come first and the
//    default-priority objects (libstdc++'s own included, with its static
//    runtime) after them. Library-wide constructors therefore use no
//    iostreams.
// Each constructor registers its destructor when it completes, so unloading
// destroys them in reverse, after every program object of default priority.
// Checked by the locale test programs, natively, under ASan and under Wine:
// objects of default priority use the library from their constructors and
// destructors (a table destroyed too early is a heap-use-after-free under
// ASan), and the entries of .init_array and __CTOR_LIST__ (nm, objdump -s)
// of those binaries stand in the order above.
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
