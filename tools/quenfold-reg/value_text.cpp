// Values as text: the names of types, data as query and compare print it,
// and the data that add's /t and /d describe.
#include "tools/quenfold-reg/value_text.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "tools/quenfold-reg/arguments.h"
#include "tools/quenfold-reg/keys.h"
#include "tools/quenfold-reg/reg_file.h"

namespace quenfold::reg_tool {

namespace {

const char* typeName(std::uint32_t type) {
  switch (type) {
    case 0:
      return "REG_NONE";
    case 1:
      return "REG_SZ";
    case 2:
      return "REG_EXPAND_SZ";
    case 3:
      return "REG_BINARY";
    case 4:
      return "REG_DWORD";
    case 5:
      return "REG_DWORD_BIG_ENDIAN";
    case 6:
      return "REG_LINK";
    case 7:
      return "REG_MULTI_SZ";
    case 8:
      return "REG_RESOURCE_LIST";
    case 9:
      return "REG_FULL_RESOURCE_DESCRIPTOR";
    case 10:
      return "REG_RESOURCE_REQUIREMENTS_LIST";
    case 11:
      return "REG_QWORD";
    default:
      return nullptr;
  }
}

std::string hexBytes(const std::string& data) {
  std::string out;
  char b[3];
  for (unsigned char c : data) {
    std::snprintf(b, sizeof b, "%02X", c);
    out += b;
  }
  return out;
}

std::uint64_t littleEndian(const std::string& data) {
  std::uint64_t v = 0;
  for (std::size_t i = data.size(); i-- > 0;) v = v << 8 | static_cast<unsigned char>(data[i]);
  return v;
}

std::string hexNumber(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%" PRIx64, v);
  return b;
}

// An unsigned number in decimal or 0x hexadecimal, at most `max`; with
// `negative`, also a decimal one with a minus sign, taken modulo 2^64 as
// reg.exe takes it for REG_QWORD (-1 is 0xffffffffffffffff).
std::optional<std::uint64_t> parseNumber(std::string text, std::uint64_t max, bool negative) {
  bool minus = false;
  if (negative && !text.empty() && text[0] == '-') {
    minus = true;
    text.erase(0, 1);
  }
  // A negative number is decimal, as reg.exe takes it: -0x1 is refused.
  const bool hexDigits = text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (minus && hexDigits) return std::nullopt;
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (hex && !std::isxdigit(static_cast<unsigned char>(text[2]))) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
  if (errno || *end || v > max) return std::nullopt;
  return minus ? std::uint64_t{0} - v : v;
}

std::string utf16z(const std::string& text) {
  std::string out;
  for (char16_t c : reg::bytesToUtf16(text)) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out + std::string(2, '\0');
}

}  // namespace

std::string displayData(std::uint32_t type, const std::string& data) {
  switch (type) {
    case 1:
    case 2:
      return data.substr(0, data.find('\0'));
    case 7: {
      std::string out;
      std::size_t pos = 0;
      while (pos < data.size() && data[pos] != '\0') {
        std::size_t end = data.find('\0', pos);
        if (end == std::string::npos) end = data.size();
        if (!out.empty()) out += "\\0";
        out += data.substr(pos, end - pos);
        pos = end + 1;
      }
      return out;
    }
    case 4:
      if (data.size() == 4) return hexNumber(littleEndian(data));
      break;
    case 11:
      if (data.size() == 8) return hexNumber(littleEndian(data));
      break;
  }
  return hexBytes(data);
}

std::string displayName(const std::string& name) { return name.empty() ? "(Default)" : name; }

std::string typeText(std::uint32_t type) {
  const char* name = typeName(type);
  return name ? name : "REG_TYPE_" + hexNumber(type);
}

// A line of query's listing: name, type and data, each after four spaces.
void printValue(const RegistryHive::Value& v) {
  std::cout << "    " << displayName(v.name) << "    " << typeText(v.type) << "    "
            << displayData(v.type, v.data) << "\n";
}

// The bytes of `d` as a value of type `typeArg`. `d` is null without /d.
std::string encodeData(const std::string& typeArg, const std::string* d, const std::string& sep,
                       std::uint32_t& type) {
  std::string t;
  for (char c : typeArg)
    t.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  const std::string text = d ? *d : std::string();
  std::string data;
  if (t == "REG_SZ" || t == "REG_EXPAND_SZ") {
    type = t == "REG_SZ" ? 1 : 2;
    return text + '\0';
  }
  if (t == "REG_NONE") {
    // reg.exe stores the data of REG_NONE as a string, in UTF-16.
    type = 0;
    return utf16z(text);
  }
  if (t == "REG_MULTI_SZ") {
    type = 7;
    // Strings between separators; only the last may be empty, so that a
    // closing separator ("a\0") is taken and an empty string is not. The
    // separator alone is one empty string, as reg.exe takes it.
    if (text == sep) return std::string(2, '\0');
    for (std::size_t pos = 0; !text.empty();) {
      std::size_t end = text.find(sep, pos);
      std::string item = text.substr(pos, end == std::string::npos ? end : end - pos);
      if (end == std::string::npos) {
        if (!item.empty()) data += item + '\0';
        break;
      }
      if (item.empty())
        fail("ERROR: Invalid data \"" + text +
             "\" for REG_MULTI_SZ: an empty string before a separator.");
      data += item + '\0';
      pos = end + sep.size();
    }
    return data + '\0';
  }
  if (t == "REG_DWORD" || t == "REG_DWORD_LITTLE_ENDIAN" || t == "REG_QWORD") {
    const bool wide = t == "REG_QWORD";
    type = wide ? 11 : 4;
    // REG_QWORD without /d is 0, as reg.exe stores it.
    if (!d && !wide) syntax("add", t + " needs /d DATA");
    auto n =
        d ? parseNumber(*d, wide ? UINT64_MAX : UINT32_MAX, wide) : std::optional<std::uint64_t>(0);
    if (!n)
      fail("ERROR: Invalid data \"" + text + "\" for " + t + ": expected " +
           (wide ? "a 64-bit number, decimal (also negative, then decimal only)"
                 : "an unsigned 32-bit number, decimal") +
           " or 0x hexadecimal.");
    for (int b = 0; b < (wide ? 8 : 4); ++b)
      data.push_back(static_cast<char>(*n >> (8 * b) & 0xFF));
    return data;
  }
  if (t == "REG_BINARY") {
    type = 3;
    if (text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      fail("ERROR: Invalid data \"" + text + "\" for REG_BINARY: expected hexadecimal digits.");
    // An odd count is read with a leading zero: "ABC" is 0a bc.
    const std::string digits = text.size() % 2 ? "0" + text : text;
    for (std::size_t i = 0; i < digits.size(); i += 2)
      data.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return data;
  }
  fail("ERROR: Invalid type \"" + typeArg +
       "\": use REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_DWORD_LITTLE_ENDIAN,"
       " REG_QWORD, REG_BINARY or REG_NONE.");
}

}  // namespace quenfold::reg_tool
