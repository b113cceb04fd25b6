/*
 * Tests the expansion of %NAME% references, the texts of system errors, the name a program was
 * started by, and the exception for socket errors. Most of them work on state of the whole
 * process: environment variables, the last socket error and the code pages. The fixtures and
 * CodePages therefore undo what they set, and helpers hide the difference between the platforms.
 * The started name is checked in a real child process, which writes what it sees to a file that
 * the test reads back.
 */
#include <quenfold/encoding.h>
#include <quenfold/os.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <locale.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <cstring>
// POSIX leaves this declaration to the program. The child gets the environment through it, and
// with it the variable that names its output file.
extern char** environ;
#endif

#include "platform/codepage.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
const std::string kLineBreak = "\r\n";
#else
const std::string kLineBreak = "\n";
#endif

// Environment variables as the system holds them, from ANSI text.
void setVariable(const std::string& name, const std::string& ansiValue) {
#ifdef _WIN32
  // ASSERT macros need a function returning void, and a failure leaves only this helper: the
  // calling test goes on.
  ASSERT_TRUE(SetEnvironmentVariableA(name.c_str(), ansiValue.c_str()));
#else
  // On POSIX the environment is held as UTF-8, so both name and value are converted; the 1
  // replaces an existing value.
  ASSERT_EQ(setenv(Encoding::AnsiToUtf8(name).c_str(), Encoding::AnsiToUtf8(ansiValue).c_str(), 1),
            0);
#endif
}

void unsetVariable(const std::string& name) {
#ifdef _WIN32
  SetEnvironmentVariableA(name.c_str(), nullptr);
#else
  unsetenv(Encoding::AnsiToUtf8(name).c_str());
#endif
}

// WSAException reads its code from here, on POSIX from errno, so no other call should come between
// this one and its constructor.
void setLastSocketError(int code) {
#ifdef _WIN32
  WSASetLastError(code);
#else
  errno = code;
#endif
}

std::string utf8(const fs::path& path) {
  // The type of u8string() differs between C++17 and C++20; copying through iterators suits both.
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

// ---------------------------------------------------------------- expansion

class Expand : public ::testing::Test {
 protected:
  void SetUp() override {
    setVariable("QF_EXPAND_A", "alpha");
    // The value looks like a reference itself, to show whether the result is scanned a second
    // time.
    setVariable("QF_EXPAND_REF", "%QF_EXPAND_A%");
    setVariable("QF_EXPAND_EMPTY", "");
  }
  void TearDown() override {
    // Includes the names that only one test sets, so that they go even if that test ends early.
    for (const char* name :
         {"QF_EXPAND_A", "QF_EXPAND_REF", "QF_EXPAND_EMPTY", "QF_CASE", "qf_case"}) {
      unsetVariable(name);
    }
  }
};

TEST_F(Expand, FollowsTheRulesOfTheSystem) {
  struct Case {
    std::string source;
    std::string expected;
  };
  // In the row with one '%' between the names, that '%' closes the undefined reference, so
  // QF_EXPAND_A is plain text and the last '%' opens nothing. With "%%" between them the second
  // '%' opens a new reference, which gives "alpha". The last row has 28 characters, 1 + 13 + 1 +
  // 13, and its expansion ends at the NUL in the middle.
  const Case cases[] = {
      {"", ""},
      {"no references", "no references"},
      {"%QF_EXPAND_A%", "alpha"},
      {"x%QF_EXPAND_A%y%QF_EXPAND_A%z", "xalphayalphaz"},
      {"[%QF_EXPAND_EMPTY%]", "[]"},
      {"%QF_EXPAND_UNDEFINED%", "%QF_EXPAND_UNDEFINED%"},
      // Scanning resumes after the closing '%' of an undefined reference.
      {"%QF_EXPAND_UNDEFINED%QF_EXPAND_A%", "%QF_EXPAND_UNDEFINED%QF_EXPAND_A%"},
      {"%QF_EXPAND_UNDEFINED%%QF_EXPAND_A%", "%QF_EXPAND_UNDEFINED%alpha"},
      {"%%", "%%"},
      {"50%% off", "50%% off"},
      {"%%QF_EXPAND_A%%", "%%QF_EXPAND_A%%"},
      {"100%", "100%"},
      {"%QF_EXPAND_A", "%QF_EXPAND_A"},
      {"%QF_EXPAND_A%%", "alpha%"},
      {"%QF_EXPAND_A=alpha%", "%QF_EXPAND_A=alpha%"},
      {"%qf_expand_a%", "alpha"},
      {"%QF_EXPAND_REF%", "%QF_EXPAND_A%"},  // values are not expanded again
      {std::string("a%QF_EXPAND_A%\0%QF_EXPAND_A%", 28), "aalpha"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OS::ExpandEnvironmentString(c.source), c.expected) << "source: " << c.source;
  }
}

TEST_F(Expand, GivesTheValueOfPath) {
  const char* path = std::getenv("PATH");
  ASSERT_NE(path, nullptr);
#ifdef _WIN32
  const std::string expected = path;  // the C runtime's copy is ANSI already
#else
  // getenv gives the system's UTF-8, while the library answers in ANSI.
  const std::string expected = Encoding::Utf8ToAnsi(path);
#endif
  EXPECT_EQ(OS::ExpandEnvironmentString("%PATH%"), expected);
  EXPECT_EQ(OS::ExpandEnvironmentString("<%PATH%>"), "<" + expected + ">");
}

TEST_F(Expand, NonAsciiNamesAndValuesAreAnsi) {
  // U+00A7 and U+00A9 exist in every ANSI code page the tests run with.
  const std::string name = "QF_EXPAND_" + Encoding::Utf8ToAnsi("\xC2\xA7");
  const std::string value = Encoding::Utf8ToAnsi("\xC2\xA7 value \xC2\xA9");
  // Checked first because a code page without these characters would turn them into substitutes,
  // and the comparison below could then pass without testing them.
  ASSERT_EQ(Encoding::AnsiToUtf8(value), "\xC2\xA7 value \xC2\xA9");
  setVariable(name, value);
  EXPECT_EQ(OS::ExpandEnvironmentString("(%" + name + "%)"), "(" + value + ")");
  unsetVariable(name);
}

TEST_F(Expand, NamesDifferingInCase) {
  setVariable("QF_CASE", "upper");
  setVariable("qf_case", "lower");
#ifdef _WIN32
  // One variable: Win32 names ignore case, the second setting replaced it.
  EXPECT_EQ(OS::ExpandEnvironmentString("%QF_CASE%"), "lower");
#else
  // Two variables: the exact match wins.
  EXPECT_EQ(OS::ExpandEnvironmentString("%QF_CASE%"), "upper");
#endif
  // Holds on both platforms: on Win32 as the last value set, on POSIX as the exact match.
  EXPECT_EQ(OS::ExpandEnvironmentString("%qf_case%"), "lower");
}

// --------------------------------------------------------------- error text

bool endsWith(const std::string& text, const std::string& end) {
  // The sizes are compared first, because the subtraction would wrap around for a text shorter
  // than its ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(ErrorString, SystemTextEndsWithTheLineBreak) {
  // 0 and 2 have texts on both platforms (success; file not found), 0 on
  // Win32 also where there is no Russian one.
  for (const std::uint32_t code : {0u, 2u, 5u}) {
    const std::string text = OS::getErrorString(code);
    // Longer than the line break alone, so an empty message does not pass.
    EXPECT_GT(text.size(), kLineBreak.size()) << code;
    EXPECT_TRUE(endsWith(text, kLineBreak)) << code << ": " << text;
    // rfind with position 0 looks only at the start of the text, so this rejects just the fallback
    // form.
    EXPECT_EQ(text.rfind("Unknown error", 0), std::string::npos) << code << ": " << text;
  }
}

TEST(ErrorString, CodeWithoutTextIsNamed) {
  EXPECT_EQ(OS::getErrorString(0x7abcdef0u), "Unknown error 0x7abcdef0" + kLineBreak);
  // The highest code would be -1 as a signed number; it must still come out as eight hex digits.
  EXPECT_EQ(OS::getErrorString(0xffffffffu), "Unknown error 0xffffffff" + kLineBreak);
}

// Restores the process's code pages.
struct CodePages {
  // The values are taken when the object is made, so it must exist before the code pages are
  // changed. Its destructor also runs when an ASSERT leaves the test early.
  unsigned ansi = quenfold::platform::ansiCodePage();
  unsigned oem = quenfold::platform::oemCodePage();
  ~CodePages() { quenfold::platform::setCodePagesForTesting(ansi, oem); }
};

TEST(ErrorString, RussianWhereTheAnsiCodePageHoldsIt) {
  const CodePages saved;
  if (!quenfold::platform::setCodePagesForTesting(1251, 866)) {
    GTEST_SKIP() << "Win32: the system's code pages and message texts decide";
  }
#ifndef _WIN32
  const std::string english = "No such file or directory\n";
  // newlocale gives null where the Russian locale is not installed; the English text is then the
  // expected one.
  const locale_t russian = newlocale(LC_ALL_MASK, "ru_RU.UTF-8", locale_t{});
  const std::string expected = russian ? std::string(strerror_l(ENOENT, russian)) + "\n" : english;
  // The text was copied into a string first, since strerror_l may return memory that belongs to
  // the locale.
  if (russian) freelocale(russian);
  // The message comes in code page 1251 and is turned back to UTF-8 under the same setting, so the
  // order of the calls matters.
  EXPECT_EQ(Encoding::AnsiToUtf8(OS::getErrorString(ENOENT)), expected);
  // Code page 1252 has no Cyrillic: the C locale's text instead of '?'s.
  ASSERT_TRUE(quenfold::platform::setCodePagesForTesting(1252, 850));
  EXPECT_EQ(OS::getErrorString(ENOENT), english);
#endif
}

// ------------------------------------------------------ started file name

TEST(StartedFileName, IsThisProgram) {
  // Depends on the name of the test program, which must contain "system_os".
  const std::string name = Encoding::Utf16ToUtf8(OS::getStartedFileName());
  EXPECT_NE(name.find("system_os"), std::string::npos) << name;
  EXPECT_EQ(name.find('"'), std::string::npos) << name;
}

// Starts a copy of the child program by `typed` (UTF-8), followed by the
// arguments "one" and "two", as a shell or the Win32 loader would, and
// returns the name the child reports.
std::string startedNameOfChild(const std::string& typed) {
  const fs::path out = fs::current_path() / "started_child_out.txt";
  // Without this a child that writes nothing would seem to report the name from an earlier start.
  fs::remove(out);
  setVariable("QUENFOLD_CHILD_OUT", utf8(out));
#ifdef _WIN32
  std::wstring command = Encoding::Utf8ToUtf16(typed);
  // Without the quotes the command line would be split at the first space and the program's name
  // cut short.
  if (command.find(L' ') != command.npos) command = L"\"" + command + L"\"";
  command += L" one two";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // With no application name given, the program is found from the command line. CreateProcessW may
  // write into that buffer, so it must be a modifiable string.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    return std::string();
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  // Starts as a failure, so the check below does not pass if the exit code cannot be fetched.
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
#else
  std::vector<std::string> arguments = {typed, "one", "two"};
  std::vector<char*> argv;
  // The pointers lead into the strings of `arguments`, which must neither change nor go before the
  // spawn.
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn takes the path as it stands, without a search in PATH, and returns the error
  // number instead of setting errno.
  const int spawned = posix_spawn(&pid, typed.c_str(), nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    ADD_FAILURE() << "posix_spawn failed: " << std::strerror(spawned);
    return std::string();
  }
  int status = 0;
  waitpid(pid, &status, 0);
#endif
  // On POSIX this is the raw wait status: 0 means a normal exit with code 0, and an end by a
  // signal is not 0.
  EXPECT_EQ(status, 0);
  std::string name = quenfold_test::readWholeFile(out);
  // Takes off at most one line feed, the end of the child's line; anything more would remain and
  // fail the comparison.
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

class StartedChild : public ::testing::Test {
 protected:
  void TearDown() override {
    std::error_code ignored;
    for (const fs::path& folder : folders_) fs::remove_all(folder, ignored);
    fs::remove(fs::current_path() / "started_child_out.txt", ignored);
    unsetVariable("QUENFOLD_CHILD_OUT");
  }
  // A copy of the child program in `folder` (UTF-8, under the working
  // folder); returns its path.
  fs::path copyChildInto(const std::string& folder) {
    const fs::path child(QUENFOLD_STARTED_CHILD);
    const fs::path dir = fs::current_path() / fs::u8path(folder);
    fs::create_directories(dir);
    // Noted before the copying, so that the folder is removed even if the copy throws.
    folders_.push_back(dir);
    fs::copy_file(child, dir / child.filename(), fs::copy_options::overwrite_existing);
    return dir / child.filename();
  }

 private:
  std::vector<fs::path> folders_;
};

TEST_F(StartedChild, RelativePathAsTyped) {
  const fs::path copy = copyChildInto("bin");
#ifdef _WIN32
  // The loader finds bin\name.exe; the name stays as typed, without ".exe".
  const std::string typed = "bin\\" + utf8(copy.stem());
#else
  const std::string typed = "bin/" + utf8(copy.filename());
#endif
  // The name must come back relative, not made absolute or normalised.
  EXPECT_EQ(startedNameOfChild(typed), typed);
}

TEST_F(StartedChild, QuotedPathWithSpacesWithoutTheQuotes) {
  // Both folders have a space, which makes the Win32 command line need quotes; the second also has
  // non-ASCII letters, so the name must survive conversion.
  for (const std::string folder :
       {"dir with spaces", "\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0 two"}) {
    const std::string full = utf8(copyChildInto(folder));
    EXPECT_EQ(startedNameOfChild(full), full);
  }
}

// ---------------------------------------------------------- WSAException

TEST(WSAException, LastErrorZero) {
  setLastSocketError(0);
  // The constructor gets only the name of the call and fetches the code itself. The expected text
  // shows the parts in order: name, code in hex, system text with its line break.
  const WSAException e("send");
  EXPECT_EQ(std::string(e.what()), "send: WSA Error #0x0: " + OS::getErrorString(0));
}

TEST(WSAException, CodeInLowerCaseHex) {
#ifdef _WIN32
  const int refused = WSAECONNREFUSED;  // 10061
  const std::string hex = "274d";
#else
  const int refused = ECONNREFUSED;  // 111 on Linux
  // 111 is 6 * 16 + 15, so "6f"; likewise 10061 is 0x274d. Neither is padded with zeros.
  const std::string hex = "6f";
#endif
  setLastSocketError(refused);
  try {
    // Thrown and caught as std::exception, so the text must be reachable through the base class.
    throw WSAException("connect");
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "connect: WSA Error #0x" + hex + ": " + OS::getErrorString(refused));
  }
}

TEST(WSAException, ReadsTheErrorOfAFailedSocketCall) {
#ifdef _WIN32
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  ASSERT_EQ(send(INVALID_SOCKET, "x", 1, 0), SOCKET_ERROR);
  // Made before WSACleanup, which could replace the last error.
  const WSAException e("send");
  const std::uint32_t expected = WSAENOTSOCK;  // 10038
  WSACleanup();
#else
  ASSERT_EQ(send(-1, "x", 1, 0), -1);
  const WSAException e("send");
  const std::uint32_t expected = EBADF;
#endif
  char hex[16];
  // Worked out at run time from the system's constant, in the same lower-case, unpadded form.
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(expected));
  EXPECT_EQ(std::string(e.what()),
            "send: WSA Error #0x" + std::string(hex) + ": " + OS::getErrorString(expected));
}

TEST(WSAException, CopiesOutliveTheSource) {
  setLastSocketError(0);
  // On the heap, so that the source can be destroyed while its copies live on.
  auto source = std::make_unique<WSAException>("recv");
  const std::string text = source->what();
  const WSAException copied(*source);
  WSAException assigned("other");
  assigned = *source;
  // A copy that only pointed to the source's text would be left dangling from here on.
  source.reset();
  EXPECT_EQ(std::string(copied.what()), text);
  EXPECT_EQ(std::string(assigned.what()), text);
  assigned = assigned;  // self-assignment keeps the text
  EXPECT_EQ(std::string(assigned.what()), text);
}

}  // namespace
