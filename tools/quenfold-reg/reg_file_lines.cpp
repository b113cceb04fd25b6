// Reading a .reg file's lines: the input in pieces, its encoding from the
// byte-order mark, and the three line ends Windows takes.
#include "tools/quenfold-reg/reg_file_lines.h"

#include <algorithm>
#include <cstring>

#include "tools/quenfold-reg/reg_file_internal.h"

namespace quenfold::reg {

bool RegStringInput::read(char* buffer, std::size_t size, std::size_t& got) {
  got = std::min(size, bytes_.size() - pos_);
  if (got) std::memcpy(buffer, bytes_.data() + pos_, got);
  pos_ += got;
  return true;
}

namespace detail {

namespace {

constexpr std::size_t kPiece = 1 << 16;

}  // namespace

bool isUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    unsigned c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = c >= 0xC2 && c <= 0xDF   ? 2
                      : c >= 0xE0 && c <= 0xEF ? 3
                      : c >= 0xF0 && c <= 0xF4 ? 4
                                               : 0;
    if (len == 0 || i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    if ((c == 0xE0 && p[i + 1] < 0xA0) || (c == 0xED && p[i + 1] >= 0xA0) ||
        (c == 0xF0 && p[i + 1] < 0x90) || (c == 0xF4 && p[i + 1] >= 0x90))
      return false;
    i += len;
  }
  return true;
}

bool LineReader::start(Encoding& encoding) {
  if (!fill(3)) return false;
  const std::string head = buffer_.substr(0, 3);
  if (head.compare(0, 2, "\xFF\xFE") == 0 && head.size() >= 2) {
    encoding_ = Utf16;
    pos_ = 2;
  } else if (head.compare(0, 2, "\xFE\xFF") == 0 && head.size() >= 2) {
    error_ = "UTF-16 big-endian files are not supported; use UTF-16LE or UTF-8";
    return false;
  } else if (head == "\xEF\xBB\xBF") {
    encoding_ = Utf8;
    pos_ = 3;
  } else {
    encoding_ = EightBit;
  }
  encoding = encoding_;
  return true;
}

bool LineReader::next(std::string& line) {
  if (!error_.empty()) return false;
  const std::size_t unit = encoding_ == Utf16 ? 2 : 1;
  std::size_t scanned = 0;  // bytes from pos_ on that hold no line end
  for (;;) {
    std::size_t end = lineEnd(pos_ + scanned);
    if (end != std::string::npos) {
      // A CR at the end of the buffer may be the first half of CR LF.
      const bool cr = unitAt(end) == '\r';
      if (cr && end + unit >= buffer_.size() && !atEnd_) {
        scanned = end - pos_;
        if (!fill(scanned + 2 * unit)) return false;
        continue;  // the buffer may have moved
      }
      take(end, line);
      pos_ = end + unit;
      if (cr && pos_ + unit <= buffer_.size() && unitAt(pos_) == '\n') pos_ += unit;
      ++number_;
      return true;
    }
    if (atEnd_) {
      if (pos_ >= buffer_.size()) return false;
      if (encoding_ == Utf16 && (buffer_.size() - pos_) % 2) {
        error_ = "the file is UTF-16 but has an odd number of bytes";
        return false;
      }
      take(buffer_.size(), line);
      pos_ = buffer_.size();
      ++number_;
      return true;
    }
    scanned = buffer_.size() - pos_;
    scanned -= scanned % unit;
    if (!fill(buffer_.size() - pos_ + 1)) return false;
  }
}

// The unit at byte `at` (ASCII of interest only).
unsigned LineReader::unitAt(std::size_t at) const {
  unsigned lo = static_cast<unsigned char>(buffer_[at]);
  if (encoding_ != Utf16) return lo;
  return lo | static_cast<unsigned>(static_cast<unsigned char>(buffer_[at + 1])) << 8;
}

// The first CR or LF from byte `from`, or npos.
std::size_t LineReader::lineEnd(std::size_t from) const {
  if (encoding_ != Utf16) {
    for (std::size_t at = from; at < buffer_.size(); ++at)
      if (buffer_[at] == '\r' || buffer_[at] == '\n') return at;
    return std::string::npos;
  }
  for (std::size_t at = from; at + 1 < buffer_.size(); at += 2)
    if (buffer_[at + 1] == '\0' && (buffer_[at] == '\r' || buffer_[at] == '\n')) return at;
  return std::string::npos;
}

void LineReader::take(std::size_t end, std::string& line) {
  if (encoding_ != Utf16) {
    line.assign(buffer_, pos_, end - pos_);
    return;
  }
  std::u16string wide;
  fromUtf16le(buffer_.substr(pos_, end - pos_), 0, wide);
  line = utf16ToBytes(wide);
}

// Reads until the buffer holds `need` bytes from pos_, or the input ends.
bool LineReader::fill(std::size_t need) {
  if (pos_ > 0 && pos_ >= buffer_.size() / 2) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  while (!atEnd_ && buffer_.size() - pos_ < need) {
    const std::size_t old = buffer_.size();
    buffer_.resize(old + std::max(kPiece, need));
    std::size_t got = 0;
    if (!input_.read(&buffer_[old], buffer_.size() - old, got)) {
      buffer_.resize(old);
      error_ = "the file could not be read";
      return false;
    }
    buffer_.resize(old + got);
    if (got == 0) atEnd_ = true;
  }
  return true;
}

}  // namespace detail

}  // namespace quenfold::reg
