#include "import.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "console.h"
#include "options.h"

namespace lumo_tool {
namespace {

// A peaking filter belongs to a band when its centre lies within a third of
// an octave of the band's centre.
constexpr double kBandReachOctaves = 1.0 / 3.0;
constexpr double kMinQ = 0.5;
constexpr double kMaxQ = 4.0;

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

class Parser {
 public:
  explicit Parser(const std::string& source) : source_(source) {}

  [[noreturn]] void malformed(const std::string& what) const {
    usage_error(source_ + ":" + std::to_string(line_no_) + ": " + what + ": '" + line_ + "'");
  }

  void parse(const std::string& text) {
    std::istringstream in(text);
    for (std::string raw; std::getline(in, raw);) {
      ++line_no_;
      if (line_no_ == 1 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
      line_ = trim_text(raw);
      if (line_.empty() || line_[0] == '#') continue;
      const size_t colon = line_.find(':');
      if (colon == std::string::npos) malformed("not a Preamp, Filter or GraphicEQ line");
      const std::string key = lower(trim_text(line_.substr(0, colon)));
      const std::string rest = trim_text(line_.substr(colon + 1));
      if (key == "preamp") {
        preamp(rest);
      } else if (key == "graphiceq") {
        graphic(rest);
      } else if (key == "filter" || key.compare(0, 7, "filter ") == 0) {
        filter(trim_text(line_.substr(0, colon)), rest);
      } else {
        malformed("not a Preamp, Filter or GraphicEQ line");
      }
    }
    if (!saw_filter_ && !out_.graphic) {
      usage_error(source_ + ": no Filter or GraphicEQ line: not a correction curve");
    }
    if (out_.graphic) {
      for (int j = 0; j < kBands; ++j) {
        out_.gains[j] = static_cast<float>(curve_value_db(out_.curve, kBandCentreHz[j]));
      }
    }
    for (int j = 0; j < kBands; ++j) {
      if (!std::isfinite(out_.gains[j])) {
        usage_error(source_ + ": the gain for the " + std::to_string(kBandCentreHz[j]) +
                    " Hz band is beyond what a float holds");
      }
    }
  }

  ImportedCurve result() { return std::move(out_); }

 private:
  void check_one_form(bool graphic) {
    if ((graphic && saw_filter_) || (!graphic && out_.graphic)) {
      malformed("a file holds either Filter lines or one GraphicEQ line, not both");
    }
  }

  // "Preamp: -6.1 dB"
  void preamp(const std::string& rest) {
    const auto words = split_words(rest);
    double v = 0.0;
    if (words.empty() || words.size() > 2 || !read_finite_number(words[0], &v) ||
        (words.size() == 2 && lower(words[1]) != "db")) {
      malformed("Preamp needs a gain in dB");
    }
    if (out_.file_preamp_db) {
      out_.warnings.push_back("line " + std::to_string(line_no_) + ": a second Preamp line; the two add up");
      v += *out_.file_preamp_db;
    }
    out_.file_preamp_db = v;
  }

  // "Filter 1: ON PK Fc 31 Hz Gain 5.8 dB Q 1.41"
  void filter(const std::string& label, const std::string& rest) {
    check_one_form(false);
    saw_filter_ = true;
    const auto words = split_words(rest);
    if (words.size() < 2) malformed("a Filter line needs ON or OFF and a type");
    const std::string state = lower(words[0]);
    if (state != "on" && state != "off") malformed("a Filter line needs ON or OFF");
    const std::string& type = words[1];
    const std::string type_key = lower(type);
    const bool peaking = type_key == "pk" || type_key == "peq";

    std::optional<double> fc, gain, q;
    for (size_t i = 2; i < words.size(); ++i) {
      const std::string w = lower(words[i]);
      double v = 0.0;
      std::optional<double>* slot = w == "fc" ? &fc : w == "gain" ? &gain : w == "q" ? &q : nullptr;
      if (slot == nullptr) {
        if (peaking) malformed("unknown field '" + words[i] + "'");
        continue;  // other types may carry fields of their own; they are skipped anyway
      }
      if (i + 1 >= words.size() || !read_finite_number(words[i + 1], &v)) {
        malformed("'" + words[i] + "' needs a number");
      }
      *slot = v;
      ++i;
      const char* unit = slot == &fc ? "hz" : slot == &gain ? "db" : nullptr;
      if (unit != nullptr && i + 1 < words.size() && lower(words[i + 1]) == unit) ++i;
    }

    std::string name = label + " (" + type;
    if (fc) name += " at " + format_number(*fc) + " Hz";
    name += ")";
    if (state == "off") {
      out_.warnings.push_back(name + " is OFF: skipped");
      return;
    }
    if (!peaking) {
      out_.warnings.push_back(name + " skipped: only peaking (PK) filters map onto the bands");
      return;
    }
    if (!fc || !gain) malformed("a peaking filter needs Fc and Gain");
    if (*fc <= 0.0) malformed("Fc must be above 0 Hz");

    int band = -1;
    double nearest = kBandReachOctaves;
    for (int j = 0; j < kBands; ++j) {
      const double octaves = std::fabs(std::log2(*fc / kBandCentreHz[j]));
      if (octaves <= nearest) {
        nearest = octaves;
        band = j;
      }
    }
    if (band < 0) {
      out_.warnings.push_back(name + " skipped: no band centre within a third of an octave");
      return;
    }
    if (q && (*q < kMinQ || *q > kMaxQ)) {
      out_.warnings.push_back(name + ": Q " + format_number(*q) +
                              " is outside 0.5 to 4; applied with the band's own width");
    }
    if (band_used_[band]) {
      out_.warnings.push_back(name + " adds to another filter on the " +
                              std::to_string(kBandCentreHz[band]) + " Hz band");
    }
    band_used_[band] = true;
    out_.gains[band] = static_cast<float>(out_.gains[band] + *gain);
  }

  // "GraphicEQ: 20 -6.2; 21 -6.1; ..."
  void graphic(const std::string& rest) {
    check_one_form(true);
    if (out_.graphic) malformed("a second GraphicEQ line");
    out_.graphic = true;
    std::istringstream in(rest);
    int index = 0;
    for (std::string pair; std::getline(in, pair, ';');) {
      ++index;
      const auto words = split_words(pair);
      if (words.empty()) continue;  // a trailing ';'
      double f = 0.0, g = 0.0;
      if (words.size() != 2 || !read_finite_number(words[0], &f) || !read_finite_number(words[1], &g)) {
        malformed("pair " + std::to_string(index) + " ('" + trim_text(pair) + "') is not 'Hz dB'");
      }
      if (f <= 0.0) malformed("pair " + std::to_string(index) + ": the frequency must be above 0 Hz");
      if (!out_.curve.empty() && f <= out_.curve.back().first) {
        malformed("pair " + std::to_string(index) + ": the frequencies must rise");
      }
      out_.curve.emplace_back(f, g);
    }
    if (out_.curve.empty()) malformed("GraphicEQ has no points");
  }

  std::string source_;
  std::string line_;
  int line_no_ = 0;
  bool saw_filter_ = false;
  bool band_used_[kBands] = {};
  ImportedCurve out_;
};

}  // namespace

ImportedCurve parse_import(const std::string& text, const std::string& source) {
  Parser parser(source);
  parser.parse(text);
  return parser.result();
}

ImportedCurve import_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read --import file '" + path + "': " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) fail("cannot read --import file '" + path + "'");
  return parse_import(text.str(), path);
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

CurveError curve_error(const ImportedCurve& imported, int sample_rate_hz) {
  CurveError worst{0.0, kBandCentreHz[0]};
  const double top = std::min(20000.0, 0.49 * sample_rate_hz);
  constexpr int kPoints = 400;
  for (int i = 0; i <= kPoints; ++i) {
    const double f = 20.0 * std::pow(top / 20.0, static_cast<double>(i) / kPoints);
    const double diff =
        std::fabs(curve_value_db(imported.curve, f) - bands_response_db(imported.gains, f, sample_rate_hz));
    if (diff > worst.max_db) worst = {diff, f};
  }
  return worst;
}

void report_import(const ImportedCurve& imported, const std::string& path, int sample_rate_hz) {
  for (const std::string& w : imported.warnings) warn("%s: %s", path.c_str(), w.c_str());
  say("imported %s (%s form): gains %s dB", path.c_str(), imported.graphic ? "graphic" : "parametric",
      gains_text(imported.gains).c_str());
  const double own = any_band_active(imported.gains) ? preamp_offset_db(imported.gains) : 0.0;
  if (imported.file_preamp_db) {
    say("  file's preamp %+.2f dB (not applied); the effect's own preamp offset %+.2f dB; difference %+.2f dB",
        *imported.file_preamp_db, own, own - *imported.file_preamp_db);
  } else {
    say("  the file gives no preamp; the effect's own preamp offset is %+.2f dB", own);
  }
  if (imported.graphic) {
    const CurveError e = curve_error(imported, sample_rate_hz);
    say("  largest difference between the curve and the bands' designed response (the bands alone, "
        "20 Hz to 20 kHz): %.2f dB at %.0f Hz",
        e.max_db, e.at_hz);
  }
}

}  // namespace lumo_tool
