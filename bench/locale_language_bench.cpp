// Association lookups in tables of 1,000 and 10,000 keys, read through the library's
// parser from a generated file, beside the same pairs in a plain std::map;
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
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "locale/associations.h"

namespace {

struct Tables {
  std::vector<std::string> keys;  // every key once, in random order
  std::map<std::string, std::string> plain;
  std::unique_ptr<quenfold::LocaleAssociations> ours;
};

// Both tables are built alike, each from all the pairs in file order, and
// the keys looked up are copies of their own, so neither table shares cache
// lines with them.
Tables build(int count) {
  Tables t;
  std::mt19937 random(7);
  std::vector<std::string> keys;
  std::string file;
  for (int i = 0; i < count; ++i) {
    keys.push_back("dialog." + std::to_string(random() % 1000000) + ".title." + std::to_string(i));
    file += keys.back() + ";ru-RU;entry " + std::to_string(i) + "\n";  // a third field, ignored
  }
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("quenfold_bench_associations." + std::to_string(getpid()) + ".txt"))
                               .string();
  if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
  }
  t.ours = std::make_unique<quenfold::LocaleAssociations>(path.c_str());
  std::remove(path.c_str());
  for (const std::string& key : keys) t.plain.emplace(key, "ru-RU");
  t.keys = keys;
  std::shuffle(t.keys.begin(), t.keys.end(), random);
  return t;
}

const Tables& tables(int count) {
  static const Tables small = build(1000);
  static const Tables large = build(10000);
  return count == 1000 ? small : large;
}

void Association_quenfold(benchmark::State& state, int count) {
  const Tables& t = tables(count);
  if (t.ours->size() != static_cast<std::size_t>(count)) {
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
BENCHMARK(Gettext_untranslated_quenfold)->Name("Gettext_untranslated/quenfold");
BENCHMARK(Gettext_untranslated_gettext)->Name("Gettext_untranslated/gettext");
BENCHMARK(Gettext_translated_quenfold)->Name("Gettext_translated/quenfold");
BENCHMARK(Gettext_translated_gettext)->Name("Gettext_translated/gettext");
