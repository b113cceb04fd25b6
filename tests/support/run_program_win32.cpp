/*
 * Runs a child with CreateProcessW, its standard handles set to inheritable file handles: the
 * input file or NUL, and two files in the temporary folder. The arguments are quoted and joined
 * into one command line, since Win32 passes no argument array. The parent waits up to the limit,
 * ends a child that overruns it, then reads and removes both files.
 */
#include <windows.h>

#include <atomic>
#include <string>

#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace quenfold_test {

namespace {

// MultiByteToWideChar rejects a length of 0, hence the early return. The first call only measures;
// with an explicit length no terminating NUL is counted.
std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// One argument as the C runtime's command-line parser reads it back.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote: there each is doubled and one more escapes the
    // quote, so a\"b becomes "a\\\"b". Before other characters they are copied as they are.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

HANDLE inheritable(const fs::path& file, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
  return CreateFileW(file.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& argv, const ProgramOptions& options) {
  ProgramRun run;
  if (argv.empty() || options.inChild) return run;
  // With the process id this keeps the file names of concurrent runs apart, between threads and
  // between processes.
  static std::atomic<unsigned> serial{0};
  const fs::path base =
      fs::temp_directory_path() /
      ("quenfold-run-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(serial++));
  const fs::path outFile = base.string() + ".out", errFile = base.string() + ".err";
  std::wstring command;
  for (const std::string& a : argv) command += (command.empty() ? L"" : L" ") + quoted(wide(a));
  HANDLE in = options.input.empty() ? inheritable("NUL", GENERIC_READ, OPEN_EXISTING)
                                    : inheritable(options.input, GENERIC_READ, OPEN_EXISTING);
  HANDLE out = inheritable(outFile, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = inheritable(errFile, GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const std::wstring folder = options.workingFolder.wstring();
  const bool started =
      in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     folder.empty() ? nullptr : folder.c_str(), &startup, &process);
  // The child holds its own inherited copies, so the parent's can go whether or not it started.
  for (HANDLE h : {in, out, err}) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  if (started) {
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(options.limit).count();
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(limit)) == WAIT_OBJECT_0) {
      DWORD status = 0;
      if (GetExitCodeProcess(process.hProcess, &status)) run.status = static_cast<int>(status);
    } else {
      TerminateProcess(process.hProcess, 1);
      // TerminateProcess returns before the process is gone; without this wait the child could
      // still hold the files that are read and removed below.
      WaitForSingleObject(process.hProcess, INFINITE);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  run.out = readWholeFile(outFile);
  run.err = readWholeFile(errFile);
  std::error_code ignored;
  fs::remove(outFile, ignored);
  fs::remove(errFile, ignored);
  return run;
}

}  // namespace quenfold_test
