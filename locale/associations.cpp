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
  std::FILE* file = platform::openSystemFileForReading(path, true);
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
  insert_(line.substr(0, keyEnd), value);
}

void LocaleAssociations::insert_(std::string_view key, std::string_view value) {
  if (2 * (entries_.size() + 1) > slots_.size()) grow_();
  const std::size_t hash = hashOf(key);
  std::size_t at = hash & mask_;
  for (; slots_[at].entry != 0; at = (at + 1) & mask_) {
    const Slot& slot = slots_[at];
    if (slot.hash == hash && entries_[slot.entry - 1].first == key) return;  // the first line wins
  }
  entries_.emplace_back(key, value);
  slots_[at] = Slot{hash, entries_.size()};
}

void LocaleAssociations::grow_() {
  std::vector<Slot> slots(slots_.empty() ? 16 : 2 * slots_.size());
  const std::size_t mask = slots.size() - 1;
  for (const Slot& slot : slots_) {
    if (slot.entry == 0) continue;
    std::size_t at = slot.hash & mask;
    while (slots[at].entry != 0) at = (at + 1) & mask;
    slots[at] = slot;
  }
  slots_.swap(slots);
  mask_ = mask;
}

QUENFOLD_LOAD_ORDER(QUENFOLD_ORDER_ASSOCIATIONS)
const LocaleAssociations localeAssociations(dataFiles().associations.c_str());

}  // namespace quenfold

const std::string& getLocaleAssociation(const std::string& key) {
  return quenfold::localeAssociations.find(key);
}
