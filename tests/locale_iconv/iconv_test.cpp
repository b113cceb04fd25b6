/*
 * Pins down how the `iconv` this program links against behaves: which charset names it opens, what
 * bytes it produces and how it reports failure. Conversions go through `convert`, which opens a
 * converter, makes a single `iconv` call and hands back output, status, errno and unread byte
 * count, so the tests compare plain values. The refusal test calls `iconv_open` itself, since no
 * converter comes to exist there.
 */
#include <iconv.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

struct Result {
  std::string out;
  std::size_t status;
  int error;
  std::size_t inLeft;
};

// Converts `in` with a fresh converter into at most `room` bytes.
Result convert(const char* to, const char* from, const std::string& in, std::size_t room = 64) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << from << " -> " << to;
  std::string buffer(room, '\0');
  // `iconv` takes a non-const pointer to its input although it only advances it, hence the cast.
  char* inp = const_cast<char*>(in.data());
  std::size_t inLeft = in.size();
  char* outp = buffer.data();
  std::size_t outLeft = room;
  // A successful call need not touch errno, so without this `error` could hold a value from
  // earlier work.
  errno = 0;
  const std::size_t status = iconv(cd, &inp, &inLeft, &outp, &outLeft);
  // Saved before `iconv_close`, which may set errno itself.
  const int error = errno;
  iconv_close(cd);
  // `iconv` lowers `outLeft` by what it wrote: with room 3 and "Gr" written, 1 is left and 2 bytes
  // are kept.
  buffer.resize(room - outLeft);
  return {buffer, status, error, inLeft};
}

const std::string kUtf8 =
    "Gr\xC3\xBC\xC3\x9F"
    "e";  // "Grüße"

TEST(Iconv, CatalogueCharsetsToUtf8) {
  const struct {
    const char* from;
    std::string in;
  } cases[] = {
      {"ISO-8859-1",
       "Gr\xFC\xDF"
       "e"},
      {"latin1",
       "Gr\xFC\xDF"
       "e"},
      {"ISO_8859-15",
       "Gr\xFC\xDF"
       "e"},
      {"CP1252",
       "Gr\xFC\xDF"
       "e"},
      {"windows-1252",
       "Gr\xFC\xDF"
       "e"},
      {"IBM850",
       "Gr\x81\xE1"
       "e"},
      {"UTF-8", kUtf8},
  };
  for (const auto& c : cases) {
    const Result r = convert("UTF-8", c.from, c.in);
    EXPECT_EQ(r.status, 0u) << c.from;
    EXPECT_EQ(r.out, kUtf8) << c.from;
  }
  // Cyrillic and a double-byte page.
  EXPECT_EQ(convert("UTF-8", "KOI8-R", "\xF0\xD2\xC9").out, "\xD0\x9F\xD1\x80\xD0\xB8");  // "При"
  EXPECT_EQ(convert("UTF-8", "SHIFT_JIS", "\x93\xFA\x96\x7B").out,
            "\xE6\x97\xA5\xE6\x9C\xAC");  // "日本"
}

TEST(Iconv, UnknownOrStatefulCharsetsAreRefused) {
  for (const char* name : {"no-such-charset", "UTF-16", "UTF-7", "ISO-2022-JP", "CP", ""}) {
    // Reset for each name, so that EINVAL from the name before cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(iconv_open("UTF-8", name), reinterpret_cast<iconv_t>(-1)) << name;
    EXPECT_EQ(errno, EINVAL) << name;
  }
}

TEST(Iconv, ErrorsStopBeforeTheOffendingCharacter) {
  // Invalid input: EILSEQ with the valid prefix converted.
  Result r = convert("ISO-8859-1", "UTF-8",
                     "ab\xFF"
                     "c");
  EXPECT_EQ(r.status, static_cast<std::size_t>(-1));
  EXPECT_EQ(r.error, EILSEQ);
  EXPECT_EQ(r.out, "ab");
  // The byte FF and the "c" behind it stay unread.
  EXPECT_EQ(r.inLeft, 2u);
  // Input ending inside a character: EINVAL.
  r = convert("ISO-8859-1", "UTF-8", "ab\xC3");
  EXPECT_EQ(r.error, EINVAL);
  EXPECT_EQ(r.out, "ab");
  EXPECT_EQ(r.inLeft, 1u);
  // No room for a whole character: E2BIG, nothing of it written.
  r = convert("UTF-8", "ISO-8859-1", "Gr\xFC", 3);
  EXPECT_EQ(r.error, E2BIG);
  EXPECT_EQ(r.out, "Gr");
  // In UTF-8 the last character takes two bytes, but "Gr" leaves only one of the three.
  EXPECT_EQ(r.inLeft, 1u);
}

TEST(Iconv, WhatTheTargetLacks) {
  const std::string text =
      "a\xE2\x82\xAC"
      "b";  // "a€b": ISO-8859-1 has no euro sign
  Result r = convert("ISO-8859-1", "UTF-8", text);
  EXPECT_EQ(r.error, EILSEQ);
  EXPECT_EQ(r.out, "a");
  r = convert("ISO-8859-1//IGNORE", "UTF-8", text);
  EXPECT_EQ(r.status, 1u);  // one irreversible conversion
  EXPECT_EQ(r.out, "ab");
  r = convert("ISO-8859-1//TRANSLIT", "UTF-8", text);
  EXPECT_EQ(r.status, 1u);
  EXPECT_EQ(r.out, "a?b");
  // windows-1252 has it.
  EXPECT_EQ(convert("CP1252", "UTF-8", text).out,
            "a\x80"
            "b");
}

}  // namespace
