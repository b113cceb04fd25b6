// Builds one counter's report line.
//
// Numbers come out exactly as a standard output string stream in the classic
// locale with its default settings writes them: integers in decimal, single-
// precision values in the default floating-point notation with precision 5
// (printf's %.5g of the value). std::to_chars is specified to produce that
// same text, without a stream and its locale per number.
#ifndef QUENFOLD_STATISTICS_REPORT_LINE_H
#define QUENFOLD_STATISTICS_REPORT_LINE_H

#include <charconv>
#include <string>
#include <string_view>

namespace quenfold {

class ReportLine {
 public:
  static constexpr int kPrecision = 5;

  explicit ReportLine(const char* name) {
    if (name != nullptr) line_ = name;
  }

  ReportLine& text(std::string_view text) {
    line_.append(text);
    return *this;
  }

  ReportLine& number(int value) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    line_.append(digits, result.ptr);
    return *this;
  }

  ReportLine& number(float value) {
    // "-1.2346e+38" is the longest text at precision 5.
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits, value,
                                      std::chars_format::general, kPrecision);
    line_.append(digits, result.ptr);
    return *this;
  }

  std::string take() { return std::move(line_); }

 private:
  std::string line_;
};

}  // namespace quenfold

#endif  // QUENFOLD_STATISTICS_REPORT_LINE_H
