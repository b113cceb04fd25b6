// The locale association table.
#include "locale/associations.h"

#include <quenfold/locale.h>

#include <algorithm>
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
  // Runs can also grow long from keys that each found a free slot soon, and
  // a missing key walks a run to its end.
  if (hashing_ && longestRun_() > kLongestRun) giveUpHashing_();
  if (!hashing_) sortEntries_();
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
  if (!hashing_) {
    entries_.emplace_back(key, value);  // the later lines of a key go at the end
    return;
  }
  if (2 * (entries_.size() + 1) > slots_.size()) grow_();
  const std::size_t hash = hashOf(key);
  std::size_t at = hash & mask_;
  for (std::size_t walked = 0; slots_[at].entry != 0; at = (at + 1) & mask_) {
    const Slot& slot = slots_[at];
    if (slot.hash == hash && entries_[slot.entry - 1].first == key) return;  // the first line wins
    if (++walked > kLongestRun) {
      giveUpHashing_();
      insert_(key, value);
      return;
    }
  }
  entries_.emplace_back(key, value);
  slots_[at] = Slot{hash, entries_.size()};
}

std::size_t LocaleAssociations::longestRun_() const {
  // A run may wrap around the end: start counting after a free slot, of
  // which a table at most half full always has one.
  if (slots_.empty()) return 0;
  std::size_t start = 0;
  while (slots_[start].entry != 0) ++start;
  std::size_t longest = 0;
  std::size_t run = 0;
  for (std::size_t i = 1; i <= slots_.size(); ++i) {
    run = slots_[(start + i) & mask_].entry != 0 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

void LocaleAssociations::giveUpHashing_() {
  hashing_ = false;
  std::vector<Slot>().swap(slots_);
  mask_ = 0;
}

void LocaleAssociations::sortEntries_() {
  // Equal keys sort in the order of their lines, so that each key's first
  // line comes first and still wins; the later ones are dropped, and the
  // entries left keep the order of the file. (Not std::stable_sort: its
  // helpers, instantiated on plain index iterators, would be exported.)
  std::vector<std::size_t> order(entries_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto byKey = [this](std::size_t a, std::size_t b) {
    return entries_[a].first < entries_[b].first;
  };
  std::sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
    const int c = entries_[a].first.compare(entries_[b].first);
    return c != 0 ? c < 0 : a < b;
  });
  std::vector<bool> kept(entries_.size(), false);
  for (std::size_t i = 0; i < order.size(); ++i) {
    kept[order[i]] = i == 0 || entries_[order[i - 1]].first != entries_[order[i]].first;
  }
  std::vector<Entry> entries;
  entries.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (kept[i]) entries.push_back(std::move(entries_[i]));
  }
  entries_.swap(entries);
  sorted_.resize(entries_.size());
  for (std::size_t i = 0; i < sorted_.size(); ++i) sorted_[i] = i;
  std::sort(sorted_.begin(), sorted_.end(), byKey);
}

const std::string& LocaleAssociations::findSorted_(const std::string& key) const {
  const auto at = std::lower_bound(
      sorted_.begin(), sorted_.end(), key,
      [this](std::size_t entry, const std::string& k) { return entries_[entry].first < k; });
  if (at == sorted_.end() || entries_[*at].first != key) return missing();
  return entries_[*at].second;
}

std::size_t LocaleAssociations::longestLookup() const {
  if (entries_.empty()) return 0;
  if (!hashing_) {
    std::size_t steps = 1;  // a binary search looks at floor(log2(n)) + 1 keys
    for (std::size_t n = sorted_.size(); n > 1; n /= 2) ++steps;
    return steps;
  }
  return longestRun_() + 1;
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
