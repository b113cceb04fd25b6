#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/file.h"
#include "platform/posix/system_text.h"
#include "platform/posix/unix_specific.h"

namespace quenfold::platform {
namespace {

// Opens `path` only if it is a regular file. O_NONBLOCK keeps the opening
// of a FIFO from waiting for its peer (and of some devices from waiting for
// a carrier); it is cleared again, as reads and writes of a regular file
// never block on it anyway.
int openRegular(const std::string& path, int flags, mode_t mode = 0) {
  const int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    close(fd);
    errno = error;
    return -1;
  }
  const int status = fcntl(fd, F_GETFL);
  if (status != -1) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

// Writes all of `bytes`, as many calls as the system needs.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// A name beside `path` that no other process or thread picks.
std::string temporaryBeside(const std::string& path) {
  static std::atomic<unsigned> serial{0};
  return path + ".tmp." + std::to_string(getpid()) + "." +
         std::to_string(serial.fetch_add(1, std::memory_order_relaxed));
}

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Where a new file at `path` goes: `path` itself, or, where it is a
// symbolic link to nothing, the file the links lead to, so that the link
// stays and names the file. A loop of links is left as it is.
std::string danglingLinkTarget(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return path;
    target.resize(static_cast<std::size_t>(n));
    path = target.front() == '/' ? target : folderOf(path) + "/" + target;
  }
  return path;
}

}  // namespace

std::FILE* openSystemFileForReading(const std::string& name, bool) {
  if (name.find('\0') != std::string::npos) {
    errno = EINVAL;
    return nullptr;
  }
  // Text mode and binary mode are one on POSIX.
  const int fd = openRegular(name, O_RDONLY);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) close(fd);
  return file;
}

std::FILE* openFileForReading(const std::string& name, bool text) {
  // The conversion would end the name at a zero, which is refused instead.
  if (name.find('\0') != std::string::npos) {
    errno = EINVAL;
    return nullptr;
  }
  return openSystemFileForReading(ansiToSystem(name), text);
}

bool appendWholeText(const std::string& name, std::string_view text, bool truncateFirst) {
  const FileSizeSignalBlock noSignal;
  const int fd = openRegular(ansiToSystem(name), O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (fd < 0) return false;
  bool whole = !truncateFirst || ftruncate(fd, 0) == 0;
  struct stat info {};
  if (whole && fstat(fd, &info) != 0) whole = false;
  if (whole && !writeAll(fd, text)) {
    // A part of the text went in, or none; either way the file ends where
    // it ended before. O_APPEND wrote it at that end.
    whole = false;
    while (ftruncate(fd, info.st_size) != 0 && errno == EINTR) {
    }
  }
  close(fd);
  return whole;
}

bool replaceFileWhole(const std::string& name, std::string_view bytes) {
  return replaceFileWhole(name, bytes, FileReplacement{});
}

bool replaceFileWhole(const std::string& name, std::string_view bytes, const FileReplacement& how) {
  const FileSizeSignalBlock noSignal;
  int ignored = 0;
  int& error = how.error != nullptr ? *how.error : ignored;
  error = 0;
  const auto failed = [&error](int code) {
    error = code != 0 ? code : EIO;
    return false;
  };
  std::string path = how.systemName ? name : ansiToSystem(name);
  struct stat info {};
  const bool exists = stat(path.c_str(), &info) == 0;
  if (!exists && errno != ENOENT) return failed(errno);
  if (!exists) path = danglingLinkTarget(path);
  if (exists) {
    if (!S_ISREG(info.st_mode)) return failed(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    // A symbolic link stays and the file it names is replaced.
    if (char* real = realpath(path.c_str(), nullptr)) {
      path = real;
      std::free(real);
    }
  }
  const std::string temporary = temporaryBeside(path);
  // A new file gets the mode the umask leaves of 0666, as fopen gives it.
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return failed(errno);
  int failure = 0;
  if (exists) {
    // Best effort for the owner: only a privileged process may give the
    // file away.
    [[maybe_unused]] const int owned = fchown(fd, info.st_uid, info.st_gid);
    if (fchmod(fd, info.st_mode & 07777) != 0) failure = errno;
  }
  if (failure == 0) {
    // A write that takes no byte sets no errno.
    errno = 0;
    if (!writeAll(fd, bytes) || fsync(fd) != 0) failure = errno != 0 ? errno : EIO;
  }
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    unlink(temporary.c_str());
    return failed(failure);
  }
  // The rename itself reaches the disk with the folder.
  const int folder = open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return true;
}

void keepFileSizeSignalOff() {
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGXFSZ);
  pthread_sigmask(SIG_BLOCK, &only, nullptr);
}

bool seekFile(std::FILE* file, std::int64_t offset, int origin) {
  return fseeko(file, static_cast<off_t>(offset), origin) == 0;
}

std::int64_t tellFile(std::FILE* file) { return ftello(file); }

// Only the whole pages inside the buffer: its first and last pages may hold
// other data of the process.
void prepareForWriting(char* data, std::size_t size) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
  if (end > begin) populateForWriting(reinterpret_cast<void*>(begin), end - begin);
}

}  // namespace quenfold::platform
