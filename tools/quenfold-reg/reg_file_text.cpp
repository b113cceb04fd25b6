// quenfold-reg's .reg files: the text and the names, shared by the parser
// and the writer (UTF-8 and UTF-16, key paths and their limits, printable
// names).
#include "tools/quenfold-reg/reg_file_internal.h"

namespace quenfold::reg {

namespace detail {

// Compares up to the end of the shorter text. An embedded NUL in `a` cannot pass for the end of
// `b`.
bool equalsIgnoringCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  // Both must end together, or a mere prefix such as "HKC" would match "HKCU".
  return i == a.size() && !b[i];
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Low byte first: U+20AC becomes AC 20. No byte-order mark is added.
std::string utf16le(const std::u16string& text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

bool fromUtf16le(const std::string& bytes, std::size_t start, std::u16string& out) {
  // `start` must not lie past the end, since the unsigned subtraction would wrap. An odd count
  // leaves `out` untouched.
  if ((bytes.size() - start) % 2) return false;
  for (std::size_t i = start; i < bytes.size(); i += 2)
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                        static_cast<unsigned char>(bytes[i + 1]) << 8));
  return true;
}

// A name that no line of a .reg file can carry: the format has no escape
// for these, in key lines or in quoted names.
std::string nameCharProblem(const std::string& name, const char* what) {
  if (name.find('\0') != std::string::npos) return std::string(what) + " holds a NUL character";
  if (name.find_first_of("\r\n") != std::string::npos)
    return std::string(what) + " holds a line end";
  return {};
}

// An escaped byte counts as one unit, a character above U+FFFF as two.
std::size_t utf16Length(const std::string& name) { return bytesToUtf16(name).size(); }

}  // namespace detail

using namespace detail;
using platform::RegistryRoot;

namespace {

// The unit that the three bytes at s[i] stand for where they are a
// surrogate written as UTF-8 would write it (as utf16ToBytes() keeps an
// unpaired one: D800 to DBFF, or DC00 to DC7F), else 0.
char16_t encodedSurrogate(const unsigned char* s, std::size_t i, std::size_t n) {
  if (i + 3 > n || s[i] != 0xED || s[i + 1] < 0xA0 || (s[i + 2] & 0xC0) != 0x80) return 0;
  const char16_t unit = static_cast<char16_t>(0xD000 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F));
  return unit <= 0xDC7F ? unit : 0;
}

}  // namespace

std::u16string bytesToUtf16(const std::string& bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // Whether the bytes at i become a unit of DC00 to DFFF (a byte that is
  // no UTF-8, or an encoded low surrogate), which would pair with a high
  // surrogate before it.
  auto lowNext = [&](std::size_t i) {
    if (i >= n) return false;
    if (char16_t unit = encodedSurrogate(s, i, n)) return unit >= 0xDC00;
    std::u16string one = bytesToUtf16(bytes.substr(i, 4));
    return one[0] >= 0xDC00 && one[0] <= 0xDFFF;
  };
  for (std::size_t i = 0; i < n;) {
    unsigned c = s[i];
    // An unpaired surrogate, as a file held it; a high one only where what
    // follows does not make it a pair.
    if (char16_t unit = encodedSurrogate(s, i, n)) {
      if (unit >= 0xDC00 || !lowNext(i + 3)) {
        out.push_back(unit);
        i += 3;
        continue;
      }
    }
    std::size_t len = c < 0x80                 ? 1
                      : c >= 0xC2 && c <= 0xDF ? 2
                      : c >= 0xE0 && c <= 0xEF ? 3
                      : c >= 0xF0 && c <= 0xF4 ? 4
                                               : 0;
    char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    bool valid = len > 0 && i + len <= n;
    for (std::size_t k = 1; valid && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) valid = false;
      cp = cp << 6 | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if (valid && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                  (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
      valid = false;
    if (!valid) {
      out.push_back(static_cast<char16_t>(0xDC00 + c));
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string utf16ToBytes(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  auto put = [&out](char32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | cp >> 18));
      out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      put(0x10000 + ((char32_t{c} - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      out.push_back(static_cast<char>(c - 0xDC00));  // a byte that was not UTF-8
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // An unpaired surrogate stays the unit it is, in UTF-8's form.
      put(c);
    } else {
      put(c);
    }
  }
  return out;
}

// On failure neither `root` nor `path` is changed.
bool parseKeyName(const std::string& name, RegistryRoot& root, std::string& path) {
  std::size_t slash = name.find('\\');
  std::string hive = name.substr(0, slash);
  if (equalsIgnoringCase(hive, "HKCU") || equalsIgnoringCase(hive, "HKEY_CURRENT_USER"))
    root = RegistryRoot::CurrentUser;
  else if (equalsIgnoringCase(hive, "HKLM") || equalsIgnoringCase(hive, "HKEY_LOCAL_MACHINE"))
    root = RegistryRoot::LocalMachine;
  else
    return false;
  // "HKCU" and "HKCU\" both give an empty path, the hive itself. "HKCU\\A" keeps its leading
  // backslash, which keyPathProblem() then reports as an empty level.
  path = slash == std::string::npos ? std::string() : name.substr(slash + 1);
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return true;
}

std::string keyPathProblem(const std::string& path, bool checkLimits) {
  // The hive itself is no fault; the loop would take the empty path for an empty level.
  if (path.empty()) return {};
  std::size_t levels = 0;
  // The bound includes the end of the path, so that a trailing backslash gets one more round and
  // counts as an empty level. "A\B" starts at 0 and 2, then stops at 4 with two levels.
  for (std::size_t start = 0; start <= path.size(); ++levels) {
    std::size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    // After a hive name a leading backslash is the second of two as well.
    if (end == start) return "the key name has an empty level: two backslashes in a row";
    if (checkLimits) {
      std::size_t length = utf16Length(path.substr(start, end - start));
      if (length > kMaxKeyNameLength)
        return "level " + std::to_string(levels + 1) + " of the key name has " +
               std::to_string(length) + " characters; a key name has at most " +
               std::to_string(kMaxKeyNameLength);
    }
    start = end + 1;
  }
  // Checked after the loop, so an empty or overlong level is reported before the depth.
  if (checkLimits && levels > kMaxKeyDepth)
    return "the key name has " + std::to_string(levels) + " levels; a key is at most " +
           std::to_string(kMaxKeyDepth) + " levels deep";
  return {};
}

// An empty name passes; the parser leaves the name empty for an "@" line.
std::string valueNameProblem(const std::string& name) {
  std::size_t length = utf16Length(name);
  if (length <= kMaxValueNameLength) return {};
  return "the value name has " + std::to_string(length) + " characters; a value name has at most " +
         std::to_string(kMaxValueNameLength);
}

// Takes a single level, not a path. The character check comes first, so its message wins when both
// faults apply.
std::string unexportableKeyName(const std::string& level) {
  std::string problem = nameCharProblem(level, "the key name");
  if (problem.empty() && utf16Length(level) > kMaxKeyNameLength)
    problem = "the key name is longer than " + std::to_string(kMaxKeyNameLength) + " characters";
  return problem;
}

std::string unexportableValueName(const std::string& name) {
  std::string problem = nameCharProblem(name, "the value name");
  return problem.empty() ? valueNameProblem(name) : problem;
}

// A backslash is copied unchanged, so the result is for reading only and cannot be turned back
// into the name.
std::string printableName(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\0')
      out += "\\0";
    else
      out += c;
  }
  return out;
}

// Returns the long form, which parseKeyName() reads back. The string is a literal, so the caller
// must not free it.
const char* rootName(RegistryRoot root) {
  return root == RegistryRoot::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

}  // namespace quenfold::reg
