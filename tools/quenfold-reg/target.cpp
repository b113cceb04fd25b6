// The target of an export: what a file name leads to (standard output, a
// file written through, or a regular file replaced whole), the store's own
// files refused, and writing the export there.
#include "tools/quenfold-reg/target.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "tools/quenfold-reg/arguments.h"
#include "platform/file.h"
#include "tools/quenfold-reg/keys.h"

namespace quenfold::reg_tool {

namespace {

[[noreturn]] void cannotWrite(const std::string& file, int error) {
  fail("ERROR: Cannot write " + file + ": " + std::strerror(error) + ".");
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string folderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// `path` with its folder made absolute and free of links, so that two names
// of one place compare equal whether or not the file exists yet.
std::string canonicalPlace(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(folderOf(path).c_str(), buffer)) return path;
  return std::string(buffer) + "/" + baseNameOf(path);
}

// Follows symbolic links from `path` to a name that is not one (which need
// not exist: a dangling link is followed to the file it would create).
std::string followLinks(const std::string& file) {
  std::string path = file;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0) cannotWrite(file, errno);
    link.resize(static_cast<std::size_t>(n));
    path = link.front() == '/' ? link : folderOf(path) + "/" + link;
  }
  cannotWrite(file, ELOOP);
}

bool writeAll(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      struct pollfd p {
        fd, POLLOUT, 0
      };
      ::poll(&p, 1, -1);
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace

Target targetOf(const std::string& file) {
  struct stat out {};
  const bool haveOut = ::fstat(STDOUT_FILENO, &out) == 0;
  if (file == "-") return {Target::StandardOutput, file, haveOut, out};
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) {
    // Our own standard output by another name (/dev/stdout): written as "-"
    // is, so that a file it is redirected to keeps receiving it.
    if (haveOut && sameFile(st, out)) return {Target::StandardOutput, file, true, st};
    if (S_ISDIR(st.st_mode)) fail("ERROR: Cannot write " + file + ": it is a folder.");
    if (!S_ISREG(st.st_mode)) return {Target::WriteThrough, file, true, st};
    std::string real = followLinks(file);
    struct stat again {};
    // A name that leads nowhere else (a deleted file behind /proc/self/fd)
    // can only be written through.
    if (::stat(real.c_str(), &again) != 0 || !sameFile(st, again))
      return {Target::WriteThrough, file, true, st};
    // A file its owner made read-only is not replaced behind their back.
    if (::access(real.c_str(), W_OK) != 0) cannotWrite(file, errno);
    return {Target::Replace, real, true, st};
  }
  if (errno != ENOENT) cannotWrite(file, errno);
  return {Target::Replace, followLinks(file), false, {}};
}

// The database files of both hives, with SQLite's companions: replacing
// one would destroy the store, or hand it a journal that is not its own.
void refuseStoreFiles(const std::string& file, const Target& target) {
  const std::string place = canonicalPlace(target.path);
  for (RegistryRoot root : {RegistryRoot::CurrentUser, RegistryRoot::LocalMachine}) {
    const std::string db = RegistryHive::fileOf(root);
    if (db.empty()) continue;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      const std::string own = db + suffix;
      struct stat st {};
      if ((target.exists && ::stat(own.c_str(), &st) == 0 && sameFile(st, target.st)) ||
          (target.kind == Target::Replace && canonicalPlace(own) == place))
        fail("ERROR: Cannot write " + file + ": it is " + own +
             ", a file of the registry store itself.");
    }
  }
}

// The file's mode and owner are kept, or a new file gets the usual mode;
// the name is the system's, as the command line gave it.
void replaceFile(const std::string& file, const Target& target, const std::string& bytes) {
  int error = 0;
  platform::FileReplacement how;
  how.systemName = true;
  how.error = &error;
  if (!platform::replaceFileWhole(target.path, bytes, how)) cannotWrite(file, error);
}

void writeThrough(const std::string& file, const Target& target, const std::string& bytes) {
  if (target.kind == Target::StandardOutput) {
    std::cout.flush();
    if (!writeAll(STDOUT_FILENO, bytes)) cannotWrite(file, errno);
    return;
  }
  int fd = ::open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) cannotWrite(file, errno);
  int error = writeAll(fd, bytes) ? 0 : errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) cannotWrite(file, error);
}

}  // namespace quenfold::reg_tool
