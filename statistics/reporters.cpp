#include <quenfold/statistics.h>

#include <atomic>
#include <iostream>
#include <string>

#include "platform/file.h"
#include "primitives/load_order.h"
#include "statistics/statistics_impl.h"

namespace {

constexpr char kFileName[] = "stats.csv";
// Constant-initialised, so usable during the whole life of the reporters.
constexpr char kConsoleTop[] = "=======================================";
constexpr char kConsoleBottom[] = "---------------------------------------";
static_assert(sizeof kConsoleTop == 40 && sizeof kConsoleBottom == 40);

// True until the first flush of the process has tried to open the file,
// whichever reporter made it.
std::atomic<bool> firstWrite{true};

void empty(std::ostringstream& buffer) {
  buffer.str(std::string());
  buffer.clear();
}

}  // namespace

IStatisticsReporter::~IStatisticsReporter() {}

ConsoleStatisticsReporter::~ConsoleStatisticsReporter() { quenfold::detachFromStatistics(this); }

void ConsoleStatisticsReporter::beginReport() { buffer_ << kConsoleTop << std::endl; }

void ConsoleStatisticsReporter::addReport(const std::string& line) { buffer_ << line << std::endl; }

void ConsoleStatisticsReporter::endReport() { buffer_ << kConsoleBottom << std::endl; }

void ConsoleStatisticsReporter::flush() {
  std::cout << buffer_.str();
  empty(buffer_);
}

FileStatisticsReporter::~FileStatisticsReporter() { quenfold::detachFromStatistics(this); }

void FileStatisticsReporter::beginReport() {}

void FileStatisticsReporter::addReport(const std::string& line) {
  if (!line.empty()) buffer_ << line << std::endl;
}

void FileStatisticsReporter::endReport() { buffer_ << ';' << std::endl << ';' << std::endl; }

void FileStatisticsReporter::flush() {
  // Cleared by the first attempt, so after a failed first opening the next
  // report appends.
  const bool first = firstWrite.exchange(false, std::memory_order_acq_rel);
  // In text mode (CRLF on Win32), with the default sharing; a report that
  // does not fit (a full disk) is lost whole, as when the file cannot be
  // opened, rather than left cut for the next one to append to.
  quenfold::platform::appendWholeText(kFileName, buffer_.str(), first);
  empty(buffer_);
}

namespace quenfold {
namespace {

// The library-wide reporters, after the creation lock of the service.
QUENFOLD_LOAD_ORDER(QUENFOLD_ORDER_REPORTERS) ConsoleStatisticsReporter consoleReporter;
QUENFOLD_LOAD_ORDER(QUENFOLD_ORDER_REPORTERS) FileStatisticsReporter libraryFileReporter;

}  // namespace

FileStatisticsReporter& fileReporter() { return libraryFileReporter; }

}  // namespace quenfold
