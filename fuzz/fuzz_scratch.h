// Shared by the targets that work on files: a folder of the target's own,
// removed when the run ends cleanly (libFuzzer ends it with exit()); a
// finding leaves it for a look.
#ifndef QUENFOLD_FUZZ_FUZZ_SCRATCH_H
#define QUENFOLD_FUZZ_FUZZ_SCRATCH_H

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_check.h"

namespace fuzz {

// A new folder qf-<name>-XXXXXX under $TMPDIR (or /tmp), or under /dev/shm
// where `inMemory` asks for it and the system has it.
inline std::string makeScratchFolder(const char* name, bool inMemory = false) {
  static std::string made;
  FUZZ_CHECK(made.empty());  // one per process
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  if (inMemory && access("/dev/shm", W_OK) == 0) base = "/dev/shm";
  made = base + "/qf-" + name + "-XXXXXX";
  FUZZ_CHECK(mkdtemp(made.data()) != nullptr);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
  });
  return made;
}

}  // namespace fuzz

#endif  // QUENFOLD_FUZZ_FUZZ_SCRATCH_H
