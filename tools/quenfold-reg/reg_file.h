// .reg files ("Windows Registry Editor Version 5.00") and the text forms of
// values, for quenfold-reg.
//
// Text: the store keeps a string value as bytes, which quenfold-reg takes as
// UTF-8 (the encoding of POSIX terminals and files). Where .reg files need
// UTF-16, UTF-8 sequences become their characters and every byte that is not
// part of valid UTF-8 becomes the lone surrogate U+DC00 + byte, and back, so
// that any bytes survive an export and an import unchanged. Any other
// unpaired surrogate of UTF-16 text (D800 to DBFF, DC00 to DC7F) is kept as
// UTF-8 would write its code unit (ED A0 80 for D800), and read back as that
// unit where it cannot pair with what follows.
#ifndef QUENFOLD_TOOLS_QUENFOLD_REG_REG_FILE_H
#define QUENFOLD_TOOLS_QUENFOLD_REG_REG_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry_hive.h"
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

// Lines of a .reg file that an import leaves out, and why: one line, or a
// block of `lines` lines from `line` on (a key line that was left out and
// the values below it).
struct RegSkippedLine {
  std::size_t line = 0;   // 1 for the first line of the file
  std::size_t lines = 1;  // how many lines from `line` on
  std::string reason;     // printable, bounded
  std::string text;       // the first line, as messagePiece() shows it
};

// The bytes of a .reg file from its start, in pieces. An import reads its
// file twice (to check it, then to apply it), so an input can start again.
class RegInput {
 public:
  virtual ~RegInput() = default;
  // Up to `size` bytes; 0 at the end. False on a read error.
  virtual bool read(char* buffer, std::size_t size, std::size_t& got) = 0;
  // Back to the first byte; false if that cannot be done.
  virtual bool rewind() = 0;
};

class RegStringInput : public RegInput {
 public:
  explicit RegStringInput(const std::string& bytes) : bytes_(bytes) {}
  bool read(char* buffer, std::size_t size, std::size_t& got) override;
  bool rewind() override {
    pos_ = 0;
    return true;
  }

 private:
  const std::string& bytes_;
  std::size_t pos_ = 0;
};

// What parsing hands on, in file order.
class RegSink {
 public:
  virtual ~RegSink() = default;
  virtual void operation(RegOperation&& op) = 0;
  virtual void skipped(const RegSkippedLine&) {}
  // About the file as a whole (how its text is read), before any line.
  virtual void fileWarning(const std::string&) {}
};

// What parsing a .reg file gives.
struct RegParse {
  enum Outcome {
    Parsed,           // the operations were handed on, `skipped` counts the skips
    OtherHeader,      // a header of an older format (REGEDIT, REGEDIT3,
                      // REGEDIT4 FOO): nothing to import, not an error
    NotRegistryFile,  // `error` says why; nothing to import, an error
  } outcome = Parsed;
  std::size_t skipped = 0;
  std::string error;
};

// Parses a .reg file (UTF-16LE with BOM, UTF-8 with BOM, or 8-bit text) line
// by line as Windows' reg import does, handing each operation to `sink` as
// it is read; memory holds one line and one value at a time. Lines end at
// CR LF, LF or a lone CR. A line that cannot be understood is left out with
// the reason, together with the lines its hex data continues over.
//
// A key line that is not understood (an unknown hive, no closing ']', a
// BOM, NUL or no-break space before its '[', a name beyond the limits) is
// left out with every value line below it up to the next key line that is
// understood, reported once as a block: its values were written for that
// key and must not land in the one above. Hex data whose last line ends in
// ",\" reads a [key] line that follows as its data, as Windows does: the
// value and that key are dropped, and the value lines below it are left
// out likewise, up to the next key line that is understood.
//
// Inside continued hex data blank lines and ';' comment lines are passed
// over and the next line is read as data; a '#' line ends the value, which
// is dropped; a '\' that does not follow a comma drops the value at once.
//
// The first line must be the header "Windows Registry Editor Version 5.00"
// or "REGEDIT4" (spaces and tabs around it allowed); any other "Windows
// Registry Editor" header, an empty file or a blank first line is no
// registry file, and a header that begins with REGEDIT is OtherHeader.
//
// Text: a REGEDIT4 file of 8-bit text is ANSI, its key names, value names
// and strings converted from the process's ANSI code page, and so is the
// data of its hex(1), hex(2) and hex(7) values, in every encoding of the
// file (with a warning where the file looks like UTF-8 and the page is
// another). An 8-bit Version 5.00 file is read as UTF-8 where it is valid
// UTF-8, otherwise in the ANSI code page as Windows reads it, with a
// warning. hex(2) and hex(7) data whose last character is not a NUL gets
// one; empty hex data of any type is a value of no bytes. Unpaired
// surrogates of a UTF-16 file are kept as the code units they are.
//
// With `strict`, the first line that would be left out, an 8-bit Version
// 5.00 file that is not UTF-8, and a header of another format refuse the
// whole file: NotRegistryFile with `error` naming the line and the fault,
// and parsing stops there. The operations handed on before are to be
// discarded.
//
// Key paths and value names are held to keyPathProblem() and
// valueNameProblem(), and a name may hold neither a NUL nor a line end
// (which an export could not write back); a hive itself cannot be deleted.
RegParse parseRegFile(RegInput& input, bool strict, RegSink& sink);

// The whole file in memory, with /strict: false with `error` for a file
// that is not imported whole.
bool parseRegFile(const std::string& file, std::vector<RegOperation>& out, std::string& error);

// Bytes of a file or a name as a message shows them: at most 200 bytes
// (never part of a UTF-8 character), then "..." and the whole size; control
// characters (C0, DEL, C1) as \xHH, so that no file can steer the terminal.
std::string messagePiece(const std::string& bytes);

// Splits "HKCU\path" (or HKEY_CURRENT_USER, HKLM, HKEY_LOCAL_MACHINE, any
// case) into the hive and the path below it, without a trailing backslash.
// False only for an unknown hive; the levels are for keyPathProblem().
bool parseKeyName(const std::string& name, platform::RegistryRoot& root, std::string& path);

// The store's limits, which are Win32's: UTF-16 code units, levels below
// the hive.
inline constexpr std::size_t kMaxKeyNameLength = platform::RegistryHive::kMaxKeyNameLength;
inline constexpr std::size_t kMaxValueNameLength = platform::RegistryHive::kMaxValueNameLength;
inline constexpr std::size_t kMaxKeyDepth = platform::RegistryHive::kMaxDepth;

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
