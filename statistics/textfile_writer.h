// Replaces the exposition's textfile after each cycle and says on standard
// error when that starts and stops failing. Internal; used on the reporting
// thread only.
#ifndef QUENFOLD_STATISTICS_TEXTFILE_WRITER_H
#define QUENFOLD_STATISTICS_TEXTFILE_WRITER_H

#include <string>
#include <string_view>

namespace quenfold::exposition {

class TextfileWriter {
 public:
  // Replaces `path` by `text` as a whole. The first failure writes one line
  // on standard error, and so does the first success after failures; a file
  // that goes on failing (or succeeding) writes nothing more. A new path
  // starts afresh. An empty path writes nothing.
  void write(const std::string& path, std::string_view text);

 private:
  std::string path_;
  bool failing_ = false;
};

}  // namespace quenfold::exposition

#endif  // QUENFOLD_STATISTICS_TEXTFILE_WRITER_H
