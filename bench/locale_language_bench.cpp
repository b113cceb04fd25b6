// Association lookups in tables of 1,000, 10,000 and 100,000 keys, read through the library's
// parser from a generated file, beside the same pairs in a plain std::map;
// the same for 100,000 keys made to land in 64 slots of the hash table,
// lookups and loading;
// gettext_wrapper beside a direct gettext call, for a message without
// translation (C locale) and for a translated one (German thread locale).
// bench/run.sh puts msgfmt's output for tests/locale_language/de.po under
// data/i18n/de_DE/LC_MESSAGES/.
#include <quenfold/locale.h>

#include <benchmark/benchmark.h>
#include <libintl.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "locale/associations.h"

namespace {

struct Tables {
  std::vector<std::string> keys;  // every key once, in random order
  std::map<std::string, std::string> plain;
  std::unique_ptr<quenfold::LocaleAssociations> ours;
};

std::vector<std::string> ordinaryKeys(int count) {
  std::mt19937 random(7);
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) {
    keys.push_back("dialog." + std::to_string(random() % 1000000) + ".title." + std::to_string(i));
  }
  return keys;
}

// 100,000 keys whose std::hash (libstdc++ does not seed it) puts them into
// the first 64 of the 2^18 slots a table of 100,000 keys has, found by
// trying, as an attacker would offline: about 400 million hashes.
std::vector<std::string> crowdedKeys() {
  constexpr std::size_t kCount = 100000;
  constexpr std::size_t kSlotMask = (std::size_t{1} << 18) - 1;
  std::vector<std::string> keys;
  char key[] = "crowd.000000000000";
  constexpr std::size_t kDigits = 12;
  char* const digits = key + sizeof key - 1 - kDigits;
  const std::string_view view(key, sizeof key - 1);
  while (keys.size() < kCount) {
    for (char* d = digits + kDigits - 1; ++*d > '9'; --d) *d = '0';
    if ((std::hash<std::string_view>()(view) & kSlotMask) < 64) keys.emplace_back(view);
  }
  return keys;
}

// The association file of `keys`, each with a value and a third field.
std::string fileOf(const std::vector<std::string>& keys) {
  std::string file;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    file += keys[i] + ";ru-RU;entry " + std::to_string(i) + "\n";  // a third field, ignored
  }
  return file;
}

std::string writeTemporary(const std::string& file) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("quenfold_bench_associations." + std::to_string(getpid()) + ".txt"))
                               .string();
  if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
  }
  return path;
}

// Both tables are built alike, each from all the pairs in file order, and
// the keys looked up are copies of their own, so neither table shares cache
// lines with them.
Tables build(const std::vector<std::string>& keys) {
  Tables t;
  std::mt19937 random(7);
  const std::string path = writeTemporary(fileOf(keys));
  t.ours = std::make_unique<quenfold::LocaleAssociations>(path.c_str());
  std::remove(path.c_str());
  for (const std::string& key : keys) t.plain.emplace(key, "ru-RU");
  t.keys = keys;
  std::shuffle(t.keys.begin(), t.keys.end(), random);
  return t;
}

constexpr int kCrowded = -100000;  // the count that names the crowded keys

const std::vector<std::string>& crowded() {
  static const std::vector<std::string> keys = crowdedKeys();
  return keys;
}

const Tables& tables(int count) {
  if (count == 1000) {
    static const Tables small = build(ordinaryKeys(1000));
    return small;
  }
  if (count == 10000) {
    static const Tables large = build(ordinaryKeys(10000));
    return large;
  }
  if (count == 100000) {
    static const Tables larger = build(ordinaryKeys(100000));
    return larger;
  }
  static const Tables crowdedTables = build(crowded());
  return crowdedTables;
}

void Association_quenfold(benchmark::State& state, int count) {
  const Tables& t = tables(count);
  if (t.ours->size() != t.keys.size()) {
    state.SkipWithError("the generated table did not load");
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.ours->find(t.keys[i]).size());
    if (++i == t.keys.size()) i = 0;
  }
}

void Association_std_map(benchmark::State& state, int count) {
  const Tables& t = tables(count);
  static const std::string none;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto found = t.plain.find(t.keys[i]);
    benchmark::DoNotOptimize((found != t.plain.end() ? found->second : none).size());
    if (++i == t.keys.size()) i = 0;
  }
}

// Loading the crowded keys: ours reads the file; the peer fills a std::map
// with the same pairs, split off the same file's lines.
void AssociationLoad_quenfold(benchmark::State& state) {
  const std::string path = writeTemporary(fileOf(crowded()));
  for (auto _ : state) {
    const quenfold::LocaleAssociations table(path.c_str());
    benchmark::DoNotOptimize(table.size());
  }
  std::remove(path.c_str());
}

void AssociationLoad_std_map(benchmark::State& state) {
  const std::string file = fileOf(crowded());
  for (auto _ : state) {
    std::map<std::string, std::string> table;
    for (std::size_t at = 0; at < file.size();) {
      const std::size_t end = file.find('\n', at);
      const std::size_t key = file.find(';', at);
      const std::size_t value = file.find(';', key + 1);
      table.emplace(file.substr(at, key - at), file.substr(key + 1, value - key - 1));
      at = end + 1;
    }
    benchmark::DoNotOptimize(table.size());
  }
}

// Makes the benchmark's thread take messages in German while it lives.
class GermanMessages {
 public:
  GermanMessages() {
    locale_t base = duplocale(LC_GLOBAL_LOCALE);
    german_ = newlocale(LC_MESSAGES_MASK, "de_DE.UTF-8", base);
    if (german_ == nullptr) {
      freelocale(base);
      return;
    }
    previous_ = uselocale(german_);
  }
  ~GermanMessages() {
    if (german_ == nullptr) return;
    uselocale(previous_);
    freelocale(german_);
  }
  bool active() const { return german_ != nullptr; }

 private:
  locale_t german_ = nullptr;
  locale_t previous_ = nullptr;
};

constexpr char kUntranslated[] = "A message no catalogue holds";
constexpr char kTranslated[] = "Open the file";

template <const char* (*translate)(const char*)>
void Gettext(benchmark::State& state, bool german) {
  const GermanMessages messages;
  if (german && (!messages.active() || std::string(translate(kTranslated)) == kTranslated)) {
    state.SkipWithError("no German catalogue: run through bench/run.sh with de_DE.UTF-8 installed");
  }
  const char* message = german ? kTranslated : kUntranslated;
  for (auto _ : state) benchmark::DoNotOptimize(translate(message));
}

const char* direct(const char* message) { return ::gettext(message); }

void Gettext_untranslated_quenfold(benchmark::State& s) { Gettext<gettext_wrapper>(s, false); }
void Gettext_untranslated_gettext(benchmark::State& s) { Gettext<direct>(s, false); }
void Gettext_translated_quenfold(benchmark::State& s) { Gettext<gettext_wrapper>(s, true); }
void Gettext_translated_gettext(benchmark::State& s) { Gettext<direct>(s, true); }

}  // namespace

BENCHMARK_CAPTURE(Association_quenfold, 1000, 1000)->Name("LocaleAssociation_1000keys/quenfold");
BENCHMARK_CAPTURE(Association_std_map, 1000, 1000)->Name("LocaleAssociation_1000keys/std_map");
BENCHMARK_CAPTURE(Association_quenfold, 10000, 10000)->Name("LocaleAssociation_10000keys/quenfold");
BENCHMARK_CAPTURE(Association_std_map, 10000, 10000)->Name("LocaleAssociation_10000keys/std_map");
BENCHMARK_CAPTURE(Association_quenfold, 100000, 100000)
    ->Name("LocaleAssociation_100000keys/quenfold");
BENCHMARK_CAPTURE(Association_std_map, 100000, 100000)
    ->Name("LocaleAssociation_100000keys/std_map");
BENCHMARK_CAPTURE(Association_quenfold, crowded, kCrowded)
    ->Name("LocaleAssociation_100000crowdedKeys/quenfold");
BENCHMARK_CAPTURE(Association_std_map, crowded, kCrowded)
    ->Name("LocaleAssociation_100000crowdedKeys/std_map");
BENCHMARK(AssociationLoad_quenfold)
    ->Name("LocaleAssociationLoad_100000crowdedKeys/quenfold")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(AssociationLoad_std_map)
    ->Name("LocaleAssociationLoad_100000crowdedKeys/std_map")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Gettext_untranslated_quenfold)->Name("Gettext_untranslated/quenfold");
BENCHMARK(Gettext_untranslated_gettext)->Name("Gettext_untranslated/gettext");
BENCHMARK(Gettext_translated_quenfold)->Name("Gettext_translated/quenfold");
BENCHMARK(Gettext_translated_gettext)->Name("Gettext_translated/gettext");
