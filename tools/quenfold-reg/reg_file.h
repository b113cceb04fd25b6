// .reg files ("Windows Registry Editor Version 5.00") and the text forms of
// values, for quenfold-reg.
//
// Text: the store keeps a string value as bytes, which quenfold-reg takes as
// UTF-8 (the encoding of POSIX terminals and files). Where .reg files need
// UTF-16, UTF-8 sequences become their characters and every byte that is not
// part of valid UTF-8 becomes the lone surrogate U+DC00 + byte, and back, so
// that any bytes survive an export and an import unchanged.
#ifndef QUENFOLD_TOOLS_QUENFOLD_REG_REG_FILE_H
#define QUENFOLD_TOOLS_QUENFOLD_REG_REG_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/system_registry_sqlite.h"
#include "platform/registry_store.h"

namespace quenfold::reg {

std::u16string bytesToUtf16(const std::string& bytes);
std::string utf16ToBytes(const std::u16string& text);

// One key of an export, with its values in the order they are written.
struct ExportValue {
  std::string name;
  std::uint32_t type = 0;
  std::string data;
};

// Writes .reg text as regedit does: CRLF line ends, strings quoted with
// backslash and quote escaped, dword: for 4-byte numbers, hex: / hex(N): with regedit's
// line wrapping for everything else. String types (1, 2, 7) in hex form
// hold UTF-16LE, as regedit writes them. A REG_SZ of no bytes at all is
// written as "", which reads back as the empty string with its NUL.
class RegWriter {
 public:
  RegWriter();
  void key(const std::string& fullName);
  void value(const ExportValue& v);
  // The whole file: UTF-16LE with a byte-order mark.
  std::string file() const;

 private:
  void line(const std::u16string& text);
  std::u16string text_;
};

// What an import does, in file order.
struct RegOperation {
  enum Kind { CreateKey, DeleteKey, SetValue, DeleteValue } kind;
  platform::RegistryRoot root;
  std::string path;  // below the hive
  std::string name;  // value name
  std::uint32_t type = 0;
  std::string data;
};

// A line of a .reg file that an import leaves out, and why.
struct RegSkippedLine {
  std::size_t line = 0;  // 1 for the first line of the file
  std::string reason;
};

// What parsing a .reg file gives.
struct RegParse {
  enum Outcome {
    Parsed,           // `operations` are to be applied, `skipped` reported
    OtherHeader,      // a header of a format that is not read (REGEDIT,
                      // REGEDIT3, REGEDIT4 FOO): nothing to import, not an error
    NotRegistryFile,  // `error` says why; nothing to import, an error
  } outcome = Parsed;
  std::vector<RegOperation> operations;
  std::vector<RegSkippedLine> skipped;
  std::string error;
};

// Parses a whole .reg file (UTF-16LE with BOM, UTF-8 with BOM, or 8-bit
// text) line by line, as regedit does: a line that cannot be understood is
// left out with the reason, together with the lines it continues over and
// the values below a key line that was left out, and the rest is kept.
// The first line must be the header "Windows Registry Editor Version 5.00"
// or "REGEDIT4" (spaces and tabs around it allowed); a file that is empty
// or starts with a blank line is no registry file.
//
// An 8-bit file with the REGEDIT4 header is ANSI text: its key names,
// value names and strings are converted from the process's ANSI code page,
// and so is the data of its hex(1), hex(2) and hex(7) values. An 8-bit file
// with the Version 5.00 header is taken as UTF-8.
//
// With `strict`, the first line that would be left out refuses the whole
// file instead: NotRegistryFile with `error` naming the line and the fault,
// and no operations. A header of another format is refused likewise.
//
// Key paths and value names are held to keyPathProblem() and
// valueNameProblem(), and a name may hold neither a NUL nor a line end
// (which an export could not write back); a hive itself cannot be deleted.
RegParse parseRegFile(const std::string& file, bool strict);

// The strict parse: false with `error` for a file that is not imported
// whole.
bool parseRegFile(const std::string& file, std::vector<RegOperation>& out, std::string& error);

// Splits "HKCU\path" (or HKEY_CURRENT_USER, HKLM, HKEY_LOCAL_MACHINE, any
// case) into the hive and the path below it, without a trailing backslash.
// False only for an unknown hive; the levels are for keyPathProblem().
bool parseKeyName(const std::string& name, platform::RegistryRoot& root, std::string& path);

// The store's limits, which are Win32's: UTF-16 code units, levels below
// the hive.
inline constexpr std::size_t kMaxKeyNameLength = platform::RegistryDatabase::kMaxKeyNameLength;
inline constexpr std::size_t kMaxValueNameLength = platform::RegistryDatabase::kMaxValueNameLength;
inline constexpr std::size_t kMaxKeyDepth = platform::RegistryDatabase::kMaxDepth;

// What is wrong with a path below a hive, or "" if nothing: an empty level
// (two backslashes in a row, or one at the start), a level longer than
// kMaxKeyNameLength, more than kMaxKeyDepth levels. With `checkLimits`
// false only empty levels count.
std::string keyPathProblem(const std::string& path, bool checkLimits = true);
// A value name longer than kMaxValueNameLength, or "".
std::string valueNameProblem(const std::string& name);

// Why a key level or a value name cannot be written to a .reg file, or "":
// a .reg file has no escape for a line end or a NUL in a name, and a name
// beyond Win32's limits could not be imported back.
std::string unexportableKeyName(const std::string& level);
std::string unexportableValueName(const std::string& name);

// A name as a message shows it: CR, LF and NUL as \r, \n and \0.
std::string printableName(const std::string& name);

// "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE".
const char* rootName(platform::RegistryRoot root);

}  // namespace quenfold::reg

#endif  // QUENFOLD_TOOLS_QUENFOLD_REG_REG_FILE_H
