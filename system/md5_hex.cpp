// MD5 digests as hexadecimal text.
#include <quenfold/files.h>

namespace {

std::string hexOf(const std::string& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (const char c : digest) {
    // Where char is signed, byte 0xa5 would be negative and index before kDigits; as unsigned it
    // gives 10 and 5, "a5".
    const auto byte = static_cast<unsigned char>(c);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

}  // namespace

// Null or zero-length data gives an empty digest, hence an empty text.
std::string calc_md5_hex(const void* data, std::uint32_t length) {
  return hexOf(calc_md5(data, length));
}

std::string calc_md5_hex(const std::string& fileName) { return hexOf(calc_md5(fileName)); }
