// The lines of a .reg file as its reader sees them: the byte-order mark,
// UTF-16LE converted to the store's bytes, and Windows' line ends.
#ifndef QUENFOLD_TOOLS_QUENFOLD_REG_REG_FILE_LINES_H
#define QUENFOLD_TOOLS_QUENFOLD_REG_REG_FILE_LINES_H

#include <cstddef>
#include <string>

#include "tools/quenfold-reg/reg_file.h"

namespace quenfold::reg::detail {

// Whether `s` is UTF-8 throughout (no overlong forms, no surrogates).
bool isUtf8(const std::string& s);

// The lines of an input, read in pieces: UTF-16LE ones converted to the
// store's bytes (utf16ToBytes), 8-bit and UTF-8 ones as they are. A line
// ends at CR LF, LF or a lone CR.
class LineReader {
 public:
  enum Encoding { Utf16, Utf8, EightBit };

  explicit LineReader(RegInput& input) : input_(input) {}

  // Reads the byte-order mark. False with error() on a read error or a
  // big-endian file.
  bool start(Encoding& encoding);
  // The next line without its end; false at the end of the input or on an
  // error (error() then says which).
  bool next(std::string& line);

  // The number of the line next() gave last, from 1.
  std::size_t number() const { return number_; }
  const std::string& error() const { return error_; }

 private:
  unsigned unitAt(std::size_t at) const;
  std::size_t lineEnd(std::size_t from) const;
  void take(std::size_t end, std::string& line);
  bool fill(std::size_t need);

  RegInput& input_;
  Encoding encoding_ = EightBit;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool atEnd_ = false;
  std::size_t number_ = 0;
  std::string error_;
};

}  // namespace quenfold::reg::detail

#endif  // QUENFOLD_TOOLS_QUENFOLD_REG_REG_FILE_LINES_H
