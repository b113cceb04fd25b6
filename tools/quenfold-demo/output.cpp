// Writing the demo's files and noting them for the closing report, running
// the tools that show them, and drawing the pictures with gnuplot.
#include "tools/quenfold-demo/demo.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace demo {

namespace {

#ifdef _WIN32
constexpr const char* kNullDevice = "NUL";
#else
constexpr const char* kNullDevice = "/dev/null";
#endif

// Files the demo wrote, in the order written, for the closing report.
std::vector<std::string> written;

}  // namespace

// Runs vsnprintf twice: the first pass writes nothing and only returns the length n, the second
// fills a string of exactly that size. An error (negative n) or an empty result gives an empty
// string.
std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // The first pass uses up args, so the second needs its own copy, taken beforehand.
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string s(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, fmt, again);
  va_end(again);
  return s;
}

void noteWritten(const std::string& path) {
  if (std::find(written.begin(), written.end(), path) == written.end()) written.push_back(path);
}

const std::vector<std::string>& filesWritten() { return written; }

bool writeFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::printf("  could not write %s\n", path.c_str());
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first in the condition so that the file is closed even after a short write. It
  // also flushes the buffer, so a full disk may show up only here.
  ok = std::fclose(f) == 0 && ok;
  if (ok) noteWritten(path);
  return ok;
}

int runCommand(const std::string& command) {
  // The child shares this stdout. Without the flush its output could come before text printed
  // earlier.
  std::fflush(stdout);
  return std::system(command.c_str());
}

bool commandExists(const std::string& probe) {
  return runCommand(probe + " >" + kNullDevice + " 2>&1") == 0;
}

std::string quoteForShell(const std::string& s) {
#ifdef _WIN32
  return "\"" + s + "\"";
#else
  std::string q = "'";
  // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
#endif
}

std::string hex(const std::string& bytes, const char* separator) {
  std::string s;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) s += separator;
    // Without the cast a negative char would be sign-extended, and the byte ff would print as
    // ffffffff.
    s += format("%02x", static_cast<unsigned char>(bytes[i]));
  }
  return s;
}

bool haveGnuplot = false;

void draw(const std::string& name) {
  const std::string picture = name + ".png";
  if (!haveGnuplot) {
    std::printf("  (gnuplot is not installed: plot/%s.gp is left for later)\n", name.c_str());
    return;
  }
  std::error_code ec;
  // With the old picture gone, the exists() test below can only succeed on a picture drawn by this
  // run.
  std::filesystem::remove(picture, ec);
  if (runCommand("gnuplot plot/" + name + ".gp") == 0 && std::filesystem::exists(picture)) {
    noteWritten(picture);
    std::printf("  picture: %s\n", picture.c_str());
  } else {
    std::printf("  gnuplot failed on plot/%s.gp\n", name.c_str());
  }
}

const char* const kPlotHead =
    "set terminal pngcairo size 1000,640 font 'DejaVu Sans,11' noenhanced\n";

}  // namespace demo
