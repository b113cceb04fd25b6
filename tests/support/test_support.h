// Helpers every test program may use: byte dumps, whole files, a data root
// for the library to load from, programs run to their end, and a time limit
// for the program itself. Standard C++ and the operating system only, so
// that a test of any subsystem can link it whatever else is built.
#ifndef QUENFOLD_TESTS_SUPPORT_TEST_SUPPORT_H
#define QUENFOLD_TESTS_SUPPORT_TEST_SUPPORT_H

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenfold_test {

// Two lowercase hex digits for each byte, nothing between them ("\xC3\xA4"
// gives "c3a4"); "" for "".
std::string hex(std::string_view bytes);

// Four lowercase hex digits for each code unit, nothing between them.
std::string hex(std::wstring_view units);

// The bytes whose hex() is `digits`; a trailing odd digit is ignored.
// Digits that are not hex give std::invalid_argument.
std::string unhex(std::string_view digits);

// The bytes of `file`; "" when it cannot be read.
std::string readWholeFile(const std::filesystem::path& file);

// Replaces `file` with exactly `bytes` (created if missing); false when it
// cannot be written.
bool writeWholeFile(const std::filesystem::path& file, std::string_view bytes);

// Makes `root` a fresh folder the library can be loaded from: root/data/i18n/
// with `language` as language.txt (no file when absent) and each of `files`
// (name -> bytes) beside it, and root/run/work, empty, to run in. Anything
// that was at `root` goes. Returns the working folder.
std::filesystem::path prepareDataRoot(const std::filesystem::path& root,
                                      const std::optional<std::string>& language,
                                      const std::map<std::string, std::string>& files = {});

struct ProgramRun {
  // The exit status; 128 + the signal's number for a program a signal
  // ended; -1 when it could not be started or ran out of time (and was
  // killed).
  int status = -1;
  std::string out, err;  // what it wrote on standard output and error
};

struct ProgramOptions {
  std::filesystem::path workingFolder;  // empty: the caller's
  std::filesystem::path input;          // standard input; empty: the null device
  // Runs in the child just before the program starts (limits, signal
  // dispositions). POSIX only; must be empty on Win32.
  std::function<void()> inChild;
  std::chrono::seconds limit{120};  // longer and the program is killed
};

// Runs `argv` (argv[0] a path, or on POSIX a name looked up in PATH) to its
// end and returns what it did. The environment is the caller's.
ProgramRun runProgram(const std::vector<std::string>& argv, const ProgramOptions& options = {});

// Sets the environment variable `name` to `value` (unsets it for nullptr)
// while the object lives, then gives it back the value it had, or unsets it
// again. `name` must outlive the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value);
  ScopedVariable(const char* name, const std::string& value)
      : ScopedVariable(name, value.c_str()) {}
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Ends the program when it still runs `limit` after the call: a message on
// standard error, then exit status 3 at once, whatever its threads are
// doing. For programs that start servers or threads, so that a hang fails
// the test within its time instead of outliving it; `limit` should be
// somewhat below the test's CTest TIMEOUT. Call it once, first.
void endProgramAfter(std::chrono::seconds limit);

}  // namespace quenfold_test

#endif  // QUENFOLD_TESTS_SUPPORT_TEST_SUPPORT_H
