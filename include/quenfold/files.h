// Whole-file reading and MD5 digests.
#ifndef QUENFOLD_FILES_H
#define QUENFOLD_FILES_H

#include <quenfold/encoding.h>
#include <quenfold/export.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Reads the whole file `fileName` (ANSI code page; on POSIX converted to the
// file system's UTF-8) into `data` and returns true; returns false, leaving
// `data` untouched, when the file cannot be opened (a directory cannot),
// and for a name that holds a zero character, which names no file (the
// file named by the part before the zero is not read in its place).
//
// `data` ends up holding exactly the file's bytes: its size becomes the
// file's length and every element is overwritten. The exception is an empty
// file (or one whose length cannot be told, such as a pipe): then `data` is
// left as passed and the result is true, so pass an empty vector when you
// want the contents alone.
//
// Lengths are 64-bit: a file longer than 2 GiB is read whole, in bounded
// pieces, so no single read exceeds what the C runtime can do in one call.
// A file too long for the vector gives false at once, before anything is
// allocated: in a 32-bit process that is every file of 2 GiB or more, which
// its address space cannot hold (calc_md5 still digests such a file). A file that shrinks while it
// is read leaves `data` cut to the bytes actually read (no stale tail); a
// read error gives false with `data` holding the bytes read so far.
// Throws only std::bad_alloc, when the vector cannot grow.
QUENFOLD_API bool readFile(const std::string& fileName, std::vector<char>& data);

// The MD5 digest (RFC 1321) of `length` bytes at `data`: its 16 raw bytes in
// MD5's output order, not hexadecimal text; any byte value may occur, zero
// included. Gives the empty string for a length of 0 (no digest is produced
// for empty input), for a null `data`, and on any failure of the
// cryptographic service (CryptoAPI on Win32, OpenSSL's libcrypto on POSIX).
// Thread-safe.
QUENFOLD_API std::string calc_md5(const void* data, std::uint32_t length);

// The MD5 digest of the contents of the file `fileName`: the digest of what
// readFile() gives for it. Gives the empty string where readFile() would
// give false or no bytes (a missing, empty or unreadable file, a name with
// a zero character), except for a file too long for the address space: the
// file is digested piece by piece as it is read, never held in memory whole,
// so files of 4 GiB and more are digested whole, in 32-bit processes too.
QUENFOLD_API std::string calc_md5(const std::string& fileName);

// calc_md5's digest of the same input as 32 lowercase hexadecimal digits,
// as md5sum prints it ("" where calc_md5 gives "").
QUENFOLD_API std::string calc_md5_hex(const void* data, std::uint32_t length);
QUENFOLD_API std::string calc_md5_hex(const std::string& fileName);

// The file-name functions above for a std::string_view or a C string, which
// name the same file as the std::string of the same characters (a view that
// holds a zero character, too, names no file).
inline bool readFile(std::string_view fileName, std::vector<char>& data) {
  return readFile(std::string(fileName), data);
}
inline bool readFile(const char* fileName, std::vector<char>& data) {
  return readFile(std::string(fileName), data);
}
inline std::string calc_md5(std::string_view fileName) { return calc_md5(std::string(fileName)); }
inline std::string calc_md5(const char* fileName) { return calc_md5(std::string(fileName)); }
inline std::string calc_md5_hex(std::string_view fileName) {
  return calc_md5_hex(std::string(fileName));
}
inline std::string calc_md5_hex(const char* fileName) {
  return calc_md5_hex(std::string(fileName));
}

namespace quenfold {

// The ANSI text of `path`, the form the library's file names take: on
// Win32 its UTF-16 in the ANSI code page, on POSIX its bytes (the file
// system's UTF-8) in the ANSI code page. A character the ANSI page lacks
// becomes '?', as Windows makes of it, so such a file is not found under its
// name; with UTF-8 as the ANSI page (QUENFOLD_ANSI_CODEPAGE=65001 on POSIX)
// every name goes through. A path with a zero character in it gives a name
// that holds a zero too, which the functions below refuse as naming no file.
inline std::string ansiFileName(const std::filesystem::path& path) {
  // The conversions end at a zero; what follows it must not vanish, or the
  // name would become the part before the zero.
  const std::filesystem::path::string_type& native = path.native();
  const std::size_t zero = native.find(std::filesystem::path::value_type());
#ifdef _WIN32
  std::string name = Encoding::WideCharToAnsi(native.substr(0, zero));
#else
  std::string name = Encoding::Utf8ToAnsi(native.substr(0, zero));
#endif
  if (zero != std::filesystem::path::string_type::npos) name.push_back('\0');
  return name;
}

}  // namespace quenfold

// The file-name functions above for a std::filesystem::path, on every
// platform alike (a path does not turn into a std::string on Win32, and on
// POSIX it would turn into one without the conversion to the ANSI page):
// they name the file of quenfold::ansiFileName(fileName).
inline bool readFile(const std::filesystem::path& fileName, std::vector<char>& data) {
  return readFile(quenfold::ansiFileName(fileName), data);
}
inline std::string calc_md5(const std::filesystem::path& fileName) {
  return calc_md5(quenfold::ansiFileName(fileName));
}
inline std::string calc_md5_hex(const std::filesystem::path& fileName) {
  return calc_md5_hex(quenfold::ansiFileName(fileName));
}

#endif  // QUENFOLD_FILES_H
