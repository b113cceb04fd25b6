#include <windows.h>

#include <io.h>
#include <errno.h>
#include <stdio.h>

#include "platform/file.h"

namespace quenfold::platform {
namespace {

// Writes all of `bytes`, as many calls as the system needs.
bool writeAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD piece = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), piece, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

// The C runtime takes the name in the ANSI code page and refuses
// directories by itself; consoles, pipes and other devices are refused
// here, before the first read could wait on them.
std::FILE* openFileForReading(const std::string& name, bool text) {
  if (name.find('\0') != std::string::npos) {
    errno = EINVAL;
    return nullptr;
  }
  std::FILE* file = std::fopen(name.c_str(), text ? "r" : "rb");
  if (file == nullptr) return nullptr;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

std::FILE* openSystemFileForReading(const std::string& name, bool text) {
  return openFileForReading(name, text);
}

bool seekFile(std::FILE* file, std::int64_t offset, int origin) {
  return _fseeki64(file, offset, origin) == 0;
}

std::int64_t tellFile(std::FILE* file) { return _ftelli64(file); }

bool appendWholeText(const std::string& name, std::string_view text, bool truncateFirst) {
  std::string lines;
  lines.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  // The C runtime's default sharing: others may read and write meanwhile.
  HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool whole = GetFileType(file) == FILE_TYPE_DISK;
  if (whole && truncateFirst) whole = SetEndOfFile(file) != 0;  // opened at position 0
  LARGE_INTEGER end{};
  const LARGE_INTEGER zero{};
  if (whole) whole = SetFilePointerEx(file, zero, &end, FILE_END) != 0;
  if (whole && !writeAll(file, lines)) {
    whole = false;
    if (SetFilePointerEx(file, end, nullptr, FILE_BEGIN)) SetEndOfFile(file);
  }
  CloseHandle(file);
  return whole;
}

bool replaceFileWhole(const std::string& name, std::string_view bytes) {
  return replaceFileWhole(name, bytes, FileReplacement{});
}

bool replaceFileWhole(const std::string& name, std::string_view bytes, const FileReplacement& how) {
  int ignored = 0;
  int& error = how.error != nullptr ? *how.error : ignored;
  error = 0;
  const auto failed = [&error] {
    const DWORD code = GetLastError();
    error = code != 0 ? static_cast<int>(code) : static_cast<int>(ERROR_GEN_FAILURE);
    return false;
  };
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = static_cast<int>(ERROR_DIRECTORY);
    return false;
  }
  const auto slash = name.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  char temporary[MAX_PATH + 1] = {};
  // Creates the file under a name of its own in the folder.
  if (GetTempFileNameA(folder.c_str(), "qnf", 0, temporary) == 0) return failed();
  HANDLE file = CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  bool done = file != INVALID_HANDLE_VALUE;
  if (done) {
    done = writeAll(file, bytes) && FlushFileBuffers(file);
    done = CloseHandle(file) && done;
  }
  done = done && MoveFileExA(temporary, name.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!done) {
    failed();
    DeleteFileA(temporary);
  }
  return done;
}

// Win32 has no signal for a file size limit: a write that does not fit fails.
void keepFileSizeSignalOff() {}
FileSizeSignalBlock::FileSizeSignalBlock() = default;
FileSizeSignalBlock::~FileSizeSignalBlock() = default;

void prepareForWriting(char*, std::size_t) {}

}  // namespace quenfold::platform
