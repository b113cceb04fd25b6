// What went wrong in opening a store: errno and SQLite's result codes as
// the store's OpenError, and each OpenError as a phrase for a message.
#include "platform/posix/system_registry_sqlite_internal.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

namespace quenfold::platform {
namespace registry_sqlite {

// Turns failures met while opening a store into OpenError values, and those values into words.
// fromSqlite judges by SQLite's code, but passes errno to fromErrno when SQLite could not open the
// file and stat fails on it too. The result steers forRoot: after Permission, DiskFull or Failed a
// reader tries again without write access, while other errors end the attempt.
OpenError fromErrno(int error) {
  switch (error) {
    case ENOTDIR:
      return OpenError::NotAFolder;
    case EISDIR:
      return OpenError::NotAFile;
    case EACCES:
    case EPERM:
    case EROFS:
      return OpenError::Permission;
    case ENOSPC:
    case EDQUOT:
      return OpenError::DiskFull;
    case ENOENT:
      return OpenError::Missing;
    default:
      return OpenError::Failed;
  }
}

namespace {

// Whether the file system of `file` has no room left for a WAL or its
// shared-memory file (32 KiB each to start with).
bool noRoomFor(const std::string& file) {
  struct statvfs fs {};
  return ::statvfs(file.c_str(), &fs) == 0 &&
         static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < 64 * 1024;
}

}  // namespace

// What a failed SQLite call on the store says about it. A full disk shows
// as an I/O error or a file that cannot be opened where an existing store
// gets its WAL and shared-memory files.
OpenError fromSqlite(int rc, const std::string& file) {
  switch (rc & 0xFF) {
    case SQLITE_IOERR:
      return noRoomFor(file) ? OpenError::DiskFull : OpenError::Failed;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return OpenError::Corrupt;
    case SQLITE_FULL:
      return OpenError::DiskFull;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return OpenError::Permission;
    case SQLITE_CANTOPEN: {
      struct stat st {};
      if (::stat(file.c_str(), &st) != 0) return fromErrno(errno);
      if (!S_ISREG(st.st_mode)) return OpenError::NotAFile;
      if (::access(file.c_str(), R_OK | W_OK) != 0) return OpenError::Permission;
      return noRoomFor(file) ? OpenError::DiskFull : OpenError::Failed;
    }
    default:
      return OpenError::Failed;
  }
}

}  // namespace registry_sqlite

const char* RegistryDatabase::describe(OpenError error) {
  switch (error) {
    case OpenError::None:
      return "no error";
    case OpenError::NoHome:
      return "there is no home folder to keep it in";
    case OpenError::Missing:
      return "it does not exist";
    case OpenError::NotAFolder:
      return "a part of its path is not a folder";
    case OpenError::NotAFile:
      return "it is not a regular file";
    case OpenError::Permission:
      return "permission denied";
    case OpenError::DiskFull:
      return "the disk is full";
    case OpenError::Corrupt:
      return "it is damaged or not a database";
    case OpenError::Foreign:
      return "it is a database of another program, not a registry store";
    case OpenError::Newer:
      return "it was made by a newer version of the registry store";
    case OpenError::Conflict:
      return "it holds names that differ only in case and cannot be upgraded";
    case OpenError::Failed:
      break;
  }
  // Failed ends here, as would a value outside the enumeration, so the result is never null.
  return "it could not be opened";
}

}  // namespace quenfold::platform
