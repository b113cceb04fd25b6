// Fatal errors as one line on the standard error stream.
#include "platform/fatal_error.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quenfold::platform {

void fatalError(const char* text, const std::string& detail) {
  // One write, so that the line isn't interleaved with other threads'
  // output. stdio rather than iostreams: this may run during static
  // initialisation, before std::cerr exists.
  std::string line = std::string("Fatal Error: ") + text + "\n";
  if (!detail.empty()) line += detail + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::exit(1);
}

void reportFatalErrorsOnStandardError() {}

}  // namespace quenfold::platform
