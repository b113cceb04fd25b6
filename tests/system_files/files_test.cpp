#include <quenfold/encoding.h>
#include <quenfold/files.h>

#include <gtest/gtest.h>

#include <cstdio>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "platform/file.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// Lets expected digests be written as hex and compared with the raw 16 bytes of calc_md5. Digits
// are taken in pairs, and a trailing odd one is dropped.
std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// A folder of its own under the working folder for every test.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::current_path() / (std::string("files_") + info->name());
    // A run that was broken off never reached TearDown, so its leftovers are cleared here too.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a file that cannot be removed does not
    // fail a finished test.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // The name of `file` in the folder, as the ANSI text the library takes.
  std::string name(const std::string& file) const {
    // u8string() gives std::string in C++17 and std::u8string in C++20; copying through iterators
    // suits both.
    const auto text = (dir_ / fs::u8path(file)).u8string();
    return Encoding::Utf8ToAnsi(std::string(text.begin(), text.end()));
  }
  // The stream closes on return, so the file is complete by the time the caller uses the returned
  // name.
  std::string write(const std::string& file, const std::string& bytes) const {
    std::ofstream out(dir_ / fs::u8path(file), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good());
    return name(file);
  }

  fs::path dir_;
};

// Bytes that no text mode would leave alone, over more than one 1 MiB piece.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  // The second term shifts the pattern every 256 bytes: index 0 gives 0 and index 256 gives 1. A
  // piece read from an offset wrong by 256 would therefore show.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + (i >> 8)) & 0xFF);
  return bytes;
}
// Three full MiB and 7 bytes more, so the last piece is a short one.
const std::size_t kPatternedSize = 3 * 1024 * 1024 + 7;
const char kPatternedMd5[] = "3a5187a89b185403f05458c3a0f97f5c";

// ----------------------------------------------------------------- readFile

TEST_F(FilesTest, MissingFileOrFolderLeavesTheVector) {
  const std::vector<char> before = {'k', 'e', 'e', 'p'};
  // On POSIX a folder can be opened for reading, so a successful opening alone does not prove that
  // there is a file to read.
  for (const std::string& missing : {name("missing.bin"), dir_.string()}) {
    std::vector<char> data = before;
    EXPECT_FALSE(readFile(missing, data)) << missing;
    EXPECT_EQ(data, before);
  }
}

TEST_F(FilesTest, OnlyRegularFilesAreReadAndNothingWaits) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs and device files are POSIX's";
#else
  // A FIFO without a writer would block the opening; a device is no file
  // to read whole.
  const std::string fifo = name("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& file : {fifo, std::string("/dev/null")}) {
    SCOPED_TRACE(file);
    // The calls run on another thread so that this one can time them; a direct call that blocked
    // would hang the test program.
    auto reading = std::async(std::launch::async, [&] {
      std::vector<char> data = {'k'};
      const bool read = readFile(file, data);
      return std::make_tuple(read, data, calc_md5(file));
    });
    // The destructor of a future from std::async waits for its thread, so the test cannot simply
    // fail and leave while the thread is blocked.
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Writers that come and go let each blocked opening of the FIFO
      // return, so the test can end.
      while (reading.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        // With O_NONBLOCK the opening fails at once when no reader is waiting, instead of blocking
        // this thread as well.
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) close(writer);
      }
      FAIL() << "blocked";
    }
    const auto [read, data, digest] = reading.get();
    EXPECT_FALSE(read);
    EXPECT_EQ(data, std::vector<char>{'k'});
    EXPECT_EQ(digest, "");
  }
#endif
}

// An empty file counts as read, yet the vector is not cleared: a caller that reuses one finds the
// old four bytes in spite of the true.
TEST_F(FilesTest, EmptyFileLeavesTheVector) {
  const std::string empty = write("empty.bin", "");
  std::vector<char> data = {'k', 'e', 'e', 'p'};
  EXPECT_TRUE(readFile(empty, data));
  EXPECT_EQ(data, (std::vector<char>{'k', 'e', 'e', 'p'}));
}

TEST_F(FilesTest, VectorHoldsExactlyTheFile) {
  // The length is given because the text holds a NUL, which would otherwise end it after "a". The
  // carriage return would betray a translation of line ends.
  const std::string small = write("small.bin", std::string("a\0\r", 3));
  const std::string content = patterned(kPatternedSize);
  const std::string large = write("large.bin", content);
  struct Case {
    std::string file;
    std::string expected;
    std::size_t sizeBefore;
  };
  // The sizes before the call cover a vector that must grow from nothing, one that must grow from
  // a few elements, and one that must shrink to the file.
  const Case cases[] = {
      {small, std::string("a\0\r", 3), 0},
      {small, std::string("a\0\r", 3), 10},  // 3 bytes into 10 elements
      {large, content, 0},
      {large, content, 5},
      {large, content, kPatternedSize + 1000},
  };
  for (const Case& c : cases) {
    std::vector<char> data(c.sizeBefore, 'x');
    ASSERT_TRUE(readFile(c.file, data));
    EXPECT_EQ(std::string(data.begin(), data.end()), c.expected) << c.file << " " << c.sizeBefore;
  }
  // A vector that holds the capacity already is reused.
  std::vector<char> data;
  // Equal data() pointers before and after show that the reading neither reallocated nor swapped
  // in another buffer.
  data.reserve(kPatternedSize);
  const char* storage = data.data();
  ASSERT_TRUE(readFile(large, data));
  EXPECT_EQ(data.data(), storage);
  EXPECT_EQ(data.size(), kPatternedSize);
}

TEST_F(FilesTest, FileShorterThanItsToldLengthLeavesNoStaleTail) {
#ifdef _WIN32
  GTEST_SKIP() << "Win32 has no file whose told length exceeds its contents";
#else
  // sysfs tells 4096 bytes for a text of a few.
  const std::string file = "/sys/devices/system/cpu/online";
  std::ifstream in(file, std::ios::binary);
  if (!in) GTEST_SKIP() << "no " << file;
  const std::string expected((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  // 5000 elements are more than the told 4096, so the vector has to shrink past the told length to
  // what was really read. For a text of 4 bytes it must end with 4 elements, not 4096.
  std::vector<char> data(5000, 'x');
  ASSERT_TRUE(readFile(file, data));
  EXPECT_EQ(std::string(data.begin(), data.end()), expected);
  // The digest must cover the bytes read, not the told length.
  EXPECT_EQ(calc_md5(file), calc_md5(expected.data(), static_cast<std::uint32_t>(expected.size())));
#endif
}

TEST_F(FilesTest, NonAsciiNameIsAnsi) {
  // U+00A7 exists in every ANSI code page the tests run with.
  const std::string file = write("\xC2\xA7 name.bin", "abc");
  std::vector<char> data;
  ASSERT_TRUE(readFile(file, data));
  EXPECT_EQ(std::string(data.begin(), data.end()), "abc");
}

// A std::filesystem::path names the file it holds on both platforms, a name
// beyond ASCII included; its text is converted to the ANSI page, not taken
// as ANSI bytes.
TEST_F(FilesTest, PathNamesTheFileItHolds) {
  write("\xC2\xA7 path.bin", "abc");
  const fs::path path = dir_ / fs::u8path("\xC2\xA7 path.bin");
  std::vector<char> data;
  ASSERT_TRUE(readFile(path, data));
  EXPECT_EQ(std::string(data.begin(), data.end()), "abc");
  EXPECT_EQ(calc_md5_hex(path), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(calc_md5(path), calc_md5(name("\xC2\xA7 path.bin")));
  EXPECT_EQ(quenfold::ansiFileName(path), name("\xC2\xA7 path.bin"));
  EXPECT_FALSE(readFile(dir_ / "missing", data));
  EXPECT_EQ(calc_md5_hex(dir_ / "missing"), "");
}

// A name with a zero character in it names no file, not the one its part
// before the zero names: through every overload, with an ASCII and with a
// converted part before it.
TEST_F(FilesTest, NameWithZeroCharacterNamesNoFile) {
  for (const std::string& file : {write("abc.txt", "abc"), write("\xC2\xA7.txt", "abc")}) {
    const std::string named = file + std::string("\0.bak", 5);
    const std::vector<char> before = {'k'};
    std::vector<char> data = before;
    EXPECT_FALSE(readFile(named, data)) << file;
    EXPECT_FALSE(readFile(std::string_view(named), data)) << file;
    EXPECT_EQ(data, before);
    EXPECT_EQ(calc_md5(named), "") << file;
    EXPECT_EQ(calc_md5(std::string_view(named)), "") << file;
    EXPECT_EQ(calc_md5_hex(std::string_view(named)), "") << file;
    EXPECT_EQ(calc_md5_hex(file), "900150983cd24fb0d6963f7d28e17f72");
  }
  std::vector<char> data;
  const fs::path path = dir_ / std::string("abc.txt\0.bak", 12);
  EXPECT_FALSE(readFile(path, data));
  EXPECT_EQ(calc_md5_hex(path), "");
}

// Read whole where the address space can hold it; in a 32-bit process it
// cannot, so readFile refuses before allocating, while the digest, which
// reads in pieces, is still made.
TEST_F(FilesTest, FileBeyondTwoGiB) {
  // Sparse: only the tail occupies the disk.
  const std::uint64_t size = (std::uint64_t{1} << 31) + 4096;
  // 2^31 + 4096 is above the largest signed 32-bit value, so a length kept in such a type would
  // turn negative.
  const fs::path path = dir_ / "huge.bin";
  { std::ofstream out(path, std::ios::binary); }
  std::error_code error;
  // Four bytes short of the full size, which the "tail" appended below makes up.
  fs::resize_file(path, size - 4, error);
  if (error) GTEST_SKIP() << "cannot make a sparse file: " << error.message();
  {
    // Opening with both in and out keeps the contents; out alone would truncate the file to
    // nothing.
    std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(0, std::ios::end);
    out.write("tail", 4);
    ASSERT_TRUE(out.good());
  }
  ASSERT_EQ(fs::file_size(path), size);
  if (sizeof(void*) == 4) {
    std::vector<char> data{'k', 'e', 'p', 't'};
    EXPECT_FALSE(readFile(path.string(), data));
    EXPECT_EQ(std::string(data.begin(), data.end()), "kept");
    EXPECT_EQ(calc_md5(path.string()), fromHex("fbcc9642cae38efabcc50c54b78670ce"));
    return;
  }
  std::vector<char> data;
  // Running out of memory says something about the machine, not about readFile, so the test is
  // skipped.
  try {
    ASSERT_TRUE(readFile(path.string(), data));
  } catch (const std::bad_alloc&) {
    GTEST_SKIP() << "not enough memory for 2 GiB";
  }
  ASSERT_EQ(data.size(), size);
  EXPECT_EQ(std::string(data.end() - 4, data.end()), "tail");
  // The hole in the middle of a sparse file reads as zeros.
  EXPECT_EQ(data[size / 2], '\0');
}

TEST_F(FilesTest, PositionsBeyondFourGiB) {
  // 5 GiB + 4 cut to 32 bits would be 1 GiB + 4, so a position that loses its upper half gives a
  // plainly different number.
  const std::int64_t size = (std::int64_t{5} << 30) + 4;
  const fs::path path = dir_ / "sparse.bin";
  { std::ofstream out(path, std::ios::binary); }
  std::error_code error;
  fs::resize_file(path, static_cast<std::uintmax_t>(size), error);
  if (error) GTEST_SKIP() << "cannot make a sparse file: " << error.message();
  std::FILE* file = quenfold::platform::openFileForReading(path.string());
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(quenfold::platform::seekFile(file, 0, SEEK_END));
  EXPECT_EQ(quenfold::platform::tellFile(file), size);
  // A seek from the start takes the large offset as an argument, while the seek to the end above
  // only has to report one.
  EXPECT_TRUE(quenfold::platform::seekFile(file, size - 2, SEEK_SET));
  EXPECT_EQ(quenfold::platform::tellFile(file), size - 2);
  std::fclose(file);
}

// ------------------------------------------------------ replaceFileWhole

// A caller that names files as the system does (a tool's command line) gets
// exactly that name, and the reason of a failure.
TEST_F(FilesTest, ReplacementTakesTheSystemsNameAndTellsWhyItFailed) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX names are the system's UTF-8 and failures errno";
#else
  using quenfold::platform::FileReplacement;
  using quenfold::platform::replaceFileWhole;
  const std::string utf8 = dir_.string() + "/\xC2\xA7 new.bin";
  // Starts as neither 0 nor an expected code, so the 0 checked after the success must have been
  // written by the call.
  int error = -1;
  FileReplacement how;
  how.systemName = true;
  how.error = &error;
  ASSERT_TRUE(replaceFileWhole(utf8, "abc", how));
  EXPECT_EQ(error, 0);
  // Opening the same UTF-8 bytes directly proves that the name was not converted to ANSI on its
  // way.
  std::ifstream in(utf8, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abc");

  const struct {
    std::string name;
    int error;
  } failures[] = {
      {dir_.string(), EISDIR},
      {dir_.string() + "/missing/file.bin", ENOENT},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    // Cleared so that the code of the previous failure cannot pass for this one's.
    error = 0;
    EXPECT_FALSE(replaceFileWhole(f.name, "abc", how));
    EXPECT_EQ(error, f.error);
  }
  // Only the file of the successful call may be here; a temporary file that a failed replacement
  // left in this folder would raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
#endif
}

// ----------------------------------------------------------------- calc_md5

TEST(CalcMd5, Rfc1321Suite) {
  struct Case {
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // A digest with a zero byte: the length, not a NUL, ends it.
      {"zero byte 45", "a48098c505814f00b274125de1e4469f"},
  };
  for (const Case& c : cases) {
    // calc_md5 gives raw bytes, hence 16 and not the 32 characters of the hex form.
    const std::string digest = calc_md5(c.input.data(), static_cast<std::uint32_t>(c.input.size()));
    EXPECT_EQ(digest.size(), 16u) << c.input;
    EXPECT_EQ(digest, fromHex(c.hex)) << c.input;
  }
}

// MD5 itself defines a digest for empty input, but here a length of 0 gives "". So does a null
// pointer with a length, which must not be read from.
TEST(CalcMd5, NoDigestOfNothing) {
  EXPECT_EQ(calc_md5("abc", 0), "");
  EXPECT_EQ(calc_md5(nullptr, 0), "");
  EXPECT_EQ(calc_md5(nullptr, 5), "");
}

TEST_F(FilesTest, FileDigestEqualsTheBufferDigest) {
  const std::string content = patterned(kPatternedSize);
  const std::string file = write("patterned.bin", content);
  // Buffer and file are each compared with a fixed digest, so an error common to both ways cannot
  // hide.
  EXPECT_EQ(calc_md5(content.data(), static_cast<std::uint32_t>(content.size())),
            fromHex(kPatternedMd5));
  EXPECT_EQ(calc_md5(file), fromHex(kPatternedMd5));
  EXPECT_EQ(calc_md5(write("abc.txt", "abc")), fromHex("900150983cd24fb0d6963f7d28e17f72"));
  // An empty file and a missing one both give "", so the digest does not tell them apart.
  EXPECT_EQ(calc_md5(write("empty.bin", "")), "");
  EXPECT_EQ(calc_md5(name("missing.bin")), "");
}

TEST_F(FilesTest, HexDigestsAndFileNamesAsViews) {
  EXPECT_EQ(calc_md5_hex("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
  // The eighth byte of this digest is zero and must appear as "00" in the text.
  EXPECT_EQ(calc_md5_hex("zero byte 45", 12), "a48098c505814f00b274125de1e4469f");
  EXPECT_EQ(calc_md5_hex("abc", 0), "");
  const std::string file = write("abc.txt", "abc");
  EXPECT_EQ(calc_md5_hex(file), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(calc_md5_hex(name("missing.bin")), "");

  // A view need not end where its text does: only its characters name the file.
  const std::string padded = file + "-not-part-of-the-name";
  // No NUL follows the view's last character. Code that took data() for a C string would look for
  // the longer name and find no file.
  const std::string_view view(padded.data(), file.size());
  std::vector<char> data;
  EXPECT_TRUE(readFile(view, data));
  EXPECT_EQ(std::string(data.begin(), data.end()), "abc");
  EXPECT_EQ(calc_md5_hex(view), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(calc_md5(view), calc_md5(file));
  // A lone char pointer must be taken as a file name, not as a buffer to digest.
  EXPECT_EQ(calc_md5(file.c_str()), calc_md5(file));
}

}  // namespace
