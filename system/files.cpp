#include <quenfold/files.h>

#include <algorithm>

#include "platform/file.h"
#include "system/file_reader.h"

namespace quenfold {

FileReader::FileReader(const std::string& fileName)
    : file_(platform::openFileForReading(fileName)) {
  if (!file_) return;
  if (platform::seekFile(file_.get(), 0, SEEK_END)) length_ = platform::tellFile(file_.get());
  if (length_ > 0 && !platform::seekFile(file_.get(), 0, SEEK_SET)) seekFailed_ = true;
}

std::size_t FileReader::read(char* to, std::size_t size) {
  return std::fread(to, 1, size, file_.get());
}

bool FileReader::failed() const { return seekFailed_ || std::ferror(file_.get()) != 0; }

}  // namespace quenfold

bool readFile(const std::string& fileName, std::vector<char>& data) {
  quenfold::FileReader file(fileName);
  if (!file.opened()) return false;
  if (file.length() <= 0) return true;
  if (static_cast<std::uint64_t>(file.length()) > data.max_size() || file.failed()) return false;

  const auto total = static_cast<std::size_t>(file.length());
  // Allocation comes first, so that std::bad_alloc leaves `data` unchanged.
  // Fresh memory is mapped in at once, far cheaper than a page fault for
  // each page as the zero-filling below first touches it.
  if (data.capacity() < total) {
    data.reserve(total);
    if (total - data.size() >= quenfold::kReadPiece) {
      quenfold::platform::prepareForWriting(data.data() + data.size(), total - data.size());
    }
  }
  // Zero-filled in one pass (large fills bypass the cache), then read over.
  data.resize(total);
  std::size_t done = 0;
  while (done < total) {
    const std::size_t piece = std::min(quenfold::kReadPiece, total - done);
    const std::size_t got = file.read(data.data() + done, piece);
    done += got;
    if (got < piece) break;
  }
  // A file that shrank meanwhile: keep what was read, no stale tail.
  data.resize(done);
  return !file.failed();
}
