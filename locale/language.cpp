// The language setting, message translation and the resource-type
// overrides.
#include "locale/language.h"

#include <quenfold/encoding.h>
#include <quenfold/locale.h>

#include <cstdio>

#include "locale/data_files.h"
#include "platform/fatal_error.h"
#include "platform/file.h"
#include "platform/thread_locale.h"
#include "primitives/load_order.h"

namespace quenfold {
namespace {

// The longest locale name Win32 knows (LOCALE_NAME_MAX_LENGTH), terminator
// included; no more of the settings file is read.
constexpr std::size_t kMaxLocaleName = 85;

constexpr char kDomain[] = "messages";
constexpr char kReadError[] = "GettextWrapper: unable to read language settings.";
constexpr char kWriteError[] = "GettextWrapper: unable to write language settings.";

using DomainFunction = char* (*)(const char*);
using BindFunction = char* (*)(const char*, const char*);

}  // namespace

QUENFOLD_LOAD_ORDER(QUENFOLD_ORDER_RESOURCE_LOCALES) std::array<std::string, 5> resourceLocaleNames;

QUENFOLD_LOAD_ORDER(QUENFOLD_ORDER_LANGUAGE) GettextWrapper gettextWrapper;

GettextWrapper::GettextWrapper() : localeName_(kMaxLocaleName, '\0') {
  // A folder or a FIFO is no settings file: it cannot be read, nor waited
  // on before main.
  const DataFiles& files = dataFiles();
  std::FILE* file = platform::openSystemFileForReading(files.languageSettings);
  if (file == nullptr) platform::fatalError(kReadError, describeDataFile(files.languageSettings));
  // A read that stops early counts as the end of the file.
  localeName_.resize(std::fread(localeName_.data(), 1, localeName_.size(), file));
  std::fclose(file);

  // The lookup wants the file's form, with the hyphen.
  // An empty setting names no locale; any other one the system lacks leaves
  // every message untranslated, which the user is told of.
  if (!platform::setThreadLocaleByName(Encoding::Utf8ToUtf16(localeName_)) && !localeName_.empty())
    platform::reportMissingLocale(localeName_, files.languageSettingsAsNamed);
  const std::size_t hyphen = localeName_.find('-');
  if (hyphen != std::string::npos) localeName_[hyphen] = '_';

  translationLibrary_ = platform::loadTranslationLibrary();
  const auto textdomain = translationLibrary_.function<DomainFunction>("textdomain");
  const auto bindtextdomain = translationLibrary_.function<BindFunction>("bindtextdomain");
  const auto bindCodeset = translationLibrary_.function<BindFunction>("bind_textdomain_codeset");
  gettextFunction_ = translationLibrary_.function<GettextFunction>("gettext");
  if (bindtextdomain != nullptr) bindtextdomain(kDomain, files.catalogues.c_str());
  if (textdomain != nullptr) textdomain(kDomain);
  if (bindCodeset != nullptr) bindCodeset(kDomain, "UTF-8");
}

void GettextWrapper::store(const std::string& name) {
  // Replaced whole, so that a failure (a full disk) leaves the old name for
  // the next load rather than a part of the new one.
  const std::string& file = dataFiles().languageSettings;
  platform::FileReplacement how;
  how.systemName = true;
  if (!platform::replaceFileWhole(file, name, how))
    platform::fatalError(kWriteError, describeDataFile(file));
}

namespace {

// The override entry of `type`, or null outside the table.
std::string* overrideOf(Locale::ResourceType type) {
  const auto index = static_cast<unsigned>(type);
  return index < resourceLocaleNames.size() ? &resourceLocaleNames[index] : nullptr;
}

}  // namespace
}  // namespace quenfold

const char* gettext_wrapper(const char* message) noexcept {
  return quenfold::gettextWrapper.translate(message);
}

const std::string& getLocaleName() noexcept { return quenfold::gettextWrapper.name(); }

const std::string& getLocaleName(Locale::ResourceType type) noexcept {
  const std::string* entry = quenfold::overrideOf(type);
  return entry != nullptr && !entry->empty() ? *entry : quenfold::gettextWrapper.name();
}

void setLocaleName(const std::string& name) { quenfold::GettextWrapper::store(name); }

void setLocaleName(const std::string& name, Locale::ResourceType type) {
  if (std::string* entry = quenfold::overrideOf(type)) *entry = name;
}
