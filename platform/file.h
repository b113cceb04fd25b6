// Files the library reads or writes as a whole, with 64-bit positions.
//
// Only regular files qualify: a FIFO, a device or a folder is refused at
// once, without blocking in the opening (a FIFO without a peer would wait
// for one there).
#ifndef QUENFOLD_PLATFORM_FILE_H
#define QUENFOLD_PLATFORM_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace quenfold::platform {

// Opens the regular file named by the ANSI text `name` for reading with the
// C library's buffered functions, in binary mode ("rb") or, with `text`, in
// the platform's text mode ("r"); null when it cannot be opened or is no
// regular file, and for a name that holds a zero character, which names no
// file (the part before the zero is not opened in its place). Close it with
// std::fclose.
std::FILE* openFileForReading(const std::string& name, bool text = false);

// openFileForReading for a `name` in the system's encoding, taken as it is
// (as FileReplacement::systemName below): POSIX opens its bytes unconverted.
// Win32's narrow calls take ANSI names, so there it is openFileForReading.
std::FILE* openSystemFileForReading(const std::string& name, bool text = false);

// fseek and ftell with 64-bit offsets. seekFile returns false on failure,
// tellFile -1.
bool seekFile(std::FILE* file, std::int64_t offset, int origin);
std::int64_t tellFile(std::FILE* file);

// Appends `text` to the regular file `name` (ANSI), creating it, in text
// mode: each '\n' becomes the platform's line end. With `truncateFirst` the
// file is emptied first (once it is known to be a regular file). Other
// programs may read and write the file meanwhile. The text reaches the file
// whole or not at all: after a short write (a full disk, a file size limit)
// the file is cut back to its length before (a file size limit never raises
// SIGXFSZ here). Returns whether it was written.
bool appendWholeText(const std::string& name, std::string_view text, bool truncateFirst);

// Replaces the file `name` (ANSI) by one holding exactly `bytes`, through a
// temporary file in the same folder that is written, flushed to the disk and
// renamed over it: at any moment, a crash included, the file holds its old
// content or the new one, never a part. An existing file keeps its mode; a
// symbolic link is written through to the file it names, which is created
// where it does not exist yet (POSIX). A file size limit never raises
// SIGXFSZ here. False, with the
// file as it was and no temporary file left, when any step fails or an
// existing `name` is no regular file.
bool replaceFileWhole(const std::string& name, std::string_view bytes);

// How replaceFileWhole takes the name and tells why it failed, for a caller
// that names files as the system does and reports the reason.
struct FileReplacement {
  // `name` is in the system's encoding, as a program's arguments come (UTF-8
  // on POSIX), and is taken as it is rather than as ANSI text. Win32's
  // narrow calls take ANSI names, so there it changes nothing.
  bool systemName = false;
  // Where given, receives the system's error number of the step that failed
  // (errno on POSIX, GetLastError() on Win32), or 0 on success.
  int* error = nullptr;
};

// replaceFileWhole, with the name taken and the failure told as `how` says.
bool replaceFileWhole(const std::string& name, std::string_view bytes, const FileReplacement& how);

// Makes the calling thread's writes beyond the process's file size limit
// (RLIMIT_FSIZE, `ulimit -f`) fail with EFBIG, as a full disk does, instead
// of raising SIGXFSZ, whose default action ends the process. Called once by
// a thread of the library's own, for the rest of its life. POSIX only;
// nothing on Win32, which has no such signal. appendWholeText and
// replaceFileWhole need no call: they keep the signal off around their own
// writes on whatever thread runs them (a FileSizeSignalBlock).
void keepFileSizeSignalOff();

// While it lives, the calling thread's writes beyond the process's file size
// limit fail with EFBIG, as on a full disk, instead of raising SIGXFSZ, whose
// default action ends the process. A SIGXFSZ such a write raised meanwhile is
// taken off the thread before the signal is let through again; one already
// pending at the start is left as it was. Blocks nest, and one that ends
// leaves the signal blocked if it was blocked when it began. For writes the
// library makes through other libraries (SQLite) on its callers' threads.
// POSIX; nothing on Win32, which has no such signal.
class FileSizeSignalBlock {
 public:
  FileSizeSignalBlock();
  ~FileSizeSignalBlock();
  FileSizeSignalBlock(const FileSizeSignalBlock&) = delete;
  FileSizeSignalBlock& operator=(const FileSizeSignalBlock&) = delete;

 private:
  bool wasBlocked_ = false;
  bool wasPending_ = false;
};

// A hint that the `size` bytes at `data`, memory of the caller's, are about
// to be overwritten whole, so that the system maps them in at once rather
// than page by page on first touch. Leaves the contents as they are and
// reports nothing; does nothing where the system has no such hint.
void prepareForWriting(char* data, std::size_t size);

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_FILE_H
