// The locale association table.
#include "locale/associations.h"

#include <quenfold/locale.h>

#include <cstdio>
#include <cstring>

#include "locale/data_files.h"
#include "platform/file.h"
#include "primitives/load_order.h"

namespace quenfold {

// Never destroyed, so references to it stay valid through the destruction of
// every other static object; built on first use, which also serves callers
// in the constructors of other library-wide objects. (A constant-initialised
// std::string is not portable: clang with libstdc++ rejects it.)
const std::string& LocaleAssociations::missing() {
  static const std::string* const empty = new std::string();
  return *empty;
}

LocaleAssociations::LocaleAssociations(const char* path) {
  // Text mode; a FIFO or a device is refused rather than waited on at load.
  std::FILE* file = platform::openFileForReading(path, true);
  if (file == nullptr) return;
  std::string line;
  char buffer[4096];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    const char* at = buffer;
    const char* const end = buffer + count;
    while (const char* feed = static_cast<const char*>(std::memchr(at, '\n', end - at))) {
      line.append(at, feed);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      addLine_(line);
      line.clear();
      at = feed + 1;
    }
    line.append(at, end);
  }
  // The last line needs no line end, but after a read error it may be cut.
  if (!std::ferror(file)) addLine_(line);
  std::fclose(file);
}

void LocaleAssociations::addLine_(std::string_view line) {
  // Fields end at each ';'; one at the very end of the line opens none, so
  // the line needs a ';' with something, even an empty field, after it.
  const std::size_t keyEnd = line.find(';');
  if (keyEnd == std::string_view::npos || keyEnd + 1 == line.size()) return;
  const std::size_t valueEnd = line.find(';', keyEnd + 1);
  const std::string_view value = line.substr(
      keyEnd + 1, valueEnd == std::string_view::npos ? valueEnd : valueEnd - keyEnd - 1);
  table_.try_emplace(std::string(line.substr(0, keyEnd)), value);  // the first line wins
}

QUENFOLD_LOAD_ORDER(QUENFOLD_ORDER_ASSOCIATIONS)
const LocaleAssociations localeAssociations(dataFiles().associations.c_str());

}  // namespace quenfold

const std::string& getLocaleAssociation(const std::string& key) {
  return quenfold::localeAssociations.find(key);
}
