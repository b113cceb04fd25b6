// Telling the user of an error: one the library can't go on from, and one
// it goes on without.
#ifndef QUENFOLD_PLATFORM_FATAL_ERROR_H
#define QUENFOLD_PLATFORM_FATAL_ERROR_H

#include <cstdio>
#include <string>

namespace quenfold::platform {

// Shows `text` to the user and ends the process with exit status 1 through
// exit(), so exit handlers and static destructors run. Win32: a message box
// captioned "Fatal Error" with an OK button, waited on, after the POSIX
// line on the standard error stream where the process has one. POSIX: the
// line "Fatal Error: <text>" on the standard error stream. A `detail` that is not
// empty follows on a line of its own (in the box, below the text).
[[noreturn]] void fatalError(const char* text, const std::string& detail = {});

// Makes fatalError write the POSIX line on every platform and show no
// box. Only for test programs, which have no one to close a box;
// they call it from a static initialiser that runs before the library's.
// Never exported.
void reportFatalErrorsOnStandardError();

// Writes the line "Quenfold: <text>" on the standard error stream, in one
// write so that it is not interleaved with other threads' output, and
// flushes it: how the library tells of a setting it cannot follow and goes
// on without (a variable of the environment, a data file, the metrics
// textfile). Every such line of the library is written here, so that they
// all begin alike. stdio, as it may run during static initialisation.
inline void reportNotice(const std::string& text) {
  const std::string line = "Quenfold: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_FATAL_ERROR_H
