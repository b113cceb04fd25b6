// The table of locale associations, read from a text file.
#ifndef QUENFOLD_LOCALE_ASSOCIATIONS_H
#define QUENFOLD_LOCALE_ASSOCIATIONS_H

#include <map>
#include <string>
#include <string_view>

namespace quenfold {

// Keys and values as the file's bytes, ordered byte for byte. Filled once by
// the constructor and only read afterwards, so lookups may run on any number
// of threads.
class LocaleAssociations {
 public:
  // Reads the file at `path` in text mode, one association per line (the
  // rules are at getLocaleAssociation in <quenfold/locale.h>). A file that
  // can't be opened gives an empty table; a read error keeps the lines read
  // completely before it.
  explicit LocaleAssociations(const char* path);

  // The value of `key`, or an empty string that is never destroyed.
  const std::string& find(const std::string& key) const {
    const auto found = table_.find(key);
    return found != table_.end() ? found->second : missing();
  }

  std::size_t size() const { return table_.size(); }

  // The empty string find() returns for a missing key; the same object for
  // the life of the process.
  static const std::string& missing();

 private:
  void addLine_(std::string_view line);

  std::map<std::string, std::string> table_;
};

// The table of ../../data/i18n/associations.txt, filled at load after the
// language setting (see the load order in language.h).
extern const LocaleAssociations localeAssociations;

}  // namespace quenfold

#endif  // QUENFOLD_LOCALE_ASSOCIATIONS_H
