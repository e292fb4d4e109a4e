#include "target.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "console.h"
#include "options.h"

namespace lumo_tool {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kLn2 = 0.6931471805599453;
// A correction file is a few kilobytes; anything far larger is not one.
constexpr std::streamsize kMaxFileBytes = 4 << 20;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> split_words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

struct TypeName {
  const char* key;
  FilterType type;
  bool needs_gain;
};
constexpr TypeName kTypes[] = {
    {"pk", FilterType::kPeak, true},       {"peq", FilterType::kPeak, true},
    {"ls", FilterType::kLowShelf, true},   {"lsc", FilterType::kLowShelf, true},
    {"hs", FilterType::kHighShelf, true},  {"hsc", FilterType::kHighShelf, true},
    {"lp", FilterType::kLowPass, false},   {"lpq", FilterType::kLowPass, false},
    {"hp", FilterType::kHighPass, false},  {"hpq", FilterType::kHighPass, false},
    {"no", FilterType::kNotch, false},     {"ap", FilterType::kAllPass, false},
};

bool is_shelf(FilterType t) { return t == FilterType::kLowShelf || t == FilterType::kHighShelf; }

// One line's fault; the parser records it and goes on with the next line.
struct LineError {
  std::string what;
};

class Parser {
 public:
  explicit Parser(const std::string& source) : source_(source) {}

  void parse(const std::string& text) {
    std::istringstream in(text);
    for (std::string raw; std::getline(in, raw);) {
      ++line_no_;
      if (line_no_ == 1 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
      line_ = trim_text(raw);
      if (line_.empty() || line_[0] == '#') continue;
      try {
        parse_line();
      } catch (const LineError& e) {
        errors_.push_back(source_ + ":" + std::to_string(line_no_) + ": " + e.what + ": '" + line_ + "'");
      }
    }
    if (!errors_.empty()) {
      // One line each, as main prints them.
      std::string message = errors_[0];
      for (size_t i = 1; i < errors_.size(); ++i) message += "\nlumo-eq: " + errors_[i];
      usage_error(message);
    }
    if (out_.filters.empty() && !out_.graphic) {
      usage_error(source_ + ": no usable Filter or GraphicEQ line (every filter OFF, or none at all): "
                  "not a target curve");
    }
  }

  Target result() { return std::move(out_); }

 private:
  [[noreturn]] static void bad(const std::string& what) { throw LineError{what}; }

  std::string at_line() const { return "line " + std::to_string(line_no_) + ": "; }

  void parse_line() {
    const size_t colon = line_.find(':');
    if (colon == std::string::npos) bad("not a Preamp, Filter or GraphicEQ line");
    const std::string label = trim_text(line_.substr(0, colon));
    const std::string key = lower(label);
    const std::string rest = trim_text(line_.substr(colon + 1));
    if (key == "preamp") {
      preamp(rest);
    } else if (key == "graphiceq") {
      graphic(rest);
    } else if (key == "filter" || key.compare(0, 7, "filter ") == 0) {
      filter(label, rest);
    } else {
      bad("not a Preamp, Filter or GraphicEQ line");
    }
  }

  void check_one_form(bool graphic) {
    if ((graphic && saw_filter_) || (!graphic && out_.graphic)) {
      bad("a file holds either Filter lines or one GraphicEQ line, not both");
    }
  }

  // A gain from the file: refused beyond the limit every gain has, and
  // warned about where the limiters will take over.
  void check_gain(double gain_db, const std::string& what) {
    if (std::fabs(gain_db) > kMaxGainDb) {
      bad(what + " " + format_number(gain_db) + " dB is beyond +-40 dB");
    }
    if (std::fabs(gain_db) > kWarnGainDb) {
      out_.warnings.push_back(at_line() + what + " " + format_number(gain_db) +
                              " dB is beyond +-15 dB: the limiters will work on loud passages");
    }
  }

  // "Preamp: -6.1 dB"
  void preamp(const std::string& rest) {
    const auto words = split_words(rest);
    double v = 0.0;
    if (words.empty() || words.size() > 2 || !read_finite_number(words[0], &v) ||
        (words.size() == 2 && lower(words[1]) != "db")) {
      bad("Preamp needs a gain in dB");
    }
    if (out_.has_preamp) out_.warnings.push_back(at_line() + "a second Preamp line; the two add up");
    out_.preamp_db += v;
    out_.has_preamp = true;
  }

  // "Filter 1: ON PK Fc 31 Hz Gain 5.8 dB Q 1.41"
  void filter(const std::string& label, const std::string& rest) {
    check_one_form(false);
    saw_filter_ = true;
    const auto words = split_words(rest);
    if (words.size() < 2) bad("a Filter line needs ON or OFF and a type");
    const std::string state = lower(words[0]);
    if (state != "on" && state != "off") bad("a Filter line needs ON or OFF");
    // "None": an unused slot that some tools write out.
    if (lower(words[1]) == "none") return;
    const TypeName* type = nullptr;
    for (const TypeName& t : kTypes) {
      if (lower(words[1]) == t.key) type = &t;
    }
    if (type == nullptr) {
      bad("unknown filter type '" + words[1] + "' (known: PK, PEQ, LS, LSC, HS, HSC, LP, LPQ, HP, HPQ, NO, AP)");
    }
    size_t i = 2;
    if (is_shelf(type->type) && i < words.size()) {
      const std::string order = lower(words[i]);
      if (order == "12db") {
        ++i;  // the second-order shelf that the cookbook's is
      } else if (order == "6db") {
        bad("first-order (6 dB) shelves are not supported; give the shelf a Q or Slope");
      }
    }

    std::optional<double> fc, gain, q, bw, slope;
    for (; i < words.size(); ++i) {
      const std::string w = lower(words[i]);
      std::optional<double>* slot = w == "fc"      ? &fc
                                    : w == "gain"  ? &gain
                                    : w == "q"     ? &q
                                    : w == "bw"    ? &bw
                                    : w == "slope" ? &slope
                                                   : nullptr;
      if (slot == nullptr) bad("unknown field '" + words[i] + "'");
      if (slot->has_value()) bad("'" + words[i] + "' given twice");
      if (slot == &bw && i + 1 < words.size() && lower(words[i + 1]) == "oct") ++i;
      double v = 0.0;
      if (i + 1 >= words.size() || !read_finite_number(words[i + 1], &v)) bad("'" + words[i] + "' needs a number");
      ++i;
      if (slot == &fc && i + 1 < words.size()) {
        const std::string unit = lower(words[i + 1]);
        if (unit == "hz") {
          ++i;
        } else if (unit == "khz") {
          v *= 1000.0;
          ++i;
        }
      } else if (slot == &gain && i + 1 < words.size() && lower(words[i + 1]) == "db") {
        ++i;
      }
      *slot = v;
    }

    TargetFilter f;
    f.type = type->type;
    f.name = label + " (" + words[1];
    if (fc) f.name += " at " + format_number(*fc) + " Hz";
    f.name += ")";
    if (!fc) bad("a filter needs Fc");
    if (!(*fc > 0.0)) bad("Fc must be above 0 Hz");
    if (type->needs_gain && !gain) bad(words[1] + " needs a Gain");
    if (gain) check_gain(*gain, "Gain");
    if (int(q.has_value()) + int(bw.has_value()) + int(slope.has_value()) > 1) {
      bad("give one of Q, BW Oct and Slope");
    }
    if (q && !(*q > 0.0)) bad("Q must be above 0");
    if (bw && !(*bw > 0.0)) bad("BW Oct must be above 0");
    if (slope) {
      if (!is_shelf(f.type)) bad("Slope belongs to shelves (LS, HS)");
      // The cookbook's shelf alpha needs (A + 1/A)(1/S - 1) + 2 >= 0.
      const double a = std::pow(10.0, *gain / 40.0);
      if (!(*slope > 0.0) || (a + 1.0 / a) * (1.0 / *slope - 1.0) + 2.0 < 0.0) {
        bad("Slope " + format_number(*slope) + " is too steep for a " + format_number(*gain) +
            " dB shelf (the cookbook's S must keep the shelf monotonic)");
      }
    }
    f.fc_hz = *fc;
    f.gain_db = type->needs_gain ? *gain : 0.0;
    f.q = q;
    f.bw_octaves = bw;
    f.slope = slope;
    if (state == "off") {
      out_.warnings.push_back(at_line() + f.name + " is OFF: left out");
      return;
    }
    out_.filters.push_back(f);
  }

  // "GraphicEQ: 20 -6.2; 21 -6.1; ..."
  void graphic(const std::string& rest) {
    check_one_form(true);
    if (out_.graphic) bad("a second GraphicEQ line");
    out_.graphic = true;
    std::istringstream in(rest);
    int index = 0;
    for (std::string pair; std::getline(in, pair, ';');) {
      ++index;
      const auto words = split_words(pair);
      if (words.empty()) continue;  // a trailing ';'
      double f = 0.0, g = 0.0;
      const std::string which = "pair " + std::to_string(index);
      if (words.size() != 2 || !read_finite_number(words[0], &f) || !read_finite_number(words[1], &g)) {
        bad(which + " ('" + trim_text(pair) + "') is not 'Hz dB'");
      }
      if (f <= 0.0) bad(which + ": the frequency must be above 0 Hz");
      if (!out_.curve.empty() && f <= out_.curve.back().first) bad(which + ": the frequencies must rise");
      check_gain(g, which + " (" + format_number(f) + " Hz):");
      out_.curve.emplace_back(f, g);
    }
    if (out_.curve.empty()) bad("GraphicEQ has no points");
  }

  std::string source_;
  std::string line_;
  int line_no_ = 0;
  bool saw_filter_ = false;
  std::vector<std::string> errors_;
  Target out_;
};

}  // namespace

Target parse_target(const std::string& text, const std::string& source) {
  Parser parser(source);
  parser.parse(text);
  return parser.result();
}

Target read_target_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read '" + path + "': " + std::strerror(errno));
  std::string text(static_cast<size_t>(kMaxFileBytes) + 1, '\0');
  in.read(&text[0], kMaxFileBytes + 1);
  if (in.bad()) fail("cannot read '" + path + "'");
  text.resize(static_cast<size_t>(in.gcount()));
  return parse_target_file(text, path);
}

Target parse_target_file(const std::string& text, const std::string& path) {
  if (text.size() > static_cast<size_t>(kMaxFileBytes)) {
    usage_error("'" + path + "' is larger than 4 MB: not a correction file");
  }
  // Text is printable characters and line breaks; an audio file or any
  // other binary has NULs and control bytes, and its lines must not reach
  // the terminal in error messages.
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') || c == 0x7f) {
      usage_error("'" + path + "' is not a text file (a correction curve is Preamp, Filter or GraphicEQ lines)");
    }
  }
  return parse_target(text, path);
}

Biquad cookbook_biquad(const TargetFilter& f, int sample_rate_hz) {
  const double w0 = kTwoPi * f.fc_hz / sample_rate_hz;
  const double cw = std::cos(w0), sw = std::sin(w0);
  const double a = std::pow(10.0, f.gain_db / 40.0);
  double alpha = sw / (2.0 * f.q.value_or(kDefaultQ));
  if (f.bw_octaves) alpha = sw * std::sinh(kLn2 / 2.0 * *f.bw_octaves * w0 / sw);
  if (f.slope) alpha = sw / 2.0 * std::sqrt((a + 1.0 / a) * (1.0 / *f.slope - 1.0) + 2.0);
  double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
  const double two_sqrt_a_alpha = 2.0 * std::sqrt(a) * alpha;
  switch (f.type) {
    case FilterType::kPeak:
      b0 = 1 + alpha * a, b1 = -2 * cw, b2 = 1 - alpha * a;
      a0 = 1 + alpha / a, a1 = -2 * cw, a2 = 1 - alpha / a;
      break;
    case FilterType::kLowShelf:
      b0 = a * ((a + 1) - (a - 1) * cw + two_sqrt_a_alpha);
      b1 = 2 * a * ((a - 1) - (a + 1) * cw);
      b2 = a * ((a + 1) - (a - 1) * cw - two_sqrt_a_alpha);
      a0 = (a + 1) + (a - 1) * cw + two_sqrt_a_alpha;
      a1 = -2 * ((a - 1) + (a + 1) * cw);
      a2 = (a + 1) + (a - 1) * cw - two_sqrt_a_alpha;
      break;
    case FilterType::kHighShelf:
      b0 = a * ((a + 1) + (a - 1) * cw + two_sqrt_a_alpha);
      b1 = -2 * a * ((a - 1) + (a + 1) * cw);
      b2 = a * ((a + 1) + (a - 1) * cw - two_sqrt_a_alpha);
      a0 = (a + 1) - (a - 1) * cw + two_sqrt_a_alpha;
      a1 = 2 * ((a - 1) - (a + 1) * cw);
      a2 = (a + 1) - (a - 1) * cw - two_sqrt_a_alpha;
      break;
    case FilterType::kLowPass:
      b0 = (1 - cw) / 2, b1 = 1 - cw, b2 = (1 - cw) / 2;
      a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
      break;
    case FilterType::kHighPass:
      b0 = (1 + cw) / 2, b1 = -(1 + cw), b2 = (1 + cw) / 2;
      a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
      break;
    case FilterType::kNotch:
      b0 = 1, b1 = -2 * cw, b2 = 1;
      a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
      break;
    case FilterType::kAllPass:
      b0 = 1 - alpha, b1 = -2 * cw, b2 = 1 + alpha;
      a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
      break;
  }
  return Biquad{b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

double target_db(const Target& target, double freq_hz, int sample_rate_hz) {
  if (target.graphic) return target.preamp_db + curve_value_db(target.curve, freq_hz);
  double sum = target.preamp_db;
  for (const TargetFilter& f : target.filters) {
    // A filter at or above the Nyquist frequency has no digital form here.
    if (f.fc_hz >= 0.5 * sample_rate_hz) continue;
    sum += biquad_response_db(cookbook_biquad(f, sample_rate_hz), freq_hz, sample_rate_hz);
  }
  return sum;
}

Gains centre_reading(const Target& target) {
  constexpr double kBandReachOctaves = 1.0 / 3.0;
  Gains g{};
  for (int j = 0; j < kBands; ++j) {
    if (target.graphic) g[j] = static_cast<float>(curve_value_db(target.curve, kBandCentreHz[j]));
  }
  for (const TargetFilter& f : target.filters) {
    if (f.type != FilterType::kPeak) continue;
    int band = -1;
    double nearest = kBandReachOctaves;
    for (int j = 0; j < kBands; ++j) {
      const double octaves = std::fabs(std::log2(f.fc_hz / kBandCentreHz[j]));
      if (octaves <= nearest) nearest = octaves, band = j;
    }
    if (band >= 0) g[band] = static_cast<float>(g[band] + f.gain_db);
  }
  return g;
}

double curve_value_db(const std::vector<std::pair<double, double>>& curve, double freq_hz) {
  if (freq_hz <= curve.front().first) return curve.front().second;
  if (freq_hz >= curve.back().first) return curve.back().second;
  const auto upper = std::upper_bound(curve.begin(), curve.end(), freq_hz,
                                      [](double f, const std::pair<double, double>& p) { return f < p.first; });
  const auto& hi = *upper;
  const auto& lo = *(upper - 1);
  const double t = std::log(freq_hz / lo.first) / std::log(hi.first / lo.first);
  return lo.second + t * (hi.second - lo.second);
}

}  // namespace lumo_tool
