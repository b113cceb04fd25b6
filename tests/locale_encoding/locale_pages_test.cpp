// The pair of code pages a POSIX locale name gives, and the agreement of
// the language table with the code page tables the library carries.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/posix/locale_codepage_choice.h"

namespace {

namespace platform = quenfold::platform;

TEST(LocalePages, PairOfALocaleName) {
  struct Case {
    const char* name;
    platform::PagePair pages;
  };
  const Case cases[] = {
      {"ru_RU.UTF-8", {1251, 866}},
      {"mk_MK", {1251, 866}},
      {"sr_RS@latin", {1251, 866}},
      {"en", {1252, 437}},
      {"en_US.UTF-8", {1252, 437}},
      {"en_GB.UTF-8", {1252, 850}},
      {"en-AU", {1252, 850}},
      {"de_DE@euro", {1252, 850}},
      {"pl-PL", {1250, 852}},
      {"fa_IR", {1256, 720}},
      {"ar_EG", {1256, 720}},
      {"ja_JP.eucJP", {932, 932}},
      {"zh", {936, 936}},
      {"zh_CN.GB2312", {936, 936}},
      {"zh_SG", {936, 936}},
      {"zh_TW.Big5", {950, 950}},
      {"zh_HK", {950, 950}},
      {"zh-MO", {950, 950}},
      {"ko_KR", {949, 949}},
      {"th_TH", {874, 874}},
      {"vi_VN", {1258, 1258}},
      {"C", {1252, 437}},
      {"C.UTF-8", {1252, 437}},
      {"POSIX", {1252, 437}},
      {"", {1252, 437}},
      {"xx_YY", {1252, 437}},
      {"RU_ru", {1252, 437}},
  };
  for (const Case& c : cases) {
    const platform::PagePair pages = platform::pagesOfLocale(c.name);
    EXPECT_EQ(pages.ansi, c.pages.ansi) << c.name;
    EXPECT_EQ(pages.oem, c.pages.oem) << c.name;
  }
}

// Every page of the language table has a code page table, and every code
// page table is a page of the language table: the variables accept exactly
// the pages a locale can give, and 65001.
TEST(LocalePages, TheTableNamesExactlyThePagesTheLibraryCarries) {
  std::set<unsigned> named{platform::kPagesOfOtherLocales.ansi, platform::kPagesOfOtherLocales.oem};
  for (const auto& row : platform::kLocalePages) {
    named.insert(row.pages.ansi);
    named.insert(row.pages.oem);
  }
  for (unsigned page : named) EXPECT_NE(platform::findCodePageTable(page), nullptr) << page;
  for (unsigned page = 1; page < 70000; ++page) {
    if (platform::findCodePageTable(page) != nullptr) {
      EXPECT_EQ(named.count(page), 1u) << page;
    }
  }
}

}  // namespace
