// Reading one sample out of an exposition text, for the exposition tests.
#ifndef QUENFOLD_TESTS_STATISTICS_EXPOSITION_SAMPLE_VALUE_H
#define QUENFOLD_TESTS_STATISTICS_EXPOSITION_SAMPLE_VALUE_H

#include <cmath>
#include <cstdlib>
#include <string>

namespace exposition_test {

// The value of the line "<sample> <value>" of `text` (`sample` with its
// labels as written), NaN when there is none.
inline double sampleValue(const std::string& text, const std::string& sample) {
  const std::string head = sample + " ";
  for (std::string::size_type at = 0; at < text.size();) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, head.size(), head) == 0) {
      return std::strtod(text.substr(at + head.size(), end - at - head.size()).c_str(), nullptr);
    }
    at = end + 1;
  }
  return std::nan("");
}

}  // namespace exposition_test

#endif  // QUENFOLD_TESTS_STATISTICS_EXPOSITION_SAMPLE_VALUE_H
