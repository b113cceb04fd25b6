// The first report of a process cannot open stats.csv: it is lost, and the
// next one appends instead of truncating.
#include <quenfold/statistics.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

#ifdef _WIN32
const std::string kEol = "\r\n";
#else
const std::string kEol = "\n";
#endif

TEST(FileReporter, AFailedFirstReportLeavesTheNextToAppend) {
  std::filesystem::remove_all("stats.csv");
  std::filesystem::create_directory("stats.csv");  // unopenable, also for root
  FileStatisticsReporter reporter;
  reporter.addReport("lost");
  reporter.endReport();
  reporter.flush();

  std::filesystem::remove("stats.csv");
  { std::ofstream("stats.csv", std::ios::binary) << "written meanwhile" << kEol; }
  reporter.addReport("kept");
  reporter.endReport();
  reporter.flush();

  std::ifstream in("stats.csv", std::ios::binary);
  const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(content, "written meanwhile" + kEol + "kept" + kEol + ";" + kEol + ";" + kEol);
}

}  // namespace
