// Where an export goes, and writing it there.
#ifndef QUENFOLD_TOOLS_QUENFOLD_REG_TARGET_H
#define QUENFOLD_TOOLS_QUENFOLD_REG_TARGET_H

#include <sys/stat.h>

#include <string>

namespace quenfold::reg_tool {

struct Target {
  enum Kind { StandardOutput, WriteThrough, Replace } kind;
  std::string path;  // what is opened or replaced
  bool exists = false;
  struct stat st {};  // of the existing file
};

// What the file name `file` leads to: "-" and the tool's own standard
// output by another name are StandardOutput; a regular file (through
// symbolic links, also dangling ones) or a new file is replaced; anything
// else is written through. Fails for a folder, and for a file its owner
// made read-only.
Target targetOf(const std::string& file);

// Fails when `target` is a file of the registry store itself.
void refuseStoreFiles(const std::string& file, const Target& target);

// Replaces the regular file of `target` whole through
// platform::replaceFileWhole (a new file of the old one's mode and owner,
// renamed over it once on disk), or fails naming `file` and the reason.
void replaceFile(const std::string& file, const Target& target, const std::string& bytes);
// Writes to standard output or into the file of `target`, or fails naming
// `file`.
void writeThrough(const std::string& file, const Target& target, const std::string& bytes);

}  // namespace quenfold::reg_tool

#endif  // QUENFOLD_TOOLS_QUENFOLD_REG_TARGET_H
