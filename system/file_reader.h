// Reading a whole file front to back, shared by readFile and the file
// digest.
#ifndef QUENFOLD_SYSTEM_FILE_READER_H
#define QUENFOLD_SYSTEM_FILE_READER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace quenfold {

// Files are read in pieces of this size: no single read asks the C runtime
// for more than it can deliver in one call (some take 32-bit counts), and a
// piece to digest is still in cache when it is digested.
inline constexpr std::size_t kReadPiece = std::size_t{1} << 20;

// A file opened for binary reading, its length told once, positioned at its
// start.
class FileReader {
 public:
  explicit FileReader(const std::string& fileName);

  bool opened() const { return file_ != nullptr; }
  // The length told at opening; 0 or less for an empty file or one that
  // cannot tell its length.
  std::int64_t length() const { return length_; }
  // Reads the next `size` bytes into `to`; fewer only at the end of the
  // file or on a read error.
  std::size_t read(char* to, std::size_t size);
  // Whether positioning or reading has failed so far.
  bool failed() const;

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
  std::int64_t length_ = -1;
  bool seekFailed_ = false;
};

}  // namespace quenfold

#endif  // QUENFOLD_SYSTEM_FILE_READER_H
