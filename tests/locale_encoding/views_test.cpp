// The conversions of string views and C strings give what those of the
// std::string of the same characters give.
#include <quenfold/encoding.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(Views, ConvertOnlyTheirOwnCharacters) {
  const std::string utf8 =
      "Gr\xC3\xBC\xC3\x9F"
      "e, and more";
  const std::string_view word = std::string_view(utf8).substr(0, 7);  // "Grüße"
  const std::string whole(word);
  EXPECT_EQ(Encoding::Utf8ToUtf16(word), Encoding::Utf8ToUtf16(whole));
  EXPECT_EQ(Encoding::Utf8ToAnsi(word), Encoding::Utf8ToAnsi(whole));
  EXPECT_EQ(Encoding::Utf8ToUtf16(whole.c_str()), Encoding::Utf8ToUtf16(whole));

  const std::string ansi = Encoding::Utf8ToAnsi(whole) + "tail";
  const std::string_view ansiWord = std::string_view(ansi).substr(0, ansi.size() - 4);
  EXPECT_EQ(Encoding::AnsiToUtf8(ansiWord), Encoding::AnsiToUtf8(std::string(ansiWord)));
  EXPECT_EQ(Encoding::AnsiToDOS(ansiWord), Encoding::AnsiToDOS(std::string(ansiWord)));
  EXPECT_EQ(Encoding::DOSToAnsi(Encoding::AnsiToDOS(ansiWord)),
            Encoding::DOSToAnsi(Encoding::AnsiToDOS(std::string(ansiWord))));
  EXPECT_EQ(Encoding::AnsiToWideChar(ansiWord), Encoding::AnsiToWideChar(std::string(ansiWord)));

  const std::wstring utf16 = Encoding::Utf8ToUtf16(whole) + L"tail";
  const std::wstring_view wideWord = std::wstring_view(utf16).substr(0, utf16.size() - 4);
  EXPECT_EQ(Encoding::Utf16ToUtf8(wideWord), whole);
  EXPECT_EQ(Encoding::WideCharToAnsi(wideWord), Encoding::Utf8ToAnsi(whole));

  // A zero character ends the text, in a view as in a std::string.
  const std::string_view withZero("ab\0cd", 5);
  EXPECT_EQ(Encoding::Utf8ToUtf16(withZero), L"ab");
}

}  // namespace
