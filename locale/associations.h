// The table of locale associations, read from a text file.
#ifndef QUENFOLD_LOCALE_ASSOCIATIONS_H
#define QUENFOLD_LOCALE_ASSOCIATIONS_H

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenfold {

// Keys and values as the file's bytes; keys match byte for byte. Filled once
// by the constructor and only read afterwards, so lookups may run on any
// number of threads.
//
// An open-addressing hash table: a lookup hashes the key once, and compares
// it only with a stored key of the same full hash (in practice the one key it
// equals), instead of with a dozen keys along the path of a sorted tree.
//
// The hash (std::hash, unseeded in libstdc++) can be defeated by keys made
// to land in a few slots, which would make loading quadratic and each
// lookup walk the whole crowd. So a table in which a run of occupied slots
// grows longer than kLongestRun, which honest keys do not come near (a
// table of millions keeps its runs below 80), gives up hashing: it keeps
// the keys sorted and looks them up by binary search. Either way a lookup
// looks at no more than longestLookup() slots or keys.
class LocaleAssociations {
 public:
  // Reads the file at `path` (in the system's encoding) in text mode, one association per line (the
  // rules are at getLocaleAssociation in <quenfold/locale.h>). A file that
  // can't be opened gives an empty table; a read error keeps the lines read
  // completely before it.
  explicit LocaleAssociations(const char* path);

  // The longest run of occupied slots a hashed table keeps.
  static constexpr std::size_t kLongestRun = 128;

  // The value of `key`, or an empty string that is never destroyed.
  const std::string& find(const std::string& key) const {
    if (slots_.empty()) return findSorted_(key);
    const std::size_t hash = hashOf(key);
    for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.entry == 0) return missing();
      if (slot.hash == hash) {
        const Entry& entry = entries_[slot.entry - 1];
        if (entry.first == key) return entry.second;
      }
    }
  }

  std::size_t size() const { return entries_.size(); }

  // The most slots (hashed) or keys (sorted) one lookup looks at, whatever
  // the key: at most kLongestRun + 1 while the table hashes, about
  // log2(size()) + 1 once it has given hashing up; 0 for an empty table.
  std::size_t longestLookup() const;

  // The empty string find() returns for a missing key; the same object for
  // the life of the process.
  static const std::string& missing();

 private:
  using Entry = std::pair<std::string, std::string>;
  struct Slot {
    std::size_t hash = 0;
    std::size_t entry = 0;  // 1 + the index in entries_; 0 for a free slot
  };

  static std::size_t hashOf(std::string_view key) { return std::hash<std::string_view>()(key); }
  void addLine_(std::string_view line);
  void insert_(std::string_view key, std::string_view value);
  void grow_();
  std::size_t longestRun_() const;
  void giveUpHashing_();
  void sortEntries_();
  const std::string& findSorted_(const std::string& key) const;

  std::vector<Entry> entries_;  // in the order of the file
  std::vector<Slot> slots_;     // a power of two of them, at most half in use; or none
  std::size_t mask_ = 0;        // slots_.size() - 1
  // Once hashing is given up (slots_ then empty): the indices of entries_
  // in the order of their keys. While it is being read, entries_ also
  // takes the later lines of a key, which sortEntries_ drops.
  std::vector<std::size_t> sorted_;
  bool hashing_ = true;
};

// The table of ../../data/i18n/associations.txt, filled at load after the
// language setting (see the load order in language.h).
extern const LocaleAssociations localeAssociations;

}  // namespace quenfold

#endif  // QUENFOLD_LOCALE_ASSOCIATIONS_H
