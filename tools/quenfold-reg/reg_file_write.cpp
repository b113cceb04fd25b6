// quenfold-reg's .reg files: writing an export (reg_file.h has the rules).
#include <cstdio>

#include "tools/quenfold-reg/reg_file_internal.h"

namespace quenfold::reg {

namespace {

using namespace detail;

std::u16string ascii(const char* s) {
  return std::u16string(s, s + std::char_traits<char>::length(s));
}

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
  return data.find_first_of(std::string("\0\r\n", 3)) == data.size() - 1;
}

}  // namespace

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

void RegWriter::value(const ExportValue& v) {
  // Values belong before the empty line that closes the current key.
  text_.resize(text_.size() - 2);
  std::u16string out = v.name.empty() ? u"@=" : quoted(v.name) + u"=";
  if (v.type == kString && v.data.empty()) {
    // An empty string without its NUL, as regedit writes it.
    out += u"\"\"";
  } else if (v.type == kString && fitsQuotedForm(v.data)) {
    out += quoted(v.data.substr(0, v.data.size() - 1));
  } else if (v.type == kNumber32 && v.data.size() == 4) {
    const auto* b = reinterpret_cast<const unsigned char*>(v.data.data());
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x",
                  static_cast<unsigned>(b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24));
    out += u"dword:" + ascii(digits);
  } else {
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

std::string RegWriter::file() const { return "\xFF\xFE" + utf16le(text_); }

}  // namespace quenfold::reg
