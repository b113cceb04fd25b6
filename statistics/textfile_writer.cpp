#include "statistics/textfile_writer.h"

#include "platform/fatal_error.h"
#include "platform/file.h"

namespace quenfold::exposition {

void TextfileWriter::write(const std::string& path, std::string_view text) {
  if (path.empty()) return;
  if (path != path_) {
    path_ = path;
    failing_ = false;
  }
  const bool written = platform::replaceFileWhole(path, text);
  if (written == !failing_) return;
  failing_ = !written;
  // One line for each change, so a collector's folder that stays missing
  // does not fill the log every five seconds.
  platform::reportNotice(
      written ? "the metrics textfile \"" + path + "\" is written again"
              : "cannot write the metrics textfile \"" + path +
                    "\" (a missing or read-only folder, or a full disk); it is tried again "
                    "after every cycle");
}

}  // namespace quenfold::exposition
