/*
 * Renders a State as metrics text, and turns raw counter names into the valid UTF-8 that this text
 * needs. The two happen at different times: validLabel runs when a series is looked up by name,
 * and toText later trusts the stored labels and only escapes them. toText goes family by family
 * and appends through a Writer, which takes raw ticks already converted to seconds by the value
 * functions. Nothing is kept between calls, so the output depends on the given State alone.
 */
#include <charconv>
#include <cstring>

#include "statistics/exposition_state.h"

namespace quenfold::exposition {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at `p` (of `left` bytes), or 0.
std::size_t sequenceLength(const unsigned char* p, std::size_t left) {
  const unsigned char lead = p[0];
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII; they end in
  // the last branch, as do stray continuation bytes.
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
  // The length test comes first, so a sequence cut off by the end of the name is refused before
  // its missing bytes are read.
  if (left < length || p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return length;
}

// to_chars picks the shorter of fixed and scientific notation, fixed on a tie: 10000 stays 10000,
// while 1000000 becomes 1e+06. The longest double takes 24 characters, so the buffer cannot run
// out.
void appendNumber(std::string& out, double value) {
  char digits[32];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Going byte by byte is sound in UTF-8, since the bytes of a multi-byte character are all 0x80 or
// above and cannot equal one of the three escaped characters.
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

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void header(const Family& family) {
    out_.append("# HELP ").append(family.name).append(" ").append(family.help).append("\n");
    out_.append("# TYPE ").append(family.name).append(" ").append(family.type).append("\n");
  }

  // name{counter="label"[,le="bound"]} value
  void sample(std::string_view name, std::string_view suffix, const std::string* label,
              const char* le, double value) {
    out_.append(name).append(suffix);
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
    // Buckets are stored separately and summed here: stored counts 2, 3, 0 are written as 2, 5, 5.
    // The +Inf line equals _count because observe() adds the same number to one bucket and to the
    // count.
    std::uint64_t cumulative = 0;
    for (int i = 0; i < kBuckets; ++i) {
      cumulative += series.buckets[i];
      // to_chars writes no terminator, so one byte is held back for it; sample() takes the bound
      // as a C string.
      char le[32];
      *std::to_chars(le, le + sizeof le - 1, bounds[i]).ptr = '\0';
      sample(name, "_bucket", series.label.get(), le, static_cast<double>(cumulative));
    }
    cumulative += series.buckets[kBuckets];
    sample(name, "_bucket", series.label.get(), "+Inf", static_cast<double>(cumulative));
    sample(name, "_sum", series.label.get(), nullptr, sum);
    sample(name, "_count", series.label.get(), nullptr, static_cast<double>(series.count));
  }

 private:
  std::string& out_;
};

// Lets toText leave out the headers of a kind that has no series.
bool any(const State& state, Kind kind) {
  for (const Series& series : state.series) {
    if (series.kind == kind) return true;
  }
  return false;
}

}  // namespace

namespace {

// With no known frequency the result is 0 rather than an infinity or NaN from dividing by zero.
double seconds(const State& state, double ticks) {
  return state.frequency > 0 ? ticks / state.frequency : 0.0;
}

}  // namespace

double counterValue(const State& state, const Series& series) {
  const double total = series.total.value();
  return series.kind == Kind::timing ? seconds(state, total) : total;
}

double intervalsValue(const Series& series) { return series.intervals.value(); }

double histogramSum(const State& state, const Series& series) {
  // Averaging reports add to fraction and the others to total, both in ticks, so their sum is
  // right even when counters of both sorts share a label.
  if (series.kind == Kind::frameTime) return seconds(state, series.total.value() + series.fraction);
  return series.total.value();
}

std::string validLabel(const char* name) {
  std::string label;
  if (name == nullptr) return label;
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  std::size_t left = std::strlen(name);
  label.reserve(left);
  while (left > 0) {
    const std::size_t length = sequenceLength(p, left);
    if (length == 0) {
      // Only one byte is skipped, so the next may start a valid sequence: 0xC3 followed by A gives
      // U+FFFD and then A.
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

std::string toText(const State& state) {
  std::string out;
  out.reserve(state.series.size() * 512);  // most series are histograms of 15 lines
  Writer writer(out);
  // Families of one kind, in the order of kFamilies.
  const auto seriesOf = [&](Kind kind, auto write) {
    // Scans all series once per family, because a family's samples must stand together under its
    // header while the vector mixes kinds.
    for (const Series& series : state.series) {
      if (series.kind == kind) write(series);
    }
  };
  if (any(state, Kind::events)) {
    writer.header(kFamilies[0]);
    seriesOf(Kind::events, [&](const Series& s) {
      writer.sample(kFamilies[0].name, "", s.label.get(), nullptr, counterValue(state, s));
    });
  }
  if (any(state, Kind::timing)) {
    for (int f = 1; f <= 2; ++f) {
      writer.header(kFamilies[f]);
      seriesOf(Kind::timing, [&](const Series& s) {
        writer.sample(kFamilies[f].name, "", s.label.get(), nullptr,
                      f == 1 ? counterValue(state, s) : intervalsValue(s));
      });
    }
  }
  const struct {
    Kind kind;
    int family;
    const std::array<double, kBuckets>& bounds;
  } histograms[] = {{Kind::frameTime, 3, kFrameTimeBounds},
                    {Kind::frameCalls, 5, kFrameCallBounds}};
  // Each histogram's maximum is the next entry of kFamilies (3 then 4, 5 then 6), so that order
  // must hold.
  for (const auto& h : histograms) {
    if (!any(state, h.kind)) continue;
    writer.header(kFamilies[h.family]);
    seriesOf(h.kind, [&](const Series& s) {
      writer.histogram(kFamilies[h.family].name, s, h.bounds, histogramSum(state, s));
    });
    writer.header(kFamilies[h.family + 1]);
    seriesOf(h.kind, [&](const Series& s) {
      writer.sample(kFamilies[h.family + 1].name, "", s.label.get(), nullptr, s.maximum);
    });
  }
  // Written even when there are no series, and without labels; the order must match kFamilies 7 to
  // 9.
  const double service[] = {state.frames, state.cycleSeconds, state.lastCycleTimestamp};
  for (int i = 0; i < 3; ++i) {
    writer.header(kFamilies[7 + i]);
    writer.sample(kFamilies[7 + i].name, "", nullptr, nullptr, service[i]);
  }
  return out;
}

}  // namespace quenfold::exposition
