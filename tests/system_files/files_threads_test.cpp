#include <quenfold/files.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// The digest's algorithm is fetched once per process, by whichever thread
// comes first: many first calls at once all get the same digests.
TEST(CalcMd5Threads, ConcurrentFirstCallsAgree) {
  const std::string input(100000, 'q');
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (std::string& result : results) {
    threads.emplace_back([&input, &result] {
      const auto digest = [&input] {
        return calc_md5(input.data(), static_cast<std::uint32_t>(input.size()));
      };
      result = digest();
      for (int i = 1; i < 50; ++i) {
        if (digest() != result) result = "mismatch";
      }
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(results[0].size(), 16u);
  for (const std::string& result : results) EXPECT_EQ(result, results[0]);
}

}  // namespace
