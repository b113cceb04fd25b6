#include <quenfold/files.h>

#include <algorithm>
#include <memory>

#include "platform/digest.h"
#include "system/file_reader.h"

namespace {

struct Md5Abandon {
  void operator()(quenfold::platform::Md5State* state) const {
    quenfold::platform::abandonMd5(state);
  }
};

}  // namespace

std::string calc_md5(const void* data, std::uint32_t length) {
  if (length == 0 || data == nullptr) return std::string();
  return quenfold::platform::md5Digest(data, length);
}

// The digest of exactly what readFile would give, without holding the file
// in memory: each piece is digested as soon as it is read, while it is
// still in cache. Files of 4 GiB and more are digested whole.
std::string calc_md5(const std::string& fileName) {
  namespace platform = quenfold::platform;
  quenfold::FileReader file(fileName);
  if (!file.opened() || file.length() <= 0 || file.failed()) return std::string();
  std::unique_ptr<platform::Md5State, Md5Abandon> state(platform::startMd5());
  if (state == nullptr) return std::string();

  const auto total = static_cast<std::uint64_t>(file.length());
  std::unique_ptr<char[]> buffer(
      new char[static_cast<std::size_t>(std::min<std::uint64_t>(total, quenfold::kReadPiece))]);
  std::uint64_t done = 0;
  while (done < total) {
    const auto piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(quenfold::kReadPiece, total - done));
    const std::size_t got = file.read(buffer.get(), piece);
    if (got > 0) platform::addToMd5(state.get(), buffer.get(), got);
    done += got;
    if (got < piece) break;
  }
  // Nothing read (the file emptied meanwhile) means no digest, as for an
  // empty file; so does a read error.
  if (done == 0 || file.failed()) return std::string();
  return platform::finishMd5(state.release());
}
