// The language setting and message translation. This program is loaded with
// the setting de-DE and a German catalogue (de.po, stored in ISO-8859-1);
// the load-time cases run the probe program in folders of their own.
#include <quenfold/locale.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/module.h"
#include "tests/support/test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace quenfold_test;

// What a program object of default priority sees while it is constructed:
// the library's objects must be complete by then.
struct SeenAtStart {
  std::string name = getLocaleName();
  std::string translation = gettext_wrapper("Hello, world!");
} seenAtStart;

// Whether a translation library lies where the library looks for it (the
// build says); without one, messages come back as they went in.
constexpr bool kTranslates = QUENFOLD_TRANSLATES;
#ifdef _WIN32
constexpr char kLineEnd[] = "\r\n";
#else
constexpr char kLineEnd[] = "\n";
#endif

// The calling thread's locale for messages, German or English, while the
// object lives.
class ThreadLanguage {
 public:
  explicit ThreadLanguage(bool german) {
#ifdef _WIN32
    SetThreadLocale(german ? 0x0407 : 0x0409);
#else
    locale_ = newlocale(LC_MESSAGES_MASK, german ? "de_DE.UTF-8" : "C", nullptr);
    uselocale(locale_);
#endif
  }
  ~ThreadLanguage() {
#ifndef _WIN32
    uselocale(LC_GLOBAL_LOCALE);
    freelocale(locale_);
#endif
  }
  ThreadLanguage(const ThreadLanguage&) = delete;
  ThreadLanguage& operator=(const ThreadLanguage&) = delete;

 private:
#ifndef _WIN32
  locale_t locale_;
#endif
};

// --- In this process, loaded with de-DE ----------------------------------

TEST(Translation, GermanComesBackInUtf8OnTheLoadingThread) {
#ifndef _WIN32
  locale_t german = newlocale(LC_MESSAGES_MASK, "de_DE.UTF-8", nullptr);
  ASSERT_NE(german, nullptr) << "de_DE.UTF-8 is not installed: scripts/deps.sh generates it";
  freelocale(german);
#endif
  struct Case {
    const char* message;
    const char* german;  // UTF-8
  };
  for (const Case& c : {Case{"Hello, world!", "Hallo, Welt!"},
                        Case{"Close",
                             "Schlie\xC3\x9F"
                             "en"},
                        Case{"Open the file",
                             "Datei \xC3\xB6"
                             "ffnen"}}) {
    if (kTranslates) {
      EXPECT_STREQ(gettext_wrapper(c.message), c.german) << c.message;
    } else {
      EXPECT_EQ(gettext_wrapper(c.message), c.message);
    }
  }
  EXPECT_EQ(seenAtStart.translation, kTranslates ? "Hallo, Welt!" : "Hello, world!");
}

TEST(Translation, MessageWithoutTranslationComesBackItself) {
  const char* message = "Not in the catalogue";
  EXPECT_EQ(gettext_wrapper(message), message);
}

// The tests run with LANG, LC_ALL and LC_MESSAGES naming English (and on
// Win32 LANGUAGE naming French), which translation does not follow; the
// program still reads them as they were set.
TEST(Translation, EnvironmentIsLeftAsItWas) {
  for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES"}) {
    const char* value = std::getenv(name);
    ASSERT_NE(value, nullptr) << name;
    EXPECT_STREQ(value, "en_US.UTF-8") << name;
  }
#ifdef _WIN32
  const char* language = std::getenv("LANGUAGE");
  ASSERT_NE(language, nullptr);
  EXPECT_STREQ(language, "fr");
  char value[32] = {};
  EXPECT_EQ(GetEnvironmentVariableA("LANG", value, sizeof value), 11u);
  EXPECT_STREQ(value, "en_US.UTF-8");
#endif
}

// The setting is the loading thread's locale; other threads translate by
// their own. English asks first: libintl on Win32 keeps a translation it
// found for every thread alike ("Save" is asked nowhere else).
TEST(Translation, FollowsTheLocaleOfTheCallingThread) {
  for (bool german : {false, true}) {
    std::string seen;
    std::thread([&] {
      const ThreadLanguage language(german);
      seen = gettext_wrapper("Save");
    }).join();
    EXPECT_EQ(seen, german && kTranslates ? "Speichern" : "Save") << german;
  }
}

TEST(Setting, LoadedNameAndThreadLocale) {
  EXPECT_EQ(getLocaleName(), "de_DE");
  EXPECT_EQ(seenAtStart.name, "de_DE");
#ifdef _WIN32
  EXPECT_EQ(GetThreadLocale(), 0x0407u);
#else
  EXPECT_STREQ(nl_langinfo(_NL_LOCALE_NAME(LC_MESSAGES)), "de_DE.UTF-8");
  // Only messages follow the setting; numbers keep the global locale's form.
  EXPECT_STREQ(nl_langinfo(RADIXCHAR), ".");
#endif
}

TEST(Overrides, FallBackToTheGlobalNameObject) {
  const std::string& global = getLocaleName();
  for (int t = 0; t < 5; ++t) {
    const auto type = static_cast<Locale::ResourceType>(t);
    SCOPED_TRACE(t);
    EXPECT_EQ(&getLocaleName(type), &global);
    setLocaleName("fr_FR", type);
    EXPECT_EQ(getLocaleName(type), "fr_FR");
    EXPECT_NE(&getLocaleName(type), &global);
    EXPECT_EQ(&getLocaleName(static_cast<Locale::ResourceType>((t + 1) % 5)), &global);
    setLocaleName("", type);
    EXPECT_EQ(&getLocaleName(type), &global);
  }
  EXPECT_EQ(global, "de_DE");
}

TEST(Overrides, TypesOutsideTheTableAreIgnored) {
  for (int t : {-1, 5, 1 << 30}) {
    const auto type = static_cast<Locale::ResourceType>(t);
    setLocaleName("fr_FR", type);
    EXPECT_EQ(&getLocaleName(type), &getLocaleName()) << t;
  }
  for (int t = 0; t < 5; ++t) {
    EXPECT_EQ(&getLocaleName(static_cast<Locale::ResourceType>(t)), &getLocaleName()) << t;
  }
}

TEST(Module, MissingModuleOrEntryGivesNull) {
  const quenfold::platform::Module none("quenfold-no-such-module");
  EXPECT_FALSE(none.loaded());
  EXPECT_EQ(none.entry("gettext"), nullptr);
  const quenfold::platform::Module intl = quenfold::platform::loadTranslationLibrary();
  EXPECT_EQ(intl.loaded(), kTranslates);
  EXPECT_EQ(intl.entry("quenfold_no_such_entry"), nullptr);
  EXPECT_EQ(intl.entry("gettext") != nullptr, kTranslates);
}

// --- Loads in processes of their own --------------------------------------

struct ProbeRun {
  fs::path root;
  int status = -1;
  std::string err;
  std::map<std::string, std::string> values;  // stdout's key=value lines
};

// A case folder of its own: a data root with `language` as language.txt
// (none if absent) and an association whose value lives on the heap.
fs::path prepare(const std::string& name, const std::optional<std::string>& language) {
  const fs::path root = fs::current_path() / "../../cases" / name;
  prepareDataRoot(root, language,
                  {{"associations.txt", "k;a value too long for the small-string buffer\n"}});
  return root;
}

// Runs the probe in `root`/run/work with `argument` (none if empty), after
// `setup` in the child (POSIX only). A probe that hangs is ended after 20
// seconds.
ProbeRun probe(const fs::path& root, const std::string& argument = "", void (*setup)() = nullptr) {
  std::vector<std::string> argv{fs::path(QUENFOLD_PROBE).make_preferred().string()};
  if (!argument.empty()) argv.push_back(argument);
  ProgramOptions options;
  options.workingFolder = root / "run/work";
  if (setup != nullptr) options.inChild = setup;
  options.limit = std::chrono::seconds(20);
  const ProgramRun program = runProgram(argv, options);
  ProbeRun run;
  run.root = root;
  run.status = program.status;
  run.err = program.err;
  std::istringstream out(program.out);
  for (std::string line; std::getline(out, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto equals = line.find('=');
    if (equals != std::string::npos) run.values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return run;
}

// The line that follows a fatal error about `file` (a path as the library
// uses it) for a run in `root`/run/work.
std::string triedLine(const fs::path& root, const std::string& file, bool fromVariable) {
  fs::path work = fs::canonical(root / "run/work");
#ifdef _WIN32
  const std::string full = (work / file).lexically_normal().make_preferred().string();
#else
  const std::string full = file[0] == '/' ? file : work.string() + "/" + file;
#endif
  return "Tried " + full + " from the working folder " + work.make_preferred().string() +
         (fromVariable ? " (QUENFOLD_DATA_DIR names the data folder)"
                       : " (QUENFOLD_DATA_DIR may name another data folder)") +
         kLineEnd;
}

// The line that tells of a locale `bytes` (as shown) the system lacks; none
// on Win32.
std::string missingLine(const std::string& shown,
                        const std::string& file = "../../data/i18n/language.txt") {
#ifdef _WIN32
  (void)shown;
  (void)file;
  return "";
#else
  return "Quenfold: " + file + " names the locale " + shown +
         ", which this system does not have (locale -a lists those it has); the thread locale "
         "stays as it was\n";
#endif
}

// Checks a run that loaded normally with the name `name`, writing `err` on
// standard error.
void expectLoaded(const ProbeRun& run, const std::string& name, const std::string& err = "") {
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, err);
  EXPECT_EQ(run.values.at("name"), hex(name));
  EXPECT_EQ(run.values.at("init"), hex(name));
  EXPECT_EQ(run.values.at("text"), hex(name));
  EXPECT_EQ(run.values.at("exit"), hex(name) + ";a value too long for the small-string buffer");
}

TEST(Load, SettingsFileCases) {
  // The thread locale each case gives; "" where it stays as it was.
#ifdef _WIN32
  const std::string enUs = "0409";
  const std::string emptyName = "007f";  // "" names the invariant locale
#else
  const std::string enUs = "en_US.UTF-8";
  const std::string emptyName = "";
#endif
  struct Case {
    const char* folder;
    std::string file;
    std::string name;
    std::string locale;
    std::string err;  // POSIX tells of a name it has no locale for
  };
  const std::string longName(100, 'x');
  const Case cases[] = {
      {"en_us", "en-US", "en_US", enUs, ""},
      {"two_hyphens", "en-US-x", "en_US-x", "", missingLine("\"en-US-x\"")},
      {"longer_than_85", longName, longName.substr(0, 85), "",
       missingLine('"' + longName.substr(0, 85) + '"')},
      {"trailing_line_end", "en-US\n", "en_US\n", "", missingLine("\"en-US\\n\"")},
      {"crlf_and_spaces", " en-US\r\n", " en_US\r\n", "", missingLine("\" en-US\\r\\n\"")},
      {"control_and_quote", "x\x01\"\\-Y", "x\x01\"\\_Y", "", missingLine("\"x\\x01\\\"\\\\-Y\"")},
      {"empty", "", "", emptyName, ""},
      {"unknown", "xx-YY", "xx_YY", "", missingLine("\"xx-YY\"")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const ProbeRun run = probe(prepare(c.folder, c.file));
    expectLoaded(run, c.name, c.err);
    EXPECT_EQ(run.values.at("locale"), c.locale.empty() ? run.values.at("default") : c.locale);
  }
}

TEST(Load, SettingsFileThatCannotBeReadIsFatal) {
  // A folder is no file to read, and a FIFO, which would wait for a writer
  // before main, is refused too.
  const std::string kinds[] = {"missing", "folder", "fifo"};
  for (const std::string& kind : kinds) {
    SCOPED_TRACE(kind);
    const fs::path root = prepare("unreadable_" + kind, std::nullopt);
    const fs::path file = root / "data/i18n/language.txt";
    if (kind == "folder") fs::create_directory(file);
    if (kind == "fifo") {
#ifdef _WIN32
      continue;
#else
      ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
#endif
    }
    const ProbeRun run = probe(root);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              std::string("Fatal Error: GettextWrapper: unable to read language settings.") +
                  kLineEnd + triedLine(root, "../../data/i18n/language.txt", false));
    EXPECT_EQ(run.values.count("name"), 0u);
  }
}

#ifdef _WIN32
// Outside the tests the fatal error shows its box, and writes the same lines
// on standard error first, where the process has it (a pipe here). Without a
// display Wine's box gives way at once; with one, someone would have to
// close it.
TEST(Load, FatalErrorIsOnStandardErrorBesideTheBox) {
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && *display != '\0') GTEST_SKIP() << "a display would show the box";
  const fs::path root = prepare("fatal_with_box", std::nullopt);
  const ScopedVariable box("QUENFOLD_PROBE_BOX", "1");
  const ProbeRun run = probe(root);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, std::string("Fatal Error: GettextWrapper: unable to read language settings.") +
                         kLineEnd + triedLine(root, "../../data/i18n/language.txt", false));
}
#endif

// QUENFOLD_DATA_DIR names the folder of all three: the setting, the
// associations and the catalogues, and the setting is stored there.
TEST(Load, DataFolderVariableReplacesTheDefaultFolder) {
  const fs::path root = prepare("variable", std::nullopt);  // no language.txt beside it
  const fs::path elsewhere = fs::canonical(root) / "elsewhere";
  const fs::path catalogue = "de_DE/LC_MESSAGES/messages.mo";
  fs::create_directories(elsewhere / catalogue.parent_path());
  fs::copy_file("../../data/i18n" / catalogue, elsewhere / catalogue);
  ASSERT_TRUE(writeWholeFile(elsewhere / "language.txt", "de-DE"));
  ASSERT_TRUE(writeWholeFile(elsewhere / "associations.txt", "k;from elsewhere\n"));
  // With and without the closing separator.
  for (const std::string& value : {elsewhere.string(), elsewhere.string() + "/"}) {
    SCOPED_TRACE(value);
    const ScopedVariable variable("QUENFOLD_DATA_DIR", value);
    const ProbeRun run = probe(root, "set=" + hex("de-DE"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.values.at("name"), hex("de_DE"));
    EXPECT_EQ(run.values.at("exit"), hex("de_DE") + ";from elsewhere");
    EXPECT_EQ(run.values.at("hello"), hex(kTranslates ? "Hallo, Welt!" : "Hello, world!"));
  }
  EXPECT_FALSE(fs::exists(root / "data/i18n/language.txt"));

  // A folder without the setting is the fatal error, naming what was tried.
  const std::string missing = (fs::canonical(root) / "nowhere").string();
  const ScopedVariable variable("QUENFOLD_DATA_DIR", missing);
  const ProbeRun run = probe(root);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, std::string("Fatal Error: GettextWrapper: unable to read language settings.") +
                         kLineEnd + triedLine(root, missing + "/language.txt", true));
}

// The data folder, relative as the default one is, is fixed at load: a
// later change of the working folder moves neither the catalogues, for a
// message first looked up after it, nor the file the setting is stored in.
TEST(Load, ChangeOfWorkingFolderMovesNoDataFile) {
  const fs::path root = prepare("moved", "de-DE");
  const fs::path catalogue = "de_DE/LC_MESSAGES/messages.mo";
  fs::create_directories(root / "data/i18n" / catalogue.parent_path());
  fs::copy_file("../../data/i18n" / catalogue, root / "data/i18n" / catalogue);
  const ProbeRun run = probe(root, "moved=" + hex("en-US"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.values.at("moved"), hex(kTranslates ? "Schlie\xc3\x9f"
                                                      "en"
                                                    : "Close"));
  EXPECT_EQ(run.values.at("after"), hex("de_DE"));
  EXPECT_EQ(readWholeFile(root / "data/i18n/language.txt"), "en-US");
}

#ifndef _WIN32
// QUENFOLD_DATA_DIR's bytes are the file system's, whatever the ANSI page:
// here a folder named in UTF-8 under Windows-1252. The fatal error names the
// path it opened.
TEST(Load, DataFolderVariableIsTakenAsTheFileSystemHasIt) {
  const fs::path root = prepare("file_system_bytes", std::nullopt);
  const std::string folder = fs::canonical(root).string() + "/j\xc3\xbcrgen";
  fs::create_directories(folder);
  ASSERT_TRUE(writeWholeFile(fs::path(folder) / "language.txt", "en-US"));
  ASSERT_TRUE(writeWholeFile(fs::path(folder) / "associations.txt", "k;from j\xc3\xbcrgen\n"));
  const ScopedVariable page("QUENFOLD_ANSI_CODEPAGE", "1252");
  {
    const ScopedVariable variable("QUENFOLD_DATA_DIR", folder);
    const ProbeRun run = probe(root, "set=" + hex("ru-RU"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.values.at("name"), hex("en_US"));
    EXPECT_EQ(run.values.at("exit"), hex("en_US") + ";from j\xc3\xbcrgen");
    EXPECT_EQ(readWholeFile(fs::path(folder) / "language.txt"), "ru-RU");
  }
  const std::string missing = folder +
                              "/n\xc3\xa4"
                              "chste";
  const ScopedVariable variable("QUENFOLD_DATA_DIR", missing);
  const ProbeRun run = probe(root);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, std::string("Fatal Error: GettextWrapper: unable to read language settings.") +
                         kLineEnd + triedLine(root, missing + "/language.txt", true));
}

TEST(Load, AssociationsFifoIsNotWaitedOn) {
  const fs::path root = prepare("associations_fifo", "en-US");
  fs::remove(root / "data/i18n/associations.txt");
  ASSERT_EQ(mkfifo((root / "data/i18n/associations.txt").c_str(), 0600), 0);
  const ProbeRun run = probe(root);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.values.at("exit"), hex("en_US") + ";");
}
#endif

TEST(Store, WritesExactBytesForTheNextLoad) {
  const fs::path root = prepare("store", "en-US");
  const std::string stored = "ru-RU";
  const ProbeRun first = probe(root, "set=" + hex(stored));
  expectLoaded(first, "en_US");
  EXPECT_EQ(first.values.at("after"), hex("en_US"));
  EXPECT_EQ(readWholeFile(root / "data/i18n/language.txt"), stored);

  // The new setting at the next load, without the override of the last run.
  const ProbeRun second = probe(root);
  expectLoaded(second, "ru_RU");
#ifdef _WIN32
  EXPECT_EQ(second.values.at("locale"), "0419");
#else
  EXPECT_EQ(second.values.at("locale"), "ru_RU.UTF-8");
#endif

  // Any bytes, the empty name included, go to the file as they are.
  for (const std::string& bytes :
       {std::string("a-b c\r\n\xff", 8), std::string("x\0y", 3), std::string()}) {
    SCOPED_TRACE(hex(bytes));
    const ProbeRun run = probe(root, "set=" + hex(bytes));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.values.count("after"), 1u);
    EXPECT_EQ(readWholeFile(root / "data/i18n/language.txt"), bytes);
  }
}

TEST(Store, UnwritableSettingsFileIsFatal) {
  const ProbeRun run = probe(prepare("unwritable", "en-US"), "blocked=" + hex("de-DE"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            std::string("Fatal Error: GettextWrapper: unable to write language settings.") +
                kLineEnd + triedLine(run.root, "../../data/i18n/language.txt", false));
  EXPECT_EQ(run.values.at("name"), hex("en_US"));
  EXPECT_EQ(run.values.count("after"), 0u);
}

#ifndef _WIN32
// A file size limit of 512 bytes. SIGXFSZ keeps its default action: the
// write fails instead of ending the process all the same.
void smallFileLimit() {
  const rlimit limit{512, 512};
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

TEST(Store, FailedWriteKeepsTheOldSettingWhole) {
  // A file size limit stands in for a full disk. A FIFO is no settings
  // file and is not waited on.
  struct Case {
    const char* folder;
    void (*setup)();
    bool fifo;
  };
  const Case cases[] = {
      {"full_disk", smallFileLimit, false},
      {"fifo", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const fs::path root = prepare(std::string("store_") + c.folder, "en-US");
    const fs::path file = root / "data/i18n/language.txt";
    const std::string action = c.fifo ? "fifo=" : "set=";
    const ProbeRun run = probe(root, action + hex(std::string(3000, 'n')), c.setup);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              std::string("Fatal Error: GettextWrapper: unable to write language settings.") +
                  kLineEnd + triedLine(root, "../../data/i18n/language.txt", false));
    EXPECT_EQ(run.values.count("after"), 0u);
    if (!c.fifo) {
      EXPECT_EQ(readWholeFile(file), "en-US");
    }
    // No temporary file is left behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root / "data/i18n")) ++entries;
    EXPECT_EQ(entries, 2u);
  }
}

TEST(Store, ReplacesTheFileKeepingItsModeAndWritesThroughLinks) {
  const fs::path root = prepare("store_mode", "en-US");
  const fs::path i18n = root / "data/i18n";
  fs::rename(i18n / "language.txt", i18n / "target.txt");
  fs::permissions(i18n / "target.txt", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("target.txt", i18n / "language.txt");
  const ProbeRun run = probe(root, "set=" + hex("ru-RU"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(i18n / "language.txt"));
  EXPECT_EQ(readWholeFile(i18n / "target.txt"), "ru-RU");
  EXPECT_EQ(fs::status(i18n / "target.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}
#endif

}  // namespace
