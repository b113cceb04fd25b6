// "quenfold-reg import" of .reg files of 5, 50 and 500 MB (POSIX): the time
// and the peak memory (resident set) of the tool's process, against a bare
// SQLite program that writes the same keys and values in one transaction
// into tables of the store's shape, the floor under any importer.
//
// The files are generated at run time into a folder under /tmp and removed
// afterwards. QUENFOLD_BENCH_REG_TOOL names another quenfold-reg to measure
// (an earlier build, say); by default it is the one built beside this.
#if !defined(_WIN32) && defined(QUENFOLD_REG_TOOL)
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kValuesPerKey = 8;

// A folder of this run under /tmp, removed at exit.
const std::string& scratch() {
  static const std::string folder = [] {
    std::string pattern = "/tmp/quenfold-import-bench-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string("/tmp");
  }();
  static const struct Remove {
    ~Remove() {
      std::error_code ignored;
      if (folder != "/tmp") std::filesystem::remove_all(folder, ignored);
    }
  } remove;
  return folder;
}

// A key of regedit's kind: strings, numbers and binary data wrapped over
// lines as an export writes it.
std::string keyText(std::size_t k) {
  char name[64];
  std::snprintf(name, sizeof name, "[HKEY_CURRENT_USER\\Software\\Bench\\Key%07zu]\r\n", k);
  std::string out = name;
  for (int v = 0; v < kValuesPerKey; ++v) {
    char line[128];
    switch (v % 4) {
      case 0:
        std::snprintf(line, sizeof line, "\"Text%d\"=\"C:\\\\Program Files\\\\Bench %zu\"\r\n", v,
                      k);
        out += line;
        break;
      case 1:
        std::snprintf(line, sizeof line, "\"Number%d\"=dword:%08zx\r\n", v, k * 31 + v);
        out += line;
        break;
      default:
        out += "\"Data" + std::to_string(v) + "\"=hex:";
        for (int b = 0; b < 48; ++b) {
          std::snprintf(line, sizeof line, "%02x%s", (k + b * 7) & 0xFF, b + 1 < 48 ? "," : "");
          out += line;
          if (b == 20 || b == 44) out += "\\\r\n  ";
        }
        out += "\r\n";
    }
  }
  return out + "\r\n";
}

// The file of about `megabytes` MB, made once; its number of keys.
std::size_t makeFile(int megabytes, std::string& path) {
  path = scratch() + "/" + std::to_string(megabytes) + "mb.reg";
  static std::size_t keys[1024];
  std::size_t& count = keys[megabytes % 1024];
  if (count) return count;
  std::ofstream out(path, std::ios::binary);
  out << "Windows Registry Editor Version 5.00\r\n\r\n";
  const std::size_t target = static_cast<std::size_t>(megabytes) << 20;
  std::size_t size = 0;
  while (size < target) {
    const std::string text = keyText(count++);
    out << text;
    size += text.size();
  }
  return count;
}

struct Run {
  double seconds = 0;
  double peakMb = 0;
  bool ok = false;
};

// Runs `child` in a process of its own: its time and its peak memory.
template <typename Child>
Run measure(Child child) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(child());
  int status = 0;
  struct rusage usage {};
  Run run;
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakMb = usage.ru_maxrss / 1024.0;  // KiB on Linux
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

void report(benchmark::State& state, const Run& run, int megabytes) {
  if (!run.ok) state.SkipWithError("the import failed");
  state.SetIterationTime(run.seconds);
  state.counters["file_MB"] = megabytes;
  state.counters["peak_MB"] = run.peakMb;
}

void ImportQuenfold(benchmark::State& state, int megabytes) {
  std::string file;
  makeFile(megabytes, file);
  const char* other = std::getenv("QUENFOLD_BENCH_REG_TOOL");
  const std::string tool = other && *other ? other : QUENFOLD_REG_TOOL;
  for (auto _ : state) {
    const std::string store = scratch() + "/store";
    std::filesystem::remove_all(store);
    Run run = measure([&] {
      setenv("QUENFOLD_REGISTRY_DIR", store.c_str(), 1);
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      execl(tool.c_str(), tool.c_str(), "import", file.c_str(), static_cast<char*>(nullptr));
      return 127;
    });
    report(state, run, megabytes);
    std::filesystem::remove_all(store);
  }
}

// The same keys and values, written without a file to read: prepared
// statements in one transaction, WAL and a synced commit as the store's.
int writeRows(const std::string& file, std::size_t keys) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return 1;
  sqlite3_exec(db,
               "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
               "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER, name BLOB, folded BLOB,"
               " UNIQUE(parent, folded));"
               "CREATE TABLE vals(key INTEGER, name BLOB, folded BLOB, type INTEGER, data BLOB,"
               " seq INTEGER, UNIQUE(key, folded));"
               "BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* key = nullptr;
  sqlite3_stmt* value = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO keys(parent, name, folded) VALUES(1, ?1, lower(?1))", -1,
                     &key, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO vals(key, name, folded, type, data, seq)"
                     " VALUES(?1, ?2, lower(?2), ?3, ?4, ?5)",
                     -1, &value, nullptr);
  char data[96] = {};
  for (std::size_t k = 0; k < keys; ++k) {
    const std::string name = "Key" + std::to_string(k);
    sqlite3_bind_text(key, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(key) != SQLITE_DONE) return 1;
    sqlite3_reset(key);
    const sqlite3_int64 id = sqlite3_last_insert_rowid(db);
    for (int v = 0; v < kValuesPerKey; ++v) {
      const std::string vname = "Value" + std::to_string(v);
      const int type = v % 4 == 0 ? 1 : v % 4 == 1 ? 4 : 3;
      const int size = type == 1 ? 60 : type == 4 ? 4 : 48;
      for (int b = 0; b < size; ++b) data[b] = static_cast<char>(k + b * 7);
      sqlite3_bind_int64(value, 1, id);
      sqlite3_bind_text(value, 2, vname.data(), static_cast<int>(vname.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(value, 3, type);
      sqlite3_bind_blob(value, 4, data, size, SQLITE_STATIC);
      sqlite3_bind_int64(value, 5, static_cast<sqlite3_int64>(k * kValuesPerKey + v));
      if (sqlite3_step(value) != SQLITE_DONE) return 1;
      sqlite3_reset(value);
    }
  }
  sqlite3_finalize(key);
  sqlite3_finalize(value);
  const int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc == SQLITE_OK ? 0 : 1;
}

void ImportSqlite(benchmark::State& state, int megabytes) {
  std::string file;
  const std::size_t keys = makeFile(megabytes, file);
  for (auto _ : state) {
    const std::string db = scratch() + "/peer.db";
    Run run = measure([&] { return writeRows(db, keys); });
    report(state, run, megabytes);
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
  }
}
// "regImport/5MB/quenfold" beside "regImport/5MB/sqlite", and so on.
const bool kRegistered = [] {
  for (int megabytes : {5, 50, 500}) {
    const std::string name = "regImport/" + std::to_string(megabytes) + "MB/";
    benchmark::RegisterBenchmark(
        (name + "quenfold").c_str(),
        [megabytes](benchmark::State& state) { ImportQuenfold(state, megabytes); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        (name + "sqlite").c_str(),
        [megabytes](benchmark::State& state) { ImportSqlite(state, megabytes); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
#endif
