// Names in the store: their folded form, the paths they make, the names of
// the first format and the lookups that still find them, the names that
// became one in Unicode, and the text of values between encodings.
#include "platform/posix/system_registry_sqlite_internal.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstring>
#include <map>

#include "platform/codepage.h"

namespace quenfold::platform {

using namespace registry_sqlite;

namespace registry_sqlite {

Folded::Folded(std::string_view name) {
  data_.reserve(name.size());
  const auto* in = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<std::int32_t>(name.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(in, i, length, c);
    if (c < 0) {
      data_.append(name.data() + start, static_cast<std::size_t>(i - start));
      ++units_;
      continue;
    }
    units_ += U16_LENGTH(c);
    if (c < 0x80) {
      data_.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
      continue;
    }
    std::uint8_t out[U8_MAX_LENGTH];
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(out, n, u_foldCase(c, U_FOLD_CASE_DEFAULT));
    data_.append(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
  }
}

bool isUtf8(std::string_view text) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(in, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

bool isAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string asciiFolded(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The first format's text came from writers of unknown code pages; for
// comparing names in Unicode, text that is UTF-8 is taken as such and
// anything else as this process's ANSI code page.
std::string likelyUnicode(std::string_view text) {
  return isUtf8(text) ? std::string(text)
                      : narrowToNarrow(Narrow::ansi, Narrow::utf8, text.data(), text.size());
}

bool splitPath(std::string_view path, std::vector<std::string_view>& parts) {
  if (!path.empty() && path.front() == '\\') return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

}  // namespace registry_sqlite

std::string convertRegistryText(Narrow from, Narrow to, std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (std::size_t pos = 0; pos < data.size();) {
    std::size_t end = data.find('\0', pos);
    if (end == std::string_view::npos) end = data.size();
    const std::string piece(data.substr(pos, end - pos));
    out += narrowToNarrow(from, to, piece.c_str(), piece.size());
    if (end < data.size()) out.push_back('\0');
    pos = end + 1;
  }
  return out;
}

std::string RegistryDatabase::folded(std::string_view name) {
  const Folded f(name);
  return std::string(f.data(), static_cast<std::size_t>(f.size()));
}

bool RegistryDatabase::sameName(std::string_view a, std::string_view b) {
  Folded x(a), y(b);
  return x.size() == y.size() &&
         std::memcmp(x.data(), y.data(), static_cast<std::size_t>(x.size())) == 0;
}

// Which first-format name of `owner` (a sub-key with kLegacyChildren, a
// value with kLegacyValues) `name` stands for, where no name of the store's
// own form matches: first the one of the same bytes but for ASCII case, as
// the first format compared, in the bytes this process's callers used there
// (the ANSI bytes for `name`, or `name` itself; see firstFormatNamesInUtf8),
// then in the others; then one that is the same name in Unicode, taken as
// likelyUnicode() does.
RegistryDatabase::Status RegistryDatabase::findLegacyLocked(Statement list, KeyId owner,
                                                            std::string_view name, KeyId& id,
                                                            std::string& folded,
                                                            std::string& stored) {
  struct Candidate {
    KeyId id;
    std::string name, folded;
  };
  std::vector<Candidate> candidates;
  {
    sqlite3_stmt* s = statement(list);
    Reset reset(s);
    sqlite3_bind_int64(s, 1, owner);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
      candidates.push_back({sqlite3_column_int64(s, 0), columnBytes(s, 1), columnBytes(s, 2)});
    if (rc != SQLITE_DONE) return Status::Failed;
  }
  if (candidates.empty()) return Status::NotFound;
  auto pick = [&](const Candidate& c) {
    id = c.id;
    folded = c.folded;
    stored = c.name;
    return Status::Ok;
  };
  // The bytes this process's callers gave the first format come first, so
  // that each finds the name it found there.
  std::string forms[2] = {asciiFolded(name), {}};
  if (isUtf8(name))
    forms[1] = asciiFolded(narrowToNarrow(Narrow::utf8, Narrow::ansi, name.data(), name.size()));
  if (!firstFormatNamesInUtf8) std::swap(forms[0], forms[1]);
  for (const std::string& form : forms)
    for (const Candidate& c : candidates)
      if (!form.empty() && asciiFolded(c.name) == form) return pick(c);
  for (const Candidate& c : candidates)
    if (sameName(likelyUnicode(c.name), name)) return pick(c);
  return Status::NotFound;
}

RegistryDatabase::Status RegistryDatabase::nameClashes(std::vector<NameClash>& out) {
  std::lock_guard lock(mutex_);
  // The keys and values that hold first-format names; only those can meet.
  std::vector<std::pair<bool, KeyId>> owners;
  const std::pair<bool, const char*> queries[] = {
      {false, "SELECT DISTINCT parent FROM keys WHERE folded >= x'00' AND folded < x'01'"},
      {true, "SELECT DISTINCT key FROM vals WHERE folded >= x'00' AND folded < x'01'"}};
  for (const auto& [values, sql] : queries) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) return Status::Failed;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
      owners.emplace_back(values, sqlite3_column_int64(s, 0));
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) return Status::Failed;
  }
  for (const auto& [values, owner] : owners) {
    // Every name of the owner by its folded form; a first-format name by
    // that of the Unicode name it likely is.
    std::map<std::string, std::vector<std::string>> byName;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_,
                           values ? "SELECT name, folded FROM vals WHERE key = ?1"
                                  : "SELECT name, folded FROM keys WHERE parent = ?1",
                           -1, &s, nullptr) != SQLITE_OK)
      return Status::Failed;
    sqlite3_bind_int64(s, 1, owner);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      const std::string stored = columnBytes(s, 0);
      std::string folded = columnBytes(s, 1);
      if (!folded.empty() && folded[0] == '\0') {
        const Folded unicode(likelyUnicode(stored));
        folded.assign(unicode.data(), static_cast<std::size_t>(unicode.size()));
      }
      byName[folded].push_back(stored);
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) return Status::Failed;
    std::string path;
    // Bounded, should a damaged store hold a cycle.
    std::size_t levels = 0;
    for (KeyId at = owner; at != kHiveKey && ++levels < (1u << 20);) {
      sqlite3_stmt* up = statement(kKeyParent);
      Reset reset(up);
      sqlite3_bind_int64(up, 1, at);
      if (sqlite3_step(up) != SQLITE_ROW) return Status::Failed;
      path = columnBytes(up, 1) + (path.empty() ? "" : "\\" + path);
      at = sqlite3_column_int64(up, 0);
    }
    for (auto& [folded, names] : byName)
      if (names.size() > 1) out.push_back({path, values, std::move(names)});
  }
  return Status::Ok;
}

}  // namespace quenfold::platform
