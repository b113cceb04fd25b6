// The choice of the process's code pages, from the locale and the
// environment, and the pairs of pages the conversions have used.
#include "platform/posix/locale_codepage_choice.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/fatal_error.h"
#include "platform/posix/locale_codepage_windows.h"

namespace quenfold::platform {
namespace {

PagePair pagesOfProcessLocale() {
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(var);
    if (value != nullptr && *value != '\0') return pagesOfLocale(value);
  }
  return kPagesOfOtherLocales;
}

}  // namespace

PagePair pagesOfLocale(std::string_view name) {
  const auto end = name.find_first_of(".@");
  if (end != name.npos) name = name.substr(0, end);
  const auto sep = name.find_first_of("_-");
  const std::string_view language = name.substr(0, sep);
  const std::string_view territory = sep == name.npos ? std::string_view() : name.substr(sep + 1);
  const LocalePages* anyTerritory = nullptr;
  for (const LocalePages& row : kLocalePages) {
    if (row.language != language) continue;
    if (row.territory == territory) return row.pages;
    if (row.territory == "*") anyTerritory = &row;
  }
  return anyTerritory != nullptr ? anyTerritory->pages : kPagesOfOtherLocales;
}

// Digits alone, so that no value is taken in part the way strtoul takes a
// sign, blanks or a tail.
unsigned codePageNamedBy(std::string_view value) {
  if (value.empty()) return 0;
  unsigned number = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return 0;
    // Past every page number; stays there rather than wrapping.
    number = std::min(number * 10 + static_cast<unsigned>(c - '0'), 100000u);
  }
  return findPage(number) != nullptr ? number : 0;
}

namespace {

// The value as it stands, quoted, with its control bytes escaped, so that
// the report stays one line.
std::string quoted(std::string_view value) {
  std::string text = "\"";
  for (const unsigned char c : value) {
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
      static const char digits[] = "0123456789abcdef";
      text += c == '"' || c == '\\' ? std::string{'\\', static_cast<char>(c)}
                                    : std::string{'\\', 'x', digits[c >> 4], digits[c & 15]};
    } else {
      text += static_cast<char>(c);
    }
  }
  return text + "\"";
}

// A code page number from the environment, or `fallback` where the
// variable is unset or empty. A value that is not the decimal number of a
// page of the library is reported on the standard error stream, once,
// since the pages are chosen once per process.
unsigned pageFromEnvironment(const char* var, unsigned fallback) {
  const char* value = std::getenv(var);
  if (value == nullptr || *value == '\0') return fallback;
  const unsigned page = codePageNamedBy(value);
  if (page != 0) return page;
  reportNotice(std::string(var) + "=" + quoted(value) +
               " names no code page of the library; the locale's page " + std::to_string(fallback) +
               " applies");
  return fallback;
}

std::unique_ptr<CodePages> makeCodePages(const CodePageTable* ansi, const CodePageTable* oem) {
  auto pages = std::make_unique<CodePages>();
  pages->ansi = ansi;
  pages->oem = oem;
  const bool utf8 = isUtf8(*ansi) || isUtf8(*oem);
  pages->byteMaps = !utf8 && !ansi->isDoubleByte() && !oem->isDoubleByte();
  if (pages->byteMaps) {
    fillByteMap(*ansi, *oem, pages->ansiToOem);
    fillByteMap(*oem, *ansi, pages->oemToAnsi);
  }
  if (!isUtf8(*ansi) && !ansi->isDoubleByte()) fillUtf8OfBytes(*ansi, pages->ansiUtf8);
  return pages;
}

// Every pair ever used stays alive until exit, so a conversion that runs
// while a test switches pages never sees freed tables.
std::mutex pagesLock;
std::map<std::pair<unsigned, unsigned>, std::unique_ptr<CodePages>>& knownPages() {
  static std::map<std::pair<unsigned, unsigned>, std::unique_ptr<CodePages>> known;
  return known;
}

const CodePages* pagesFor(unsigned ansi, unsigned oem) {
  const CodePageTable* a = findPage(ansi);
  const CodePageTable* o = findPage(oem);
  if (a == nullptr || o == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(pagesLock);
  auto& known = knownPages();
  auto it = known.find({ansi, oem});
  if (it == known.end()) it = known.emplace(std::pair(ansi, oem), makeCodePages(a, o)).first;
  return it->second.get();
}

std::atomic<const CodePages*> overridden{nullptr};

}  // namespace

const CodePages& processPages() {
  if (const CodePages* p = overridden.load(std::memory_order_acquire)) return *p;
  static const CodePages* const fromEnvironment = [] {
    const PagePair locale = pagesOfProcessLocale();
    const unsigned ansi = pageFromEnvironment("QUENFOLD_ANSI_CODEPAGE", locale.ansi);
    const unsigned oem = pageFromEnvironment("QUENFOLD_OEM_CODEPAGE", locale.oem);
    const CodePages* p = pagesFor(ansi, oem);
    return p != nullptr ? p : pagesFor(kPagesOfOtherLocales.ansi, kPagesOfOtherLocales.oem);
  }();
  return *fromEnvironment;
}

bool switchProcessPages(unsigned ansi, unsigned oem) {
  const CodePages* p = pagesFor(ansi, oem);
  if (p == nullptr) return false;
  overridden.store(p, std::memory_order_release);
  return true;
}

namespace {

// The pages are chosen while the library loads, so that the report of a
// bad variable comes at the start and not at some later first conversion.
[[maybe_unused]] const bool pagesChosenAtLoad = (processPages(), true);

}  // namespace
}  // namespace quenfold::platform
