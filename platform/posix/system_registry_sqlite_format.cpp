// The store's format: the schema of a new store, telling a store of ours
// from a new file and from another program's database, and upgrading a
// store of the first format.
#include "platform/posix/system_registry_sqlite_internal.h"

namespace quenfold::platform {

using namespace registry_sqlite;

namespace registry_sqlite {

const char* const kPairTables =
    "CREATE TABLE IF NOT EXISTS pending("
    "  token BLOB PRIMARY KEY,"
    "  partner TEXT NOT NULL,"
    "  undo BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS committed(token BLOB PRIMARY KEY);"
    "PRAGMA application_id = 1363563079;";

// Versions before vals.seq insert values without it; this ranks them after
// their key's others all the same. A value rewritten keeps its rank.
const char* const kValueRank =
    "CREATE TRIGGER IF NOT EXISTS vals_rank AFTER INSERT ON vals WHEN NEW.seq IS NULL BEGIN"
    "  UPDATE vals SET seq = (SELECT ifnull(max(seq), 0) + 1 FROM vals WHERE key = NEW.key)"
    "   WHERE key = NEW.key AND folded = NEW.folded;"
    " END;";

const char* const kSchema =
    "CREATE TABLE keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER REFERENCES keys(id),"
    "  name BLOB NOT NULL,"
    "  folded BLOB NOT NULL);"
    "CREATE UNIQUE INDEX keys_by_parent ON keys(parent, folded);"
    "CREATE TABLE vals("
    "  key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
    "  name BLOB NOT NULL,"
    "  folded BLOB NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  seq INTEGER,"
    "  PRIMARY KEY(key, folded)) WITHOUT ROWID;"
    "INSERT INTO keys(id, parent, name, folded) VALUES(1, NULL, x'', x'');"
    "PRAGMA user_version = 2;";

// The first column of the first row of `sql`, or `rc` says why not.
std::int64_t queryNumber(sqlite3* db, const char* sql, int& rc) {
  sqlite3_stmt* s = nullptr;
  std::int64_t n = 0;
  rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      n = sqlite3_column_int64(s, 0);
      rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(s);
  return n;
}

// Whether vals has the column that keeps the values' order.
bool hasValueOrder(sqlite3* db, int& rc) {
  return queryNumber(db,
                     "SELECT count(*) FROM pragma_table_info('vals', 'main') WHERE name = 'seq'",
                     rc) > 0;
}

bool hasValueRank(sqlite3* db, int& rc) {
  return queryNumber(db,
                     "SELECT count(*) FROM main.sqlite_schema WHERE type = 'trigger' AND"
                     " name = 'vals_rank'",
                     rc) > 0;
}

}  // namespace registry_sqlite

// Tells a store of ours from a new file and from someone else's database,
// by reading only, so that nothing is written to a file that is not ours.
RegistryDatabase::OpenError RegistryDatabase::recognise(bool& fresh, bool& legacy) {
  fresh = legacy = false;
  int rc = SQLITE_OK;
  const std::int64_t id = queryNumber(db_, "PRAGMA application_id", rc);
  if (rc != SQLITE_OK) return fromSqlite(rc, file_);
  const std::int64_t version = queryNumber(db_, "PRAGMA user_version", rc);
  if (rc != SQLITE_OK) return fromSqlite(rc, file_);
  const std::int64_t objects = queryNumber(db_, "SELECT count(*) FROM sqlite_schema", rc);
  if (rc != SQLITE_OK) return fromSqlite(rc, file_);
  format_ = static_cast<int>(version);
  if (id == kApplicationId) return version > kSchemaVersion ? OpenError::Newer : OpenError::None;
  if (id != 0) return OpenError::Foreign;
  if (version == 0 && objects == 0) {
    fresh = true;
    return OpenError::None;
  }
  // The first format had no application_id: its exact tables and index.
  const std::int64_t ours =
      queryNumber(db_,
                  "SELECT count(*) FROM sqlite_schema WHERE (type = 'table' AND name IN"
                  " ('keys', 'vals', 'sqlite_sequence')) OR (type = 'index' AND name IN"
                  " ('keys_by_parent', 'sqlite_autoindex_vals_1'))",
                  rc);
  if (rc != SQLITE_OK) return fromSqlite(rc, file_);
  if (version == kLegacyVersion && ours == objects && ours >= 4) {
    legacy = true;
    return OpenError::None;
  }
  return OpenError::Foreign;
}

// From the first format, whose text is in the code pages of its writers,
// which nothing records: ASCII stays as it is, the same in every page; a
// name with other bytes keeps them and moves among the first-format names
// (its folded form behind x'00'); text data with other bytes keeps them and
// is marked so (kAnsiData). Nothing is converted, so every reader reads
// what it read before. `firstFormatRows` tells whether any row kept its
// first-format bytes. Runs inside the caller's transaction; showFirstFormat()
// shows a store in the same form without changing it, and the two must
// agree.
RegistryDatabase::OpenError RegistryDatabase::upgrade(bool& firstFormatRows) {
  struct LegacyValue {
    std::int64_t key;
    std::string folded;
    int what;  // 1: the name is not ASCII, 2: the text data is not
  };
  auto fail = [this](int rc) {
    return (rc & 0xFF) == SQLITE_CONSTRAINT ? OpenError::Conflict : fromSqlite(rc, file_);
  };
  // Lookups bind BLOBs, which never equal TEXT: whatever a writer stored
  // as TEXT becomes the same bytes as a BLOB.
  int rc = sqlite3_exec(db_,
                        "UPDATE keys SET name = CAST(name AS BLOB), folded = CAST(folded AS BLOB)"
                        " WHERE typeof(name) <> 'blob' OR typeof(folded) <> 'blob';"
                        "UPDATE vals SET name = CAST(name AS BLOB), folded = CAST(folded AS BLOB),"
                        " data = CAST(data AS BLOB) WHERE typeof(name) <> 'blob' OR"
                        " typeof(folded) <> 'blob' OR typeof(data) <> 'blob';",
                        nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(rc);
  std::vector<std::int64_t> keys;
  std::vector<LegacyValue> vals;
  sqlite3_stmt* s = nullptr;
  rc = sqlite3_prepare_v2(db_, "SELECT id, name FROM keys WHERE id <> 1", -1, &s, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
    rc = SQLITE_OK;
    if (!isAscii(columnBytes(s, 1))) keys.push_back(sqlite3_column_int64(s, 0));
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) return fail(rc);
  rc = sqlite3_prepare_v2(db_, "SELECT key, name, folded, type, data FROM vals", -1, &s, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
    rc = SQLITE_OK;
    const std::int64_t type = sqlite3_column_int64(s, 3);
    const bool legacyName = !isAscii(columnBytes(s, 1));
    const bool legacyData =
        isRegistryText(static_cast<std::uint32_t>(type)) && !isAscii(columnBytes(s, 4));
    if (legacyName || legacyData)
      vals.push_back({sqlite3_column_int64(s, 0), columnBytes(s, 2),
                      (legacyName ? 1 : 0) | (legacyData ? 2 : 0)});
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) return fail(rc);
  rc = sqlite3_prepare_v2(
      db_, "UPDATE keys SET folded = CAST(x'00' || folded AS BLOB) WHERE id = ?1", -1, &s, nullptr);
  for (std::size_t i = 0; rc == SQLITE_OK && i < keys.size(); ++i) {
    sqlite3_bind_int64(s, 1, keys[i]);
    rc = sqlite3_step(s);
    rc = rc == SQLITE_DONE ? sqlite3_reset(s) : rc;
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_OK) return fail(rc);
  rc = sqlite3_prepare_v2(
      db_,
      "UPDATE vals SET folded = CASE WHEN ?3 & 1 THEN CAST(x'00' || folded AS BLOB) ELSE"
      " folded END, type = CASE WHEN ?3 & 2 THEN type | ?4 ELSE type END"
      " WHERE key = ?1 AND folded = ?2",
      -1, &s, nullptr);
  for (std::size_t i = 0; rc == SQLITE_OK && i < vals.size(); ++i) {
    sqlite3_bind_int64(s, 1, vals[i].key);
    bindBytes(s, 2, vals[i].folded.data(), vals[i].folded.size());
    sqlite3_bind_int64(s, 3, vals[i].what);
    sqlite3_bind_int64(s, 4, kAnsiData);
    rc = sqlite3_step(s);
    rc = rc == SQLITE_DONE ? sqlite3_reset(s) : rc;
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_OK) return fail(rc);
  firstFormatRows = !keys.empty() || !vals.empty();
  rc = sqlite3_exec(db_, kPairTables, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? OpenError::None : fail(rc);
}

namespace {

// quenfold_ascii(x): whether the bytes of x are all ASCII, as isAscii().
void asciiFunction(sqlite3_context* context, int, sqlite3_value** args) {
  const auto* p = static_cast<const unsigned char*>(sqlite3_value_blob(args[0]));
  const int n = sqlite3_value_bytes(args[0]);
  int ascii = 1;
  for (int i = 0; i < n && ascii; ++i) ascii = p[i] < 0x80;
  sqlite3_result_int(context, ascii);
}

}  // namespace

// Temporary views of this connection named as the tables, which the store's
// reading statements then see in their place: the rows of a first-format
// store as upgrade() would leave them. Nothing of the file changes.
bool RegistryDatabase::showFirstFormat() {
  if (sqlite3_create_function_v2(db_, "quenfold_ascii", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                 nullptr, asciiFunction, nullptr, nullptr, nullptr) != SQLITE_OK)
    return false;
  const char* const views =
      "CREATE TEMP VIEW keys AS SELECT id, parent, CAST(name AS BLOB) AS name,"
      "  CASE WHEN id <> 1 AND NOT quenfold_ascii(name)"
      "   THEN CAST(x'00' || CAST(folded AS BLOB) AS BLOB) ELSE CAST(folded AS BLOB) END"
      "  AS folded FROM main.keys;"
      "CREATE TEMP VIEW vals AS SELECT key, CAST(name AS BLOB) AS name,"
      "  CASE WHEN quenfold_ascii(name) THEN CAST(folded AS BLOB)"
      "   ELSE CAST(x'00' || CAST(folded AS BLOB) AS BLOB) END AS folded,"
      "  CASE WHEN type IN (1, 2, 7) AND NOT quenfold_ascii(data) THEN type | 4294967296"
      "   ELSE type END AS type,"
      "  CAST(data AS BLOB) AS data FROM main.vals;";
  if (sqlite3_exec(db_, views, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  firstFormatView_ = true;
  return true;
}

// Inside ensureCurrentLocked()'s transaction: whatever of the current form
// the store lacks, by whichever version it was last written.
RegistryDatabase::OpenError RegistryDatabase::modernise() {
  int rc = SQLITE_OK;
  if (firstFormatView_) {
    // The tables themselves from here on.
    rc = sqlite3_exec(db_, "DROP VIEW temp.keys; DROP VIEW temp.vals;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fromSqlite(rc, file_);
  }
  bool fresh = false, legacy = false;
  OpenError e = recognise(fresh, legacy);
  if (e != OpenError::None) return e;
  if (fresh) return OpenError::Failed;  // emptied behind our back
  bool firstFormatRows = format_ >= kSchemaVersion;
  if (legacy) {
    e = upgrade(firstFormatRows);
    if (e != OpenError::None) return e;
  } else if (!firstFormatRows && !hasValueRank(db_, rc) && rc == SQLITE_OK) {
    // No version that knows the trigger left first-format rows under 2, but
    // the versions before it did, when they upgraded.
    firstFormatRows =
        queryNumber(db_,
                    "SELECT EXISTS(SELECT 1 FROM keys WHERE folded >= x'00' AND folded < x'01')"
                    " OR EXISTS(SELECT 1 FROM vals WHERE (folded >= x'00' AND folded < x'01')"
                    " OR type > 4294967295)",
                    rc) != 0;
  }
  if (rc == SQLITE_OK && !hasValueOrder(db_, rc) && rc == SQLITE_OK)
    rc = sqlite3_exec(db_, "ALTER TABLE vals ADD COLUMN seq INTEGER", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db_, kValueRank, nullptr, nullptr, nullptr);
  const int version = firstFormatRows ? kSchemaVersion : kUnicodeVersion;
  if (rc == SQLITE_OK && version != format_)
    rc = sqlite3_exec(db_, ("PRAGMA user_version = " + std::to_string(version)).c_str(), nullptr,
                      nullptr, nullptr);
  if (rc != SQLITE_OK) return fromSqlite(rc, file_);
  format_ = version;
  return OpenError::None;
}

}  // namespace quenfold::platform
