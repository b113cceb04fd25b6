// The language setting of the process and the per-resource-type overrides.
//
// Both live in library-wide objects created at load, before the locale
// associations and the statistics objects: resourceLocaleNames and
// gettextWrapper, at the places primitives/load_order.h gives them.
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
    return gettextFunction_ != nullptr ? gettextFunction_(message) : message;
  }

  // The name read at load, its first hyphen turned into an underscore.
  const std::string& name() const { return localeName_; }

  // Writes `name` to the settings file for the next load; ends the process
  // if the file can't be opened or written completely.
  static void store(const std::string& name);

 private:
  using GettextFunction = char* (*)(const char*);

  // Declared before the library, so the library is released first.
  std::string localeName_;
  platform::Module translationLibrary_;
  GettextFunction gettextFunction_ = nullptr;
};

extern GettextWrapper gettextWrapper;

// The override of each Locale::ResourceType; empty means none.
extern std::array<std::string, 5> resourceLocaleNames;

}  // namespace quenfold

#endif  // QUENFOLD_LOCALE_LANGUAGE_H
