// .reg files: reading them into operations on the store, and writing an
// export (reg_file.h has the rules).
#include "tools/quenfold-reg/reg_file.h"

#include <cstdio>

namespace quenfold::reg {

namespace {

using platform::RegistryRoot;

// These three types have notations of their own in a .reg file ("text", dword: and hex:); a value
// of any other type is written as hex(type):.
constexpr std::uint32_t kString = platform::kRegistryString;
constexpr std::uint32_t kNumber32 = platform::kRegistryNumber32;
constexpr std::uint32_t kBinary = platform::kRegistryBinary;

// Folds A to Z alone, whatever the locale, so the bytes of UTF-8 characters pass through
// unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Both strings must end at the same index, so neither "HKC" nor "HKCUX" equals "HKCU".
bool equalsIgnoringCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return i == a.size() && !b[i];
}

// Returns the digit's value from 0 to 15, or -1, which callers test for to find where the digits
// end or that a byte is malformed.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Widens char by char without decoding, so it suits ASCII text only; names and data go through
// bytesToUtf16 instead.
std::u16string ascii(const char* s) {
  return std::u16string(s, s + std::char_traits<char>::length(s));
}

// The counterpart of readQuoted: a backslash goes before each backslash and quote, so a"b becomes
// "a\"b". Line ends and NULs are not escaped here, so the caller has to rule them out first.
std::u16string quoted(const std::string& bytes) {
  std::u16string out = u"\"";
  for (char16_t c : bytesToUtf16(bytes)) {
    if (c == u'\\' || c == u'"') out.push_back(u'\\');
    out.push_back(c);
  }
  out.push_back(u'"');
  return out;
}

// A string value that reads back the same from "text" form: its bytes, one
// closing NUL and no other, and no line break that would split the line.
bool fitsQuotedForm(const std::string& data) {
  if (data.empty() || data.back() != '\0') return false;
  // The first NUL, CR or LF must be the closing NUL itself: "ab\0" finds index 2 of 3 bytes and
  // fits, while "a\nb\0" finds index 1 of 4 and does not. The explicit length 3 keeps the NUL in
  // the search set, which would otherwise be empty.
  return data.find_first_of(std::string("\0\r\n", 3)) == data.size() - 1;
}

// Writes the low byte of each unit first, so U+0041 becomes 41 00; fromUtf16le undoes it.
std::string utf16le(const std::u16string& text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// Appends to `out` the units found from `start` on. An odd number of bytes is refused before
// anything is appended; `start` must not lie past the end, or the subtraction would wrap around.
bool fromUtf16le(const std::string& bytes, std::size_t start, std::u16string& out) {
  if ((bytes.size() - start) % 2) return false;
  for (std::size_t i = start; i < bytes.size(); i += 2)
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                        static_cast<unsigned char>(bytes[i + 1]) << 8));
  return true;
}

std::string trimLeft(const std::string& s) {
  std::size_t i = s.find_first_not_of(" \t");
  return i == std::string::npos ? std::string() : s.substr(i);
}

std::string trimRight(const std::string& s) {
  std::size_t i = s.find_last_not_of(" \t");
  return i == std::string::npos ? std::string() : s.substr(0, i + 1);
}

// Reads a quoted string starting at s[pos] == '"', undoing regedit's two
// escapes, \\ and \". Any other backslash makes the string malformed, as
// regedit takes it. Returns the index after the closing quote, or npos with
// `why` saying what is wrong.
std::size_t readQuoted(const std::string& s, std::size_t pos, std::string& out, std::string& why) {
  for (std::size_t i = pos + 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      if (i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
        // The pre-increment steps onto the escaped character and copies it, so an escaped quote
        // never reaches the test below that ends the string.
        out.push_back(s[++i]);
        continue;
      }
      why = "a backslash in quotes must be followed by \\\\ or \\\" (the only escapes)";
      return std::string::npos;
    }
    if (c == '"') return i + 1;
    out.push_back(c);
  }
  why = "the closing quote is missing";
  return std::string::npos;
}

// Whether s[from...] holds nothing but spaces and a comment.
bool endsCleanly(const std::string& s, std::size_t from) {
  std::size_t i = s.find_first_not_of(" \t", from);
  return i == std::string::npos || s[i] == ';';
}

// For whole lines '#' begins a comment as well as ';', whereas endsCleanly accepts only ';' after
// something else on the line.
bool isCommentOrBlank(const std::string& line) {
  std::string t = trimLeft(line);
  return t.empty() || t[0] == ';' || t[0] == '#';
}

// A name that no line of a .reg file can carry: the format has no escape
// for these, in key lines or in quoted names.
std::string nameCharProblem(const std::string& name, const char* what) {
  if (name.find('\0') != std::string::npos) return std::string(what) + " holds a NUL character";
  if (name.find_first_of("\r\n") != std::string::npos)
    return std::string(what) + " holds a line end";
  return {};
}

// Name limits are counted in UTF-16 units, not bytes: a character above U+FFFF counts as two, and
// a byte that is not UTF-8 counts as one.
std::size_t utf16Length(const std::string& name) { return bytesToUtf16(name).size(); }

// Reads the lines after the header, as regedit does: each line that cannot
// be understood is recorded in `skipped` and left out.
class Parser {
 public:
  Parser(std::vector<std::string> lines, bool ansiHexText, RegParse& out)
      : lines_(std::move(lines)), ansiHexText_(ansiHexText), out_(out) {}

  void run() {
    for (std::size_t i = 1; i < lines_.size(); ++i) {
      std::string text = trimLeft(lines_[i]);
      if (text.empty() || text[0] == ';' || text[0] == '#') continue;
      if (text[0] == '[') {
        keyLine(i, text);
      } else if (text[0] == '"' || text[0] == '@') {
        valueLine(i, text);
      } else {
        skip(i, "not a [key], \"name\"=value or @=value line");
      }
    }
  }

 private:
  // What became of the latest key line, which decides the fate of the value lines below it: None
  // and Skipped make them skipped lines, Deleted drops them silently, and only Set turns them into
  // operations.
  enum class KeyState { None, Set, Deleted, Skipped };

  // Indexes count from 0, but the line numbers shown to the user count from 1.
  void skip(std::size_t index, const std::string& why) { out_.skipped.push_back({index + 1, why}); }

  void keyLine(std::size_t i, const std::string& text) {
    // Set before any check, so that every early return below leaves the key's values out too,
    // rather than letting them land in the key before it.
    key_ = KeyState::Skipped;
    // The name runs to the first ']' after which only a comment follows, so
    // that a name may hold brackets.
    std::size_t close = text.find(']');
    // For [HKCU\a]b] ; note the first ']' is followed by "b]" and is passed over; the second has
    // only a comment after it, so the name is HKCU\a]b.
    while (close != std::string::npos && !endsCleanly(text, close + 1))
      close = text.find(']', close + 1);
    if (close == std::string::npos) return skip(i, "a key line must end with ']'");
    std::string name = text.substr(1, close - 1);
    const bool remove = !name.empty() && name[0] == '-';
    if (remove) name.erase(0, 1);
    RegOperation op{remove ? RegOperation::DeleteKey : RegOperation::CreateKey,
                    RegistryRoot::CurrentUser,
                    {},
                    {},
                    0,
                    {}};
    if (!parseKeyName(name, op.root, op.path))
      return skip(i, "unknown key \"" + printableName(name) +
                         "\" (keys begin with HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE)");
    std::string problem = nameCharProblem(op.path, "the key name");
    if (problem.empty()) problem = keyPathProblem(op.path);
    // An empty path is the hive itself. Such a line may be used to set values under it, but with a
    // leading '-' it would ask for the whole hive to go.
    if (problem.empty() && remove && op.path.empty()) problem = "a hive cannot be deleted";
    if (!problem.empty()) return skip(i, problem);
    key_ = remove ? KeyState::Deleted : KeyState::Set;
    // The root and path are kept for the value lines that follow, and must be copied before `op`
    // is moved into the list.
    keyRoot_ = op.root;
    keyPath_ = op.path;
    out_.operations.push_back(std::move(op));
  }

  void valueLine(std::size_t& i, const std::string& text) {
    const std::size_t first = i;
    RegOperation op{RegOperation::SetValue, keyRoot_, keyPath_, {}, 0, {}};
    std::size_t faultLine = first;
    // The value is parsed before the key's state is looked at, because parsing also moves `i` over
    // hex continuation lines. Were they left behind, run() would report each of them as a bad line
    // of its own.
    std::string why = parseValue(i, text, op, faultLine);
    if (key_ == KeyState::None) return skip(first, "a value before any [key] line");
    if (key_ == KeyState::Skipped) return skip(first, "a value of a key line that was left out");
    if (!why.empty()) {
      if (faultLine != first)
        why = "its hex data on line " + std::to_string(faultLine + 1) + ": " + why;
      return skip(first, why);
    }
    if (key_ == KeyState::Set) out_.operations.push_back(std::move(op));
    // Values below a [-key] line are read and ignored, as regedit does.
  }

  // Reads a value line (and the lines its hex data continues over, also
  // when it is malformed) into `op`; what is wrong, or "".
  std::string parseValue(std::size_t& i, const std::string& text, RegOperation& op,
                         std::size_t& faultLine) {
    // For '@' the name starts and ends with that one character, so op.name stays empty, which
    // stands for the default value.
    std::size_t pos = 1;
    std::string why;
    if (text[0] == '"') {
      pos = readQuoted(text, 0, op.name, why);
      if (pos == std::string::npos) return "the value name: " + why;
      std::string problem = nameCharProblem(op.name, "the value name");
      if (problem.empty()) problem = valueNameProblem(op.name);
      if (!problem.empty()) return problem;
    }
    pos = text.find_first_not_of(" \t", pos);
    if (pos == std::string::npos || text[pos] != '=') return "expected '=' after the value name";
    const std::string rest = trimLeft(text.substr(pos + 1));
    std::string lowerRest;
    // The keywords are matched in any case; 12 characters are more than the longest prefix tested,
    // and the data itself is read from `rest`.
    for (char c : rest.substr(0, 12)) lowerRest.push_back(lower(c));

    if (!rest.empty() && rest[0] == '"') {
      std::string data;
      std::size_t end = readQuoted(rest, 0, data, why);
      if (end == std::string::npos) return "the string: " + why;
      if (!endsCleanly(rest, end)) return "unexpected text after the string";
      op.type = kString;
      // The store's form of a string ends in a NUL, which the quoted text does not show;
      // RegWriter::value takes it off again.
      op.data = data + '\0';
      return {};
    }
    // The dash must stand alone but for a comment, so "x"=-1 is not a deletion and ends in the
    // error at the bottom.
    if (!rest.empty() && rest[0] == '-' && endsCleanly(rest, 1)) {
      op.kind = RegOperation::DeleteValue;
      return {};
    }
    if (lowerRest.rfind("dword:", 0) == 0) {
      std::size_t end = 6;
      std::uint32_t n = 0;
      // Reads up to nine digits, one more than allowed, so that the check below can tell a number
      // that is too long from one of exactly eight.
      while (end < rest.size() && hexDigit(rest[end]) >= 0 && end < 6 + 9)
        n = n << 4 | static_cast<std::uint32_t>(hexDigit(rest[end++]));
      if (end == 6 || end > 6 + 8 || !endsCleanly(rest, end))
        return "dword: needs 1 to 8 hexadecimal digits";
      op.type = kNumber32;
      // Stored low byte first whatever the machine's byte order: dword:1f becomes 1F 00 00 00.
      for (int b = 0; b < 4; ++b) op.data.push_back(static_cast<char>(n >> (8 * b) & 0xFF));
      return {};
    }
    if (lowerRest.rfind("hex", 0) == 0) return hexValue(i, rest, op, faultLine);
    return "expected \"string\", dword:, hex:, hex(type): or - as the value";
  }

  // Bytes "xx,xx,..." of one line's piece of hex data, with one trailing
  // comma allowed; appends them to `bytes`.
  static std::string hexBytes(const std::string& piece, std::string& bytes) {
    // No data at all is valid: a plain "hex:" gives a value of zero bytes.
    if (piece.empty()) return {};
    // "1,2f," gives 01 and 2F, then an empty item with no comma after it, which is the allowed
    // trailing comma. "1,,2" fails at its empty middle item. Bytes appended before a fault stay in
    // `bytes`, so the caller must discard them when a reason is returned.
    for (std::size_t pos = 0;;) {
      std::size_t comma = piece.find(',', pos);
      std::string item = trimRight(trimLeft(
          piece.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos)));
      if (item.empty()) {
        if (comma == std::string::npos && pos > 0) return {};  // a trailing comma
        return pos == 0 ? "hex data must not begin with a comma" : "an empty byte between commas";
      }
      if (item.size() > 2 || hexDigit(item[0]) < 0 || (item.size() == 2 && hexDigit(item[1]) < 0))
        return "hex data must be bytes of two hexadecimal digits separated by commas";
      int v = hexDigit(item[0]);
      if (item.size() == 2) v = v * 16 + hexDigit(item[1]);
      bytes.push_back(static_cast<char>(v));
      if (comma == std::string::npos) return {};
      pos = comma + 1;
    }
  }

  std::string hexValue(std::size_t& i, const std::string& rest, RegOperation& op,
                       std::size_t& faultLine) {
    std::size_t colon = rest.find(':');
    if (colon == std::string::npos) return "expected ':' after hex";
    std::string kind = rest.substr(3, colon - 3);
    if (kind.empty()) {
      op.type = kBinary;
    } else {
      // The size includes both brackets, so 3 to 10 characters mean 1 to 8 digits: "(2)" is the
      // shortest form, and eight digits just fill the 32 bits of the type.
      if (kind.size() < 3 || kind.front() != '(' || kind.back() != ')' || kind.size() > 10)
        return "hex(type): needs a hexadecimal type of 1 to 8 digits";
      std::uint32_t type = 0;
      for (std::size_t k = 1; k + 1 < kind.size(); ++k) {
        int d = hexDigit(kind[k]);
        if (d < 0) return "hex(type): needs a hexadecimal type of 1 to 8 digits";
        type = type << 4 | static_cast<std::uint32_t>(d);
      }
      op.type = type;
    }
    // The bytes may continue over several lines, each but the last ending
    // in '\' (a comment may follow it). Blank and comment lines between
    // them are passed over; the data ends with the file if need be. A
    // malformed piece spoils the value, whose lines are still read to the
    // end.
    std::string piece = rest.substr(colon + 1);
    std::string bytes, why;
    for (bool firstLine = true;; firstLine = false) {
      std::size_t comment = piece.find(';');
      // The comment goes first, so that a '\' with a comment behind it is still the last character
      // when the continuation is tested. Hex data holds no quotes, so any ';' begins a comment.
      if (comment != std::string::npos) piece.erase(comment);
      piece = trimRight(trimLeft(piece));
      const bool more = !piece.empty() && piece.back() == '\\';
      if (more) piece = trimRight(piece.substr(0, piece.size() - 1));
      // Only the first fault is kept. Later pieces are no longer decoded, but the loop goes on to
      // find where the value ends.
      if (why.empty()) {
        if (!firstLine && more && piece.empty())
          why = "a line holding only '\\' inside hex data";
        else
          why = hexBytes(piece, bytes);
        if (!why.empty()) faultLine = i;
      }
      if (!more) break;
      do ++i;
      while (i < lines_.size() && isCommentOrBlank(lines_[i]));
      if (i == lines_.size()) {
        // The file ended after a '\'. Stepping back leaves `i` on the last line, as callers expect
        // the index of a line already read.
        --i;
        break;
      }
      piece = lines_[i];
    }
    if (!why.empty()) return why;
    // Text is kept in the store as UTF-8, so hex data of text types is converted, from the ANSI
    // code page in a REGEDIT4 file and from UTF-16LE otherwise: 41,00,00,00 becomes "A" and a NUL.
    // Other types keep their bytes as they are.
    if (platform::isRegistryText(op.type)) {
      if (ansiHexText_) {
        op.data =
            platform::convertRegistryText(platform::Narrow::ansi, platform::Narrow::utf8, bytes);
        return {};
      }
      std::u16string text;
      // An odd count is a fault of the value as a whole, so `faultLine` stays at the first line
      // and no continuation line is blamed.
      if (!fromUtf16le(bytes, 0, text))
        return "string data in hex form must be UTF-16: an even number of bytes";
      op.data = utf16ToBytes(text);
    } else {
      op.data = std::move(bytes);
    }
    return {};
  }

  std::vector<std::string> lines_;
  // True for REGEDIT4 files, whatever the encoding of the file itself.
  const bool ansiHexText_;
  RegParse& out_;
  KeyState key_ = KeyState::None;
  // This and the path below hold the latest accepted key line. After a skipped one they still name
  // an older key, so they mean something only while key_ is Set or Deleted.
  RegistryRoot keyRoot_ = RegistryRoot::CurrentUser;
  std::string keyPath_;
};

}  // namespace

// Decodes UTF-8 without losing anything: a byte that is not part of a valid sequence becomes a
// lone low surrogate, U+DC80 to U+DCFF, which utf16ToBytes turns back into that byte.
std::u16string bytesToUtf16(const std::string& bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    unsigned c = s[i];
    // The lead byte gives the length. C0 and C1 could only begin overlong forms, and F5 and above
    // would pass U+10FFFF, so they get 0, as do stray continuation bytes.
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
      // Only bytes from 0x80 up can get here, as ASCII is always valid; 0xFF becomes U+DCFF. Just
      // one byte is consumed, so a valid sequence right behind it is still recognised.
      out.push_back(static_cast<char16_t>(0xDC00 + c));
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // Splits the code point into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits 0x3D
      // give D83D and whose low ten bits 0x200 give DE00.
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
    // Pairs are tested first, since a low surrogate from DC80 to DCFF may be the second half of a
    // real pair and must not then be taken for a raw byte.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      put(0x10000 + ((char32_t{c} - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      out.push_back(static_cast<char>(c - 0xDC00));  // a byte that was not UTF-8
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // Any other unpaired surrogate has no UTF-8 form and becomes the replacement character, so
      // it does not survive a round trip.
      put(0xFFFD);
    } else {
      put(c);
    }
  }
  return out;
}

RegWriter::RegWriter() {
  line(u"Windows Registry Editor Version 5.00");
  line(u"");
}

void RegWriter::line(const std::u16string& text) {
  text_ += text;
  text_ += u"\r\n";
}

void RegWriter::key(const std::string& fullName) {
  line(u"[" + bytesToUtf16(fullName) + u"]");
  // Each key's block ends with an empty line; value() writes before it.
  text_ += u"\r\n";
}

// Call it after key(): the text must end in the empty line that key() or an earlier value() left,
// as its two characters are cut off here and put back at the end.
void RegWriter::value(const ExportValue& v) {
  // Values belong before the empty line that closes the current key.
  text_.resize(text_.size() - 2);
  std::u16string out = v.name.empty() ? u"@=" : quoted(v.name) + u"=";
  if (v.type == kString && v.data.empty()) {
    // An empty string without its NUL, as regedit writes it.
    out += u"\"\"";
  } else if (v.type == kString && fitsQuotedForm(v.data)) {
    // Drops the closing NUL, which parseValue adds again on reading.
    out += quoted(v.data.substr(0, v.data.size() - 1));
  } else if (v.type == kNumber32 && v.data.size() == 4) {
    // The bytes are stored low first, so 1F 00 00 00 is written as dword:0000001f. A number of any
    // size but four bytes takes the hex form below, which keeps its exact bytes.
    const auto* b = reinterpret_cast<const unsigned char*>(v.data.data());
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x",
                  static_cast<unsigned>(b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24));
    out += u"dword:" + ascii(digits);
  } else {
    // The longest text, "hex(ffffffff):", takes 14 characters and a NUL.
    char kind[16];
    if (v.type == kBinary)
      std::snprintf(kind, sizeof kind, "hex:");
    else
      std::snprintf(kind, sizeof kind, "hex(%x):", static_cast<unsigned>(v.type));
    out += ascii(kind);
    std::string bytes = platform::isRegistryText(v.type) ? utf16le(bytesToUtf16(v.data)) : v.data;
    // regedit's wrapping: a line is broken with "\" after the comma that
    // takes it to 77 columns or more, and continues indented by two.
    std::size_t column = out.size();
    // Each byte takes three columns with its comma. After "x"=hex: (8 columns) the first line
    // breaks after 23 bytes, at 8 + 69 = 77, and later ones after 25, at 2 + 75 = 77. The last
    // byte gets neither comma nor break, so the value never ends in a continuation.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
      out += ascii(hex);
      if (i + 1 == bytes.size()) break;
      out += u",";
      column += 3;
      if (column >= 77) {
        out += u"\\\r\n  ";
        column = 2;
      }
    }
  }
  line(out);
  text_ += u"\r\n";
}

// The two leading bytes are the UTF-16LE byte order mark, by which parseRegFile recognises the
// encoding.
std::string RegWriter::file() const { return "\xFF\xFE" + utf16le(text_); }

RegParse parseRegFile(const std::string& file, bool strict) {
  RegParse result;
  // Drops the operations gathered so far, so a refused file hands nothing to the caller to carry
  // out.
  auto refuse = [&result](const std::string& why) {
    result.outcome = RegParse::NotRegistryFile;
    result.error = why;
    result.operations.clear();
    return result;
  };
  std::string text;
  // True when no byte order mark tells the encoding; the header then decides how the text is read.
  bool eightBit = false;
  if (file.size() >= 2 && file[0] == '\xFF' && file[1] == '\xFE') {
    std::u16string wide;
    if (!fromUtf16le(file, 2, wide))
      return refuse("the file is UTF-16 but has an odd number of bytes");
    text = utf16ToBytes(wide);
  } else if (file.size() >= 2 && file[0] == '\xFE' && file[1] == '\xFF') {
    return refuse("UTF-16 big-endian files are not supported; use UTF-16LE or UTF-8");
  } else if (file.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    text = file.substr(3);
  } else {
    text = file;
    eightBit = true;
  }
  std::vector<std::string> lines;
  // With <= even an empty text yields one empty line, so lines[0] below exists. Lines may end in
  // LF or CRLF.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(start, end - start);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(std::move(l));
    start = end + 1;
  }
  const std::string header = trimRight(trimLeft(lines[0]));
  if (header.empty())
    return refuse(
        "line 1: not a registry file: the first line must be "
        "\"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"");
  const bool regedit4 = header == "REGEDIT4";
  if (!regedit4 && header != "Windows Registry Editor Version 5.00") {
    // A header that merely resembles a known one gets an outcome of its own with no operations,
    // unless `strict` asks for a refusal; any other first line is refused either way.
    const bool otherHeader =
        header.rfind("REGEDIT", 0) == 0 || header.rfind("Windows Registry Editor", 0) == 0;
    if (!otherHeader || strict)
      return refuse("line 1: not a registry file of a format that is read: \"" +
                    printableName(header) + "\"");
    result.outcome = RegParse::OtherHeader;
    return result;
  }
  // Text that came with a byte order mark is UTF-8 by now, and converting it again would garble
  // it.
  if (regedit4 && eightBit) {
    // Everything but the hex data is text in the ANSI code page; the hex
    // digits are ASCII, which every such page keeps as it is.
    for (std::string& l : lines)
      l = platform::narrowToNarrow(platform::Narrow::ansi, platform::Narrow::utf8, l.c_str(),
                                   l.size());
  }
  Parser(std::move(lines), regedit4, result).run();
  // The parser has read the whole file by now; strictness only turns its first skipped line into a
  // refusal.
  if (strict && !result.skipped.empty()) {
    const RegSkippedLine& first = result.skipped.front();
    return refuse("line " + std::to_string(first.line) + ": " + first.reason);
  }
  return result;
}

// The all-or-nothing form: `out` is replaced only on success, and on failure only `error` is set.
bool parseRegFile(const std::string& file, std::vector<RegOperation>& out, std::string& error) {
  RegParse parse = parseRegFile(file, true);
  if (parse.outcome != RegParse::Parsed) {
    error = parse.error;
    return false;
  }
  out = std::move(parse.operations);
  return true;
}

bool parseKeyName(const std::string& name, RegistryRoot& root, std::string& path) {
  std::size_t slash = name.find('\\');
  std::string hive = name.substr(0, slash);
  if (equalsIgnoringCase(hive, "HKCU") || equalsIgnoringCase(hive, "HKEY_CURRENT_USER"))
    root = RegistryRoot::CurrentUser;
  else if (equalsIgnoringCase(hive, "HKLM") || equalsIgnoringCase(hive, "HKEY_LOCAL_MACHINE"))
    root = RegistryRoot::LocalMachine;
  else
    return false;
  path = slash == std::string::npos ? std::string() : name.substr(slash + 1);
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return true;
}

std::string keyPathProblem(const std::string& path, bool checkLimits) {
  if (path.empty()) return {};
  std::size_t levels = 0;
  // The <= lets a trailing backslash show up as an empty level. For "a\b" the levels end at 1 and
  // 3, the start then passes the size, and `levels` is 2.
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
  if (checkLimits && levels > kMaxKeyDepth)
    return "the key name has " + std::to_string(levels) + " levels; a key is at most " +
           std::to_string(kMaxKeyDepth) + " levels deep";
  return {};
}

std::string valueNameProblem(const std::string& name) {
  std::size_t length = utf16Length(name);
  if (length <= kMaxValueNameLength) return {};
  return "the value name has " + std::to_string(length) + " characters; a value name has at most " +
         std::to_string(kMaxValueNameLength);
}

// Takes one level of a key's path, not the whole path, and returns "" when the level can be
// exported.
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

// Spells out CR, LF and NUL so that a name quoted in a message stays on one line. It is for
// display only: a real backslash is not doubled, so the result cannot be turned back into the
// name.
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

// Gives the long names, which parseKeyName accepts again. Any root but CurrentUser is taken for
// the machine hive.
const char* rootName(RegistryRoot root) {
  return root == RegistryRoot::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

}  // namespace quenfold::reg
