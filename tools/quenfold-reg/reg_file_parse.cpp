// quenfold-reg's .reg files: reading one into operations on the store, line
// by line as regedit does (reg_file.h has the rules).
#include "tools/quenfold-reg/reg_file_internal.h"

namespace quenfold::reg {

namespace {

using namespace detail;
using platform::RegistryRoot;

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

bool isCommentOrBlank(const std::string& line) {
  std::string t = trimLeft(line);
  return t.empty() || t[0] == ';' || t[0] == '#';
}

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
  enum class KeyState { None, Set, Deleted, Skipped };

  void skip(std::size_t index, const std::string& why) { out_.skipped.push_back({index + 1, why}); }

  void keyLine(std::size_t i, const std::string& text) {
    key_ = KeyState::Skipped;
    // The name runs to the first ']' after which only a comment follows, so
    // that a name may hold brackets.
    std::size_t close = text.find(']');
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
    if (problem.empty() && remove && op.path.empty()) problem = "a hive cannot be deleted";
    if (!problem.empty()) return skip(i, problem);
    key_ = remove ? KeyState::Deleted : KeyState::Set;
    keyRoot_ = op.root;
    keyPath_ = op.path;
    out_.operations.push_back(std::move(op));
  }

  void valueLine(std::size_t& i, const std::string& text) {
    const std::size_t first = i;
    RegOperation op{RegOperation::SetValue, keyRoot_, keyPath_, {}, 0, {}};
    std::size_t faultLine = first;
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
    for (char c : rest.substr(0, 12)) lowerRest.push_back(lower(c));

    if (!rest.empty() && rest[0] == '"') {
      std::string data;
      std::size_t end = readQuoted(rest, 0, data, why);
      if (end == std::string::npos) return "the string: " + why;
      if (!endsCleanly(rest, end)) return "unexpected text after the string";
      op.type = kString;
      op.data = data + '\0';
      return {};
    }
    if (!rest.empty() && rest[0] == '-' && endsCleanly(rest, 1)) {
      op.kind = RegOperation::DeleteValue;
      return {};
    }
    if (lowerRest.rfind("dword:", 0) == 0) {
      std::size_t end = 6;
      std::uint32_t n = 0;
      while (end < rest.size() && hexDigit(rest[end]) >= 0 && end < 6 + 9)
        n = n << 4 | static_cast<std::uint32_t>(hexDigit(rest[end++]));
      if (end == 6 || end > 6 + 8 || !endsCleanly(rest, end))
        return "dword: needs 1 to 8 hexadecimal digits";
      op.type = kNumber32;
      for (int b = 0; b < 4; ++b) op.data.push_back(static_cast<char>(n >> (8 * b) & 0xFF));
      return {};
    }
    if (lowerRest.rfind("hex", 0) == 0) return hexValue(i, rest, op, faultLine);
    return "expected \"string\", dword:, hex:, hex(type): or - as the value";
  }

  // Bytes "xx,xx,..." of one line's piece of hex data, with one trailing
  // comma allowed; appends them to `bytes`.
  static std::string hexBytes(const std::string& piece, std::string& bytes) {
    if (piece.empty()) return {};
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
      if (comment != std::string::npos) piece.erase(comment);
      piece = trimRight(trimLeft(piece));
      const bool more = !piece.empty() && piece.back() == '\\';
      if (more) piece = trimRight(piece.substr(0, piece.size() - 1));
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
        --i;
        break;
      }
      piece = lines_[i];
    }
    if (!why.empty()) return why;
    if (platform::isRegistryText(op.type)) {
      if (ansiHexText_) {
        op.data =
            platform::convertRegistryText(platform::Narrow::ansi, platform::Narrow::utf8, bytes);
        return {};
      }
      std::u16string text;
      if (!fromUtf16le(bytes, 0, text))
        return "string data in hex form must be UTF-16: an even number of bytes";
      op.data = utf16ToBytes(text);
    } else {
      op.data = std::move(bytes);
    }
    return {};
  }

  std::vector<std::string> lines_;
  const bool ansiHexText_;
  RegParse& out_;
  KeyState key_ = KeyState::None;
  RegistryRoot keyRoot_ = RegistryRoot::CurrentUser;
  std::string keyPath_;
};

}  // namespace

RegParse parseRegFile(const std::string& file, bool strict) {
  RegParse result;
  auto refuse = [&result](const std::string& why) {
    result.outcome = RegParse::NotRegistryFile;
    result.error = why;
    result.operations.clear();
    return result;
  };
  std::string text;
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
    const bool otherHeader =
        header.rfind("REGEDIT", 0) == 0 || header.rfind("Windows Registry Editor", 0) == 0;
    if (!otherHeader || strict)
      return refuse("line 1: not a registry file of a format that is read: \"" +
                    printableName(header) + "\"");
    result.outcome = RegParse::OtherHeader;
    return result;
  }
  if (regedit4 && eightBit) {
    // Everything but the hex data is text in the ANSI code page; the hex
    // digits are ASCII, which every such page keeps as it is.
    for (std::string& l : lines)
      l = platform::narrowToNarrow(platform::Narrow::ansi, platform::Narrow::utf8, l.c_str(),
                                   l.size());
  }
  Parser(std::move(lines), regedit4, result).run();
  if (strict && !result.skipped.empty()) {
    const RegSkippedLine& first = result.skipped.front();
    return refuse("line " + std::to_string(first.line) + ": " + first.reason);
  }
  return result;
}

bool parseRegFile(const std::string& file, std::vector<RegOperation>& out, std::string& error) {
  RegParse parse = parseRegFile(file, true);
  if (parse.outcome != RegParse::Parsed) {
    error = parse.error;
    return false;
  }
  out = std::move(parse.operations);
  return true;
}

}  // namespace quenfold::reg
