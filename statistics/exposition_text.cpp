/*
 * Turns a statistics State into Prometheus text exposition format. visitFamilies() walks kFamilies
 * in table order and hands each family, then its samples, to a FamilyVisitor, so another output
 * form can share the same selection and order; toText() passes it a Writer that appends to one
 * string. Values held in ticks become seconds on the way, through counterValue() and
 * histogramSum(). validLabel() makes a name well-formed UTF-8, while escaping happens only when
 * the Writer writes a label.
 */
#include <charconv>
#include <cstring>

#include "statistics/exposition_state.h"

namespace quenfold::exposition {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at `p` (of `left` bytes), or 0.
std::size_t sequenceLength(const unsigned char* p, std::size_t left) {
  // Needs `left` of at least 1, since the lead byte is read before any length check.
  const unsigned char lead = p[0];
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // The length test comes first, so p[1] is not read past the end of a cut sequence: E2 82 with
  // two bytes left gives 0.
  if (left < length || p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return length;
}

void appendNumber(std::string& out, double value) {
  // The shortest text that reads back as the same double takes at most 24 characters, so the
  // result needs no error check.
  char digits[32];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void appendEscaped(std::string& out, const std::string& value) {
  for (const char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
}

// The text of the families, as visitFamilies() hands them over.
class Writer final : public FamilyVisitor {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void family(const Family& family) override {
    out_.append("# HELP ").append(family.name).append(" ").append(family.help).append("\n");
    out_.append("# TYPE ").append(family.name).append(" ").append(typeName(family.type));
    out_ += '\n';
  }

  void sample(const Family& family, const std::string* label, double value) override {
    sample(family.name, "", label, nullptr, value);
  }

  void histogram(const Family& family, const Series& series, double sum) override {
    // The bounds are dereferenced unchecked, so a family of histogram type must have them.
    histogram(family.name, series, *family.bounds, sum);
  }

 private:
  // name{counter="label"[,le="bound"]} value
  void sample(std::string_view name, std::string_view suffix, const std::string* label,
              const char* le, double value) {
    out_.append(name).append(suffix);
    // A null label leaves the braces out, while an empty one still writes counter="".
    if (label != nullptr || le != nullptr) {
      out_ += '{';
      if (label != nullptr) {
        out_ += "counter=\"";
        appendEscaped(out_, *label);
        out_ += '"';
      }
      if (le != nullptr) out_.append(label != nullptr ? ",le=\"" : "le=\"").append(le).append("\"");
      out_ += '}';
    }
    out_ += ' ';
    appendNumber(out_, value);
    out_ += '\n';
  }

  void histogram(std::string_view name, const Series& series,
                 const std::array<double, kBuckets>& bounds, double sum) {
    // Buckets are stored apart but written as running totals: stored counts 2, 0, 3 come out as 2,
    // 2, 5.
    std::uint64_t cumulative = 0;
    for (int i = 0; i < kBuckets; ++i) {
      cumulative += series.buckets[i];
      // One byte is kept back for the terminator, because sample() takes the bound as a C string.
      char le[32];
      *std::to_chars(le, le + sizeof le - 1, bounds[i]).ptr = '\0';
      sample(name, "_bucket", series.label.get(), le, static_cast<double>(cumulative));
    }
    // The slot after the last bound holds what exceeded every bound, so the array has at least
    // kBuckets + 1 entries.
    cumulative += series.buckets[kBuckets];
    sample(name, "_bucket", series.label.get(), "+Inf", static_cast<double>(cumulative));
    sample(name, "_sum", series.label.get(), nullptr, sum);
    sample(name, "_count", series.label.get(), nullptr, static_cast<double>(series.count));
  }

  std::string& out_;
};

bool any(const State& state, Kind kind) {
  for (const Series& series : state.series) {
    if (series.kind == kind) return true;
  }
  return false;
}

}  // namespace

namespace {

double seconds(const State& state, double ticks) {
  // Without a known frequency the result is 0 rather than a division by zero.
  return state.frequency > 0 ? ticks / state.frequency : 0.0;
}

}  // namespace

double counterValue(const State& state, const Series& series) {
  const double total = series.total.value();
  return series.kind == Kind::timing ? seconds(state, total) : total;
}

double intervalsValue(const Series& series) { return series.intervals.value(); }

double histogramSum(const State& state, const Series& series) {
  // The fraction is added before the conversion, so it is in ticks like the total.
  if (series.kind == Kind::frameTime) return seconds(state, series.total.value() + series.fraction);
  return series.total.value();
}

std::string validLabel(const char* name) {
  std::string label;
  if (name == nullptr) return label;
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  std::size_t left = std::strlen(name);
  // Only a first guess: each replaced byte grows to three, and the string then reallocates.
  label.reserve(left);
  while (left > 0) {
    const std::size_t length = sequenceLength(p, left);
    if (length == 0) {
      // Only one byte is skipped, so a valid character after a broken sequence survives: E2 82 41
      // becomes two replacements and "A".
      label += kReplacement;
      ++p;
      --left;
    } else {
      label.append(reinterpret_cast<const char*>(p), length);
      p += length;
      left -= length;
    }
  }
  return label;
}

void visitFamilies(const State& state, FamilyVisitor& visitor) {
  for (const Family& family : kFamilies) {
    if (!family.ofSeries) {
      visitor.family(family);
      // A family not tied to series has its value function called with a null series.
      visitor.sample(family, nullptr, family.value(state, nullptr));
      continue;
    }
    // Without this a kind with no series would still get its HELP and TYPE lines, with no samples
    // under them.
    if (!any(state, family.kind)) continue;
    visitor.family(family);
    for (const Series& series : state.series) {
      if (series.kind != family.kind) continue;
      if (family.type == FamilyType::histogram) {
        visitor.histogram(family, series, histogramSum(state, series));
      } else {
        visitor.sample(family, series.label.get(), family.value(state, &series));
      }
    }
  }
}

std::string toText(const State& state) {
  std::string out;
  out.reserve(state.series.size() * 512);  // most series are histograms of 15 lines
  Writer writer(out);
  visitFamilies(state, writer);
  return out;
}

}  // namespace quenfold::exposition
