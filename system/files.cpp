#include <quenfold/files.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/file.h"

namespace {

// Files are read in pieces of this size. Each piece is zero-filled by the
// vector's resize and overwritten by the read while it is still in cache,
// instead of two passes over the whole buffer, and no single read asks the
// C runtime for more than it can deliver in one call (some take 32-bit
// counts).
constexpr std::size_t kReadPiece = std::size_t{1} << 20;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool readFile(const std::string& fileName, std::vector<char>& data) {
  namespace platform = quenfold::platform;
  const std::unique_ptr<std::FILE, FileCloser> file(platform::openFileForReading(fileName));
  if (!file) return false;
  std::int64_t length = -1;
  if (platform::seekFile(file.get(), 0, SEEK_END)) length = platform::tellFile(file.get());
  // An empty file, or one that cannot tell its length: nothing to read.
  if (length <= 0) return true;
  if (static_cast<std::uint64_t>(length) > data.max_size()) return false;
  if (!platform::seekFile(file.get(), 0, SEEK_SET)) return false;

  const auto total = static_cast<std::size_t>(length);
  // Allocation comes first, so that std::bad_alloc leaves `data` unchanged.
  if (data.capacity() < total) data.reserve(total);
  if (data.size() > total) data.resize(total);
  std::size_t done = 0;
  while (done < total) {
    const std::size_t piece = std::min(kReadPiece, total - done);
    if (data.size() < done + piece) data.resize(done + piece);
    const std::size_t got = std::fread(data.data() + done, 1, piece, file.get());
    done += got;
    if (got < piece) break;
  }
  const bool failed = std::ferror(file.get()) != 0;
  // A file that shrank meanwhile: keep what was read, no stale tail.
  data.resize(done);
  return !failed;
}
