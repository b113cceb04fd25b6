// A store folder made read-only for a test (POSIX).
#ifndef QUENFOLD_TESTS_SYSTEM_REGISTRY_READ_ONLY_STORE_H
#define QUENFOLD_TESTS_SYSTEM_REGISTRY_READ_ONLY_STORE_H

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace registry_test {

// A read-only mount where the test may mount (as root), else a folder and
// files without write permission. Empty, with a reason, if neither works.
class ReadOnlyStore {
 public:
  // Makes `folder` (holding a store) read-only.
  explicit ReadOnlyStore(const std::string& folder) : folder_(folder) {
    if (::geteuid() == 0) {
      // Root writes through any permission: a read-only copy on tmpfs.
      const std::string copy = folder + ".content";
      std::filesystem::rename(folder, copy);
      std::filesystem::create_directory(folder);
      if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=4m") != 0) {
        reason_ = "no tmpfs mount: " + std::string(std::strerror(errno));
        return;
      }
      mounted_ = true;
      for (const auto& entry : std::filesystem::directory_iterator(copy))
        std::filesystem::copy(entry.path(), folder + "/" + entry.path().filename().string());
      if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        reason_ = "no read-only remount: " + std::string(std::strerror(errno));
      return;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      ::chmod(entry.path().c_str(), 0444);
    ::chmod(folder.c_str(), 0555);
  }
  ~ReadOnlyStore() {
    if (mounted_) ::umount(folder_.c_str());
    ::chmod(folder_.c_str(), 0755);
  }
  ReadOnlyStore(const ReadOnlyStore&) = delete;
  ReadOnlyStore& operator=(const ReadOnlyStore&) = delete;
  const std::string& unavailable() const { return reason_; }

 private:
  std::string folder_, reason_;
  bool mounted_ = false;
};

}  // namespace registry_test

#endif  // QUENFOLD_TESTS_SYSTEM_REGISTRY_READ_ONLY_STORE_H
