// quenfold-reg's .reg files: reading one into operations on the store, line
// by line as Windows' reg import does (reg_file.h has the rules).
#include <algorithm>
#include <cstdio>

#include "platform/codepage.h"
#include "tools/quenfold-reg/reg_file_internal.h"
#include "tools/quenfold-reg/reg_file_lines.h"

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

// Whether a line that is neither a key nor a value line was meant as a key
// line: a '[' behind a byte-order mark, NULs or no-break spaces, or a name
// that ends in ']' without its '['.
bool looksLikeKeyLine(const std::string& text) {
  std::size_t i = 0;
  for (;;) {
    if (text.compare(i, 3, "\xEF\xBB\xBF") == 0 || text.compare(i, 2, "\xC2\xA0") == 0) {
      i += text[i] == '\xEF' ? 3 : 2;
    } else if (i < text.size() && (text[i] == '\0' || text[i] == ' ' || text[i] == '\t')) {
      ++i;
    } else {
      break;
    }
  }
  if (i < text.size() && text[i] == '[') return true;
  std::string body = trimRight(text.substr(0, text.find(';')));
  return !body.empty() && body.back() == ']';
}

// Reads the lines after the header, as Windows does: each line that cannot
// be understood is reported to the sink and left out.
class Parser {
 public:
  Parser(LineReader& reader, bool ansiLines, bool ansiHexText, bool strict, RegSink& sink)
      : reader_(reader),
        ansiLines_(ansiLines),
        ansiHexText_(ansiHexText),
        strict_(strict),
        sink_(sink) {}

  void run() {
    std::string line;
    while (!stop_ && nextLine(line)) {
      handle(line);
      // A block runs to the last line that holds something.
      if (block_.active) {
        const std::size_t at = line.find_first_not_of(" \t");
        if (at != std::string::npos && line[at] != ';' && line[at] != '#')
          block_.last = lastConsumed_;
      }
    }
    endBlock();
  }

  std::size_t skipped = 0;
  std::string error;  // why a strict parse refuses the file

 private:
  enum class KeyState { None, Set, Deleted, Skipped };

  struct Block {
    bool active = false;
    std::size_t first = 0, last = 0;
    std::string reason, text;
  };

  bool nextLine(std::string& line) {
    if (!reader_.next(line)) return false;
    if (ansiLines_) {
      // Everything but hex data is text in the ANSI code page; the hex
      // digits are ASCII, which every such page keeps as it is.
      line = platform::convertRegistryText(platform::Narrow::ansi, platform::Narrow::utf8, line);
    }
    return true;
  }

  void refuse(std::size_t line, const std::string& why) {
    error = "line " + std::to_string(line) + ": " + why;
    stop_ = true;
  }

  void skip(std::size_t line, const std::string& why, const std::string& text) {
    if (block_.active) return;  // part of the block
    if (strict_) return refuse(line, why);
    ++skipped;
    sink_.skipped({line, 1, why, messagePiece(text)});
  }

  // A key line that is not understood: it and the values below it, up to
  // the next key line that is, are left out.
  void startBlock(std::size_t line, const std::string& why, const std::string& text) {
    endBlock();
    key_ = KeyState::Skipped;
    if (strict_) return refuse(line, why);
    block_ = {true, line, line, why, messagePiece(text)};
  }

  void endBlock() {
    if (!block_.active) return;
    block_.active = false;
    ++skipped;
    sink_.skipped({block_.first, block_.last - block_.first + 1, block_.reason, block_.text});
  }

  void handle(const std::string& line) {
    const std::string text = trimLeft(line);
    const std::size_t number = reader_.number();
    lastConsumed_ = number;
    if (text.empty() || text[0] == ';' || text[0] == '#') return;
    if (text[0] == '[') {
      keyLine(number, text, line);
    } else if (text[0] == '"' || text[0] == '@') {
      valueLine(number, text, line);
    } else if (looksLikeKeyLine(text)) {
      startBlock(number, "a key line that is not understood", line);
    } else {
      skip(number, "not a [key], \"name\"=value or @=value line", line);
    }
  }

  void keyLine(std::size_t number, const std::string& text, const std::string& line) {
    // The name runs to the first ']' after which only a comment follows, so
    // that a name may hold brackets.
    std::size_t close = text.find(']');
    while (close != std::string::npos && !endsCleanly(text, close + 1))
      close = text.find(']', close + 1);
    if (close == std::string::npos) return startBlock(number, "a key line must end with ']'", line);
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
      return startBlock(number,
                        "an unknown hive (keys begin with HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE)",
                        line);
    std::string problem = nameCharProblem(op.path, "the key name");
    if (problem.empty()) problem = keyPathProblem(op.path);
    if (problem.empty() && remove && op.path.empty()) problem = "a hive cannot be deleted";
    if (!problem.empty()) return startBlock(number, problem, line);
    endBlock();
    key_ = remove ? KeyState::Deleted : KeyState::Set;
    keyRoot_ = op.root;
    keyPath_ = op.path;
    sink_.operation(std::move(op));
  }

  void valueLine(std::size_t first, const std::string& text, const std::string& line) {
    RegOperation op{RegOperation::SetValue, keyRoot_, keyPath_, {}, 0, {}};
    std::size_t faultLine = first;
    swallowed_ = false;
    std::string why = parseValue(text, op, faultLine);
    lastConsumed_ = reader_.number();
    if (swallowed_) {
      // Windows reads the key line as the value's data: the value and the
      // key are lost, and what follows was written for that key.
      startBlock(first,
                 "the hex data continues into the key line " + std::to_string(faultLine) + " " +
                     messagePiece(swallowedText_) +
                     ", which is read as its data: the value, that key and the values below it"
                     " are dropped",
                 line);
      return;
    }
    if (key_ == KeyState::None) return skip(first, "a value before any [key] line", line);
    if (key_ == KeyState::Skipped) return;  // part of the block
    if (!why.empty()) {
      if (faultLine != first)
        why = "its hex data on line " + std::to_string(faultLine) + ": " + why;
      return skip(first, why, line);
    }
    // Values below a [-key] line are read and ignored, as Windows does.
    if (key_ == KeyState::Set) sink_.operation(std::move(op));
  }

  // Reads a value line (and the lines its hex data continues over, also
  // when it is malformed) into `op`; what is wrong, or "".
  std::string parseValue(const std::string& text, RegOperation& op, std::size_t& faultLine) {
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
      op.data = std::move(data);
      op.data.push_back('\0');
      return {};
    }
    if (!rest.empty() && rest[0] == '-' && endsCleanly(rest, 1)) {
      op.kind = RegOperation::DeleteValue;
      return {};
    }
    if (lowerRest.rfind("dword:", 0) == 0) {
      // Spaces and tabs may come before the digits.
      const std::size_t start = std::min(rest.find_first_not_of(" \t", 6), rest.size());
      std::size_t end = start;
      std::uint32_t n = 0;
      while (end < rest.size() && hexDigit(rest[end]) >= 0 && end < start + 9)
        n = n << 4 | static_cast<std::uint32_t>(hexDigit(rest[end++]));
      if (end == start || end > start + 8 || !endsCleanly(rest, end))
        return "dword: needs 1 to 8 hexadecimal digits";
      op.type = kNumber32;
      for (int b = 0; b < 4; ++b) op.data.push_back(static_cast<char>(n >> (8 * b) & 0xFF));
      return {};
    }
    if (lowerRest.rfind("hex", 0) == 0) return hexValue(rest, op, faultLine);
    return "expected \"string\", dword:, hex:, hex(type): or - as the value";
  }

  // Bytes "xx,xx,..." of one line's piece of hex data, with one trailing
  // comma allowed; appends them to `bytes`.
  static std::string hexBytes(const std::string& piece, std::string& bytes) {
    if (piece.empty()) return {};
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    for (std::size_t pos = 0;;) {
      const std::size_t comma = piece.find(',', pos);
      std::size_t from = pos, to = comma == std::string::npos ? piece.size() : comma;
      while (from < to && blank(piece[from])) ++from;
      while (to > from && blank(piece[to - 1])) --to;
      if (from == to) {
        if (comma == std::string::npos && pos > 0) return {};  // a trailing comma
        return pos == 0 ? "hex data must not begin with a comma" : "an empty byte between commas";
      }
      const int high = hexDigit(piece[from]);
      const int low = to - from == 2 ? hexDigit(piece[from + 1]) : 0;
      if (to - from > 2 || high < 0 || low < 0)
        return "hex data must be bytes of two hexadecimal digits separated by commas";
      bytes.push_back(static_cast<char>(to - from == 2 ? high * 16 + low : high));
      if (comma == std::string::npos) return {};
      pos = comma + 1;
    }
  }

  std::string hexValue(const std::string& rest, RegOperation& op, std::size_t& faultLine) {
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
    // in ",\" (a comment may follow it). Blank and ';' lines between them
    // are passed over; the data ends with the file if need be. A malformed
    // piece drops the value there, and the next line is read afresh.
    std::string piece = rest.substr(colon + 1);
    std::string bytes;
    for (bool firstLine = true;; firstLine = false) {
      std::size_t comment = piece.find(';');
      if (comment != std::string::npos) piece.erase(comment);
      piece = trimRight(trimLeft(piece));
      const bool more = !piece.empty() && piece.back() == '\\';
      faultLine = reader_.number();
      if (more) {
        piece = trimRight(piece.substr(0, piece.size() - 1));
        if (!firstLine && piece.empty()) return "a line holding only '\\' inside hex data";
        if (!piece.empty() && piece.back() != ',') return "a continuation '\\' must follow a comma";
      }
      std::string why = hexBytes(piece, bytes);
      if (!why.empty()) return why;
      if (!more) break;
      std::string line, t;
      do {
        if (!nextLine(line)) {
          faultLine = reader_.number();
          return finishHex(op, bytes);  // the data ends with the file
        }
        t = trimLeft(line);
      } while (t.empty() || t[0] == ';');
      faultLine = reader_.number();
      if (t[0] == '#') return "a '#' line inside hex data ends the value";
      if (t[0] == '[' || looksLikeKeyLine(t)) {
        swallowed_ = true;
        swallowedText_ = line;
        return "hex data continues into a key line";
      }
      piece = line;
    }
    return finishHex(op, bytes);
  }

  std::string finishHex(RegOperation& op, std::string& bytes) {
    if (!platform::isRegistryText(op.type) || bytes.empty()) {
      op.data = std::move(bytes);
      return {};
    }
    // REG_EXPAND_SZ and REG_MULTI_SZ data gets the NUL it lacks.
    const bool terminate =
        op.type == platform::kRegistryExpandString || op.type == platform::kRegistryMultiString;
    if (ansiHexText_) {
      if (terminate && bytes.back() != '\0') bytes.push_back('\0');
      op.data =
          platform::convertRegistryText(platform::Narrow::ansi, platform::Narrow::utf8, bytes);
      return {};
    }
    std::u16string text;
    if (!fromUtf16le(bytes, 0, text))
      return "string data in hex form must be UTF-16: an even number of bytes";
    if (terminate && text.back() != u'\0') text.push_back(u'\0');
    op.data = utf16ToBytes(text);
    return {};
  }

  LineReader& reader_;
  const bool ansiLines_;
  const bool ansiHexText_;
  const bool strict_;
  RegSink& sink_;
  bool stop_ = false;
  KeyState key_ = KeyState::None;
  RegistryRoot keyRoot_ = RegistryRoot::CurrentUser;
  std::string keyPath_;
  Block block_;
  std::size_t lastConsumed_ = 0;
  bool swallowed_ = false;
  std::string swallowedText_;
};

std::string page() { return "code page " + std::to_string(platform::ansiCodePage()); }

}  // namespace

std::string messagePiece(const std::string& bytes) {
  constexpr std::size_t kMost = 200;
  std::size_t cut = std::min(bytes.size(), kMost);
  // Never half a UTF-8 character.
  if (cut < bytes.size())
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
  std::string out;
  char hex[8];
  for (std::size_t i = 0; i < cut; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else if (c == 0xC2 && i + 1 < cut && static_cast<unsigned char>(bytes[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(bytes[i + 1]) <= 0x9F) {
      // A C1 control character, which terminals obey too.
      std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned char>(bytes[++i]));
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  if (cut < bytes.size()) out += "... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

RegParse parseRegFile(RegInput& input, bool strict, RegSink& sink) {
  RegParse result;
  auto refuse = [&result](const std::string& why) {
    result.outcome = RegParse::NotRegistryFile;
    result.error = why;
    return result;
  };
  LineReader::Encoding encoding{};
  std::string header;
  bool ansiLines = false;
  bool regedit4 = false;
  {
    if (!input.rewind()) return refuse("the file could not be read from its start");
    LineReader reader(input);
    if (!reader.start(encoding)) return refuse(reader.error());
    reader.next(header);
    if (!reader.error().empty()) return refuse(reader.error());
    header = trimRight(trimLeft(header));
    if (header.empty())
      return refuse(
          "line 1: not a registry file: the first line must be "
          "\"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"");
    regedit4 = header == "REGEDIT4";
    if (!regedit4 && header != "Windows Registry Editor Version 5.00") {
      if (header.rfind("REGEDIT", 0) != 0 || strict)
        return refuse("line 1: not a registry file of a format that is read: \"" +
                      messagePiece(header) + "\"");
      result.outcome = RegParse::OtherHeader;
      return result;
    }
    if (encoding == LineReader::EightBit) {
      // How Windows would read the text is known only once every line has
      // been looked at.
      std::size_t firstBad = 0;
      bool nonAscii = false;
      std::string line;
      while (reader.next(line)) {
        if (!firstBad && !isUtf8(line)) firstBad = reader.number();
        if (!nonAscii)
          nonAscii = std::any_of(line.begin(), line.end(), [](char c) { return c & 0x80; });
      }
      if (!reader.error().empty()) return refuse(reader.error());
      const bool utf8Page = platform::ansiCodePage() == 65001;
      if (regedit4) {
        ansiLines = true;
        if (nonAscii && !firstBad && !utf8Page)
          sink.fileWarning(
              "this file looks like UTF-8; REGEDIT4 files are read in the ANSI code "
              "page, " +
              page());
      } else if (firstBad) {
        if (strict)
          return refuse("line " + std::to_string(firstBad) +
                        ": the text is not UTF-8; a Version 5.00 file of 8-bit text must be "
                        "UTF-8 (or UTF-16, with a byte-order mark)");
        ansiLines = !utf8Page;
        sink.fileWarning("this file is not UTF-8 (line " + std::to_string(firstBad) +
                         "); it is read in the ANSI code page, " + page() +
                         ", as Windows reads it");
      }
    }
  }
  if (!input.rewind()) return refuse("the file could not be read again");
  LineReader reader(input);
  reader.start(encoding);
  std::string skip;
  reader.next(skip);  // the header
  Parser parser(reader, ansiLines, regedit4, strict, sink);
  parser.run();
  if (!reader.error().empty()) return refuse(reader.error());
  if (!parser.error.empty()) return refuse(parser.error);
  result.skipped = parser.skipped;
  return result;
}

bool parseRegFile(const std::string& file, std::vector<RegOperation>& out, std::string& error) {
  struct Collect : RegSink {
    std::vector<RegOperation>& ops;
    explicit Collect(std::vector<RegOperation>& o) : ops(o) {}
    void operation(RegOperation&& op) override { ops.push_back(std::move(op)); }
  } sink(out);
  RegStringInput input(file);
  RegParse parse = parseRegFile(input, true, sink);
  if (parse.outcome != RegParse::Parsed) {
    out.clear();
    error = parse.error;
    return false;
  }
  return true;
}

}  // namespace quenfold::reg
