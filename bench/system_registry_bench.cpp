// Registry::readDWORD and writeDWORD against a bare prepared SQLite
// statement on the same store (POSIX), doing the same lookup and upsert: the
// peer commits each write on its own (autocommit) in WAL mode without a sync
// per commit, as an application that keeps settings in SQLite would. A
// write followed by the flush, which makes every write so far durable, is
// timed beside the peer's durable write: the same upsert on a connection
// with synchronous=FULL, which syncs the WAL at each commit.
#ifndef _WIN32
#include <quenfold/registry.h>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// A store of its own in a temporary folder, with one key holding "value".
struct BenchStore {
  std::string folder;
  Registry key;
  sqlite3* db = nullptr;
  sqlite3_stmt* read = nullptr;
  sqlite3_stmt* write = nullptr;
  sqlite3* durable = nullptr;  // synchronous=FULL
  sqlite3_stmt* durableWrite = nullptr;
  // Row id of the Bench key, found by the walk in the constructor and bound as ?1 in both prepared
  // statements.
  std::int64_t keyId = 0;

  BenchStore() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quenfold-bench-XXXXXX").string();
    folder = mkdtemp(pattern.data()) ? pattern : std::string();
    setenv("QUENFOLD_REGISTRY_DIR", folder.c_str(), 1);
    key = Registry(Registry::CurrentUser, "SOFTWARE\\Quenfold\\Bench");
    key.writeDWORD("value", 42);

    // The peer: its own connection, the statements a user of SQLite would
    // write for the same rows.
    sqlite3_open_v2((folder + "/user.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, 10000);
    sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    sqlite3_stmt* find = nullptr;
    sqlite3_prepare_v2(db, "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2", -1, &find,
                       nullptr);
    keyId = 1;
    for (const char* level : {"software", "quenfold", "bench"}) {
      sqlite3_bind_int64(find, 1, keyId);
      sqlite3_bind_blob(find, 2, level, static_cast<int>(std::strlen(level)), SQLITE_STATIC);
      if (sqlite3_step(find) == SQLITE_ROW) keyId = sqlite3_column_int64(find, 0);
      sqlite3_reset(find);
    }
    sqlite3_finalize(find);
    sqlite3_prepare_v2(db, "SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2", -1, &read,
                       nullptr);
    const char* upsert =
        "INSERT INTO vals(key, name, folded, type, data) VALUES(?1, ?2, ?3, 4, ?4)"
        " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data";
    sqlite3_prepare_v2(db, upsert, -1, &write, nullptr);
    sqlite3_open_v2((folder + "/user.db").c_str(), &durable, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(durable, 10000);
    sqlite3_exec(durable, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(durable, upsert, -1, &durableWrite, nullptr);
  }
  ~BenchStore() {
    sqlite3_finalize(read);
    sqlite3_finalize(write);
    sqlite3_finalize(durableWrite);
    sqlite3_close(db);
    sqlite3_close(durable);
    key = Registry();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

BenchStore& store() {
  // Built on the first call and shared by all four benchmarks, which call this before their timed
  // loops.
  static BenchStore s;
  return s;
}

void ReadDWORDQuenfold(benchmark::State& state) {
  const Registry& key = store().key;
  const std::string name = "value";
  for (auto _ : state) benchmark::DoNotOptimize(key.readDWORD(name));
}
BENCHMARK(ReadDWORDQuenfold)->Name("readDWORD/quenfold");

void ReadDWORDSqlite(benchmark::State& state) {
  BenchStore& s = store();
  for (auto _ : state) {
    sqlite3_bind_int64(s.read, 1, s.keyId);
    sqlite3_bind_blob(s.read, 2, "value", 5, SQLITE_STATIC);
    std::uint32_t v = 0;
    // Anything but type 4 with exactly four bytes leaves v at 0.
    if (sqlite3_step(s.read) == SQLITE_ROW && sqlite3_column_int(s.read, 0) == 4 &&
        sqlite3_column_bytes(s.read, 1) == 4)
      std::memcpy(&v, sqlite3_column_blob(s.read, 1), 4);
    // The blob pointer is valid only until this reset, so the copy comes before it.
    sqlite3_reset(s.read);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(ReadDWORDSqlite)->Name("readDWORD/sqlite");

void WriteDWORDQuenfold(benchmark::State& state) {
  Registry& key = store().key;
  const std::string name = "written";
  std::uint32_t i = 0;
  for (auto _ : state) key.writeDWORD(name, ++i);
}
BENCHMARK(WriteDWORDQuenfold)->Name("writeDWORD/quenfold");

// The peer's write: one upsert of a 4-byte value named `name` through
// `upsert`, each an autocommit transaction.
void upsertDWORDs(benchmark::State& state, sqlite3_stmt* upsert, std::int64_t keyId,
                  const char* name) {
  const int length = static_cast<int>(std::strlen(name));
  std::uint32_t i = 0;
  for (auto _ : state) {
    ++i;
    sqlite3_bind_int64(upsert, 1, keyId);
    sqlite3_bind_blob(upsert, 2, name, length, SQLITE_STATIC);
    sqlite3_bind_blob(upsert, 3, name, length, SQLITE_STATIC);
    sqlite3_bind_blob(upsert, 4, &i, 4, SQLITE_STATIC);
    benchmark::DoNotOptimize(sqlite3_step(upsert));
    sqlite3_reset(upsert);
  }
}

void WriteDWORDSqlite(benchmark::State& state) {
  BenchStore& s = store();
  upsertDWORDs(state, s.write, s.keyId, "written");
}
BENCHMARK(WriteDWORDSqlite)->Name("writeDWORD/sqlite");

void FlushQuenfold(benchmark::State& state) {
  Registry& key = store().key;
  std::uint32_t i = 0;
  for (auto _ : state) {
    key.writeDWORD("flushed", ++i);
    key.flush();
  }
}
BENCHMARK(FlushQuenfold)->Name("writeDWORD+flush/quenfold");

void FlushSqlite(benchmark::State& state) {
  BenchStore& s = store();
  upsertDWORDs(state, s.durableWrite, s.keyId, "flushed");
}
BENCHMARK(FlushSqlite)->Name("writeDWORD+flush/sqlite");

}  // namespace
#endif  // _WIN32
