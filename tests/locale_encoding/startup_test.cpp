// The code pages a process starts with, chosen as the library loads, and
// their use from many threads at once. CTest runs this program once for each environment; the
// pair it must find is QUENFOLD_TEST_EXPECTED_PAGES ("1251/866").
#include <quenfold/encoding.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"

namespace {

TEST(EncodingStartup, FirstUseFromManyThreadsSeesOnePair) {
  // Every code page maps these to the same UTF-16 units, whatever the pair.
  const std::string text = "Quenfold " + std::string(1000, 'x');
  std::vector<std::wstring> results(8);
  std::vector<unsigned> pages(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] {
      results[i] = Encoding::AnsiToWideChar(text);
      pages[i] = quenfold::platform::ansiCodePage() * 100000 + quenfold::platform::oemCodePage();
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], Encoding::Utf8ToUtf16(text));
    EXPECT_EQ(pages[i], pages[0]);
  }
}

TEST(EncodingStartup, PagesFollowTheEnvironment) {
  const char* expected = std::getenv("QUENFOLD_TEST_EXPECTED_PAGES");
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(std::to_string(quenfold::platform::ansiCodePage()) + "/" +
                std::to_string(quenfold::platform::oemCodePage()),
            expected);
}

}  // namespace
