/*
 * Turns the text of a correction file into a Target and works out the gain in dB that the target
 * asks for at a frequency. Bytes pass a size and text check, then go either to the parser for
 * columns or to the one for labelled lines. Faults in single lines are collected and thrown
 * together at the end, so a user sees them in one go. Curves are read by interpolation over log
 * frequency, while filters become biquads whose shape depends on the sample rate. That is why some
 * checks and warnings are separate calls that take the rate.
 */
#include "target.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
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
// Past this many, more error lines tell nothing more.
constexpr size_t kMaxErrorLines = 20;
// Stacked boosts beyond this are a mistake, not a correction.
constexpr double kMaxTargetDb = 60.0;

std::string lower(std::string s) {
  // The cast matters: std::tolower is undefined for negative values, which a plain char above 0x7F
  // can have.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the decimal number at the start of `s` (sign, digits, one
// point, an exponent), 0 if there is none.
size_t decimal_length(const std::string& s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // Counts digits on both sides of the point, so "5." and ".5" are numbers, while "+" and "." give
  // 0.
  size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    // The exponent is taken when at least one digit follows it: "3e-2" has length 4, but "3e" has
    // length 1 and leaves the "e" over.
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    const size_t first = j;
    while (j < s.size() && is_digit(s[j])) ++j;
    if (j > first) i = j;
  }
  return i;
}

// Words separated by blanks; a number with its unit attached ("1000Hz",
// "1.2kHz", "-2.5dB") is two words.
std::vector<std::string> split_words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) {
    const size_t n = decimal_length(w);
    const std::string unit = lower(w.substr(n));
    // Splits at these three units and no others; "12x" stays one word, and the caller then refuses
    // it with the full word in the message.
    if (n > 0 && n < w.size() && (unit == "hz" || unit == "khz" || unit == "db")) {
      words.push_back(w.substr(0, n));
      words.push_back(w.substr(n));
    } else {
      words.push_back(w);
    }
  }
  return words;
}

// needs_gain also tells whether a gain has any use: for the types without it, a given Gain is
// dropped with a warning and stored as 0.
struct TypeName {
  const char* key;
  FilterType type;
  bool needs_gain;
};
// The keys must be lower case, since the lookup lowers the word from the file and not the key.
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
  // Holds neither source nor line number; ErrorList::add puts those in front.
  std::string what;
};

// Callers rely on this not returning: filter() reads *fc and *gain after checks that end here when
// the value is absent.
[[noreturn]] void bad(const std::string& what) { throw LineError{what}; }

// The lines of a text, each with its tabs as spaces, without its line break.
std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string raw; std::getline(in, raw);) {
    // A UTF-8 byte-order mark can stand at the start of the text alone. Left in place, it would
    // become part of the first label or number.
    if (lines.empty() && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
    // The separator sets further down hold a blank but no tab, so they depend on this step.
    std::replace(raw.begin(), raw.end(), '\t', ' ');
    // Blank lines are kept too, so that index + 1 is the line number in messages.
    lines.push_back(raw);
  }
  return lines;
}

// Errors of every line, joined into one usage error as main prints them.
class ErrorList {
 public:
  explicit ErrorList(const std::string& source) : source_(source) {}
  void add(int line_no, const std::string& what, const std::string& line) {
    // Gives, for example, "eq.txt:3: Fc must be above 0 Hz: 'Filter 1: ON PK Fc 0 Hz'".
    errors_.push_back(source_ + ":" + std::to_string(line_no) + ": " + what + ": '" + line + "'");
  }
  void raise_if_any() const {
    if (errors_.empty()) return;
    std::string message = errors_[0];
    // The first error goes without the prefix and the later ones bring their own. With 25 errors,
    // 20 are listed and "... and 5 more" follows; the exception still carries the full list.
    for (size_t i = 1; i < errors_.size() && i < kMaxErrorLines; ++i) message += "\nlumo-eq: " + errors_[i];
    if (errors_.size() > kMaxErrorLines) {
      message += "\nlumo-eq: ... and " + std::to_string(errors_.size() - kMaxErrorLines) + " more";
    }
    throw TargetFileError(message, errors_);
  }

 private:
  std::string source_;
  std::vector<std::string> errors_;
};

// ---- Column files -----------------------------------------------------------

enum class LineKind { kBlank, kComment, kData, kOther };

// Expects trimmed text: a leading blank would hide the mark.
bool is_comment(const std::string& t) { return !t.empty() && (t[0] == '*' || t[0] == '#' || t[0] == ';'); }

// A field of a data line: a decimal number, or a word that means to be one
// but is no finite value (its line is an error, not a header).
bool numeric_field(const std::string& f) {
  // The sign is dropped before the word test, so "-inf" makes a data line, which read_decimal
  // later refuses as not finite.
  const std::string l = lower(f[0] == '+' || f[0] == '-' ? f.substr(1) : f);
  return decimal_length(f) == f.size() || l == "nan" || l == "inf" || l == "infinity";
}

// A run of separators counts as one, so no field is ever empty: "20,, 3" gives "20" and "3".
std::vector<std::string> split_fields(const std::string& text, const char* separators) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (true) {
    i = text.find_first_not_of(separators, i);
    if (i == std::string::npos) break;
    const size_t end = text.find_first_of(separators, i);
    fields.push_back(text.substr(i, end == std::string::npos ? std::string::npos : end - i));
    // At the end of the text this is npos; the next search from there finds nothing and ends the
    // loop.
    i = end;
  }
  return fields;
}

constexpr const char* kSeparators = " ,;";

// The line without a trailing "# comment".
std::string without_comment(const std::string& line) { return trim_text(line.substr(0, line.find('#'))); }

// "20,5 -3,2": numbers with a decimal comma beside other separators.
bool has_decimal_comma(const std::string& t) {
  // The comma is left out of the separators so that it stays inside its field. "20,5" alone is one
  // field and passes as two columns, and "20, 5" has no digit right after its comma.
  const auto fields = split_fields(t, " ;");
  if (fields.size() < 2) return false;
  for (const std::string& f : fields) {
    const size_t comma = f.find(',');
    if (comma != std::string::npos && comma > 0 && comma + 1 < f.size() && is_digit(f[comma - 1]) &&
        is_digit(f[comma + 1])) {
      return true;
    }
  }
  return false;
}

LineKind line_kind(const std::string& line) {
  const std::string t = trim_text(line);
  if (t.empty()) return LineKind::kBlank;
  if (is_comment(t)) return LineKind::kComment;
  const std::string body = without_comment(t);
  // Counted as data so that parse_columns can name the decimal comma as the fault, instead of
  // taking the line for a header or stray text.
  if (has_decimal_comma(body)) return LineKind::kData;
  const auto fields = split_fields(body, kSeparators);
  if (fields.size() < 2) return LineKind::kOther;
  for (const std::string& f : fields) {
    // One field that is no number is enough to make the line a possible header.
    if (!numeric_field(f)) return LineKind::kOther;
  }
  return LineKind::kData;
}

// A label of the other forms ("Preamp:", "Filter 1:", "GraphicEQ:").
bool has_known_label(const std::string& line) {
  const std::string t = lower(trim_text(line));
  // The character after "filter" is checked so that a header or note starting with "filtered" is
  // not taken for a label.
  const bool filter = t.compare(0, 6, "filter") == 0 && (t.size() == 6 || t[6] == ' ' || t[6] == ':' || is_digit(t[6]));
  return filter || t.compare(0, 7, "preamp:") == 0 || t.compare(0, 10, "graphiceq:") == 0;
}

// A column file: at least two data lines, no line of the other forms. Its
// other lines must be blank, comments or one header right before the data.
bool is_column_file(const std::vector<std::string>& lines) {
  int data = 0;
  for (const std::string& l : lines) {
    // One labelled line settles it, wherever it stands. Stray text does not: parse_columns reports
    // that line by line.
    if (has_known_label(l)) return false;
    if (line_kind(l) == LineKind::kData) ++data;
  }
  return data >= 2;
}

void parse_columns(const std::vector<std::string>& lines, const std::string& column, Target* out,
                   ErrorList* errors) {
  // The search for the first data line has no bound of its own; it ends because is_column_file has
  // found at least two such lines.
  size_t first_data = 0;
  while (line_kind(lines[first_data]) != LineKind::kData) ++first_data;
  int header = -1;
  // The header has to touch the data. With a blank line between them there are no column names,
  // and the text line is reported as an error.
  if (first_data > 0 && line_kind(lines[first_data - 1]) == LineKind::kOther) {
    header = static_cast<int>(first_data) - 1;
    for (const std::string& name : split_fields(trim_text(lines[header]), kSeparators)) out->columns.push_back(name);
  }
  // Column 0 is the frequency and the one after it is the default for dB.
  size_t index = 1;
  if (!column.empty()) {
    if (out->columns.empty()) {
      usage_error("--column " + column + ": " + out->source + " has no header line naming its columns");
    }
    size_t found = out->columns.size();
    for (size_t k = 0; k < out->columns.size(); ++k) {
      // Case does not matter, and where two columns share a name the last one wins.
      if (lower(out->columns[k]) == lower(column)) found = k;
    }
    // The frequency column is refused as well, since it cannot serve as the dB column.
    if (found == out->columns.size() || found == 0) {
      std::string names;
      for (size_t k = 1; k < out->columns.size(); ++k) names += (k > 1 ? ", " : "") + out->columns[k];
      usage_error("--column " + column + ": " + out->source + " has no dB column of that name (its columns: " +
                  out->columns[0] + " (the frequency), " + names + ")");
    }
    index = found;
    out->column = out->columns[found];
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    const int line_no = static_cast<int>(i) + 1;
    const std::string t = trim_text(lines[i]);
    try {
      const LineKind kind = line_kind(t);
      if (kind == LineKind::kBlank || kind == LineKind::kComment || static_cast<int>(i) == header) continue;
      if (kind == LineKind::kOther) {
        bad("not a data line (frequency and dB, or a comment starting with *, # or ;)");
      }
      const std::string body = without_comment(t);
      if (has_decimal_comma(body)) bad("a decimal comma: write numbers with a decimal point");
      const auto fields = split_fields(body, kSeparators);
      // Indexes count from 0 and the message from 1: a missing index 2 reads "no column 3".
      if (fields.size() <= index) bad("no column " + std::to_string(index + 1));
      double f = 0.0, g = 0.0;
      if (!read_decimal(fields[0], &f) || !read_decimal(fields[index], &g)) bad("a value that is not finite");
      if (f <= 0.0) bad("the frequency must be above 0 Hz");
      // Equal frequencies are refused too: curve_value_db searches the points in order and divides
      // by the log of the ratio of two neighbours, which would be zero.
      if (!out->curve.empty() && f <= out->curve.back().first) bad("the frequencies must rise");
      out->curve.emplace_back(f, g);
    } catch (const LineError& e) {
      errors->add(line_no, e.what, t);
    }
  }
  errors->raise_if_any();
  if (out->curve.size() < 2) usage_error(out->source + ": a measured curve needs at least 2 points");
}

// ---- Preamp, Filter and GraphicEQ lines -----------------------------------------

class Parser {
 public:
  // Keeps a reference, so the Target must outlive the parser, which fills it line by line.
  explicit Parser(Target* out) : out_(*out) {}

  void parse(const std::vector<std::string>& lines, ErrorList* errors) {
    for (const std::string& raw : lines) {
      ++line_no_;
      line_ = trim_text(raw);
      if (line_.empty() || line_[0] == '#') continue;
      // The comment is cut before parsing, while an error message quotes the line in full.
      line_ = without_comment(line_);
      try {
        parse_line();
      } catch (const LineError& e) {
        errors->add(line_no_, e.what, trim_text(raw));
      }
    }
    errors->raise_if_any();
    // Comes after the line errors, so that a file whose filters were all faulty is told about the
    // faults and not about having no filters. A file with nothing but a Preamp ends here too.
    if (out_.filters.empty() && !out_.graphic) {
      usage_error(out_.source + ": no usable Filter or GraphicEQ line (every filter OFF, or none at all): "
                  "not a target curve");
    }
  }

 private:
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
    } else if (key == "filter" || (key.compare(0, 7, "filter ") == 0 &&
                                   trim_text(key.substr(7)).find_first_not_of("0123456789") == std::string::npos)) {
      // Reached by "Filter" alone or followed by a blank and digits, such as "Filter 12"; "Filter
      // A" ends in the error below.
      filter(label, rest);
    } else {
      bad("not a Preamp, Filter or GraphicEQ line");
    }
  }

  void check_one_form(bool graphic) {
    // Either form may come first. Both flags are set before a line's own content is checked, so a
    // filter that is OFF, None or faulty already rules out a GraphicEQ line.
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
    // "-6.1dB" and "-6.1 dB" both arrive as two words, and the unit may be absent.
    const auto words = split_words(rest);
    double v = 0.0;
    if (words.empty() || words.size() > 2 || !read_decimal(words[0], &v) ||
        (words.size() == 2 && lower(words[1]) != "db")) {
      bad("Preamp needs a gain in dB and nothing more");
    }
    if (out_.has_preamp) out_.warnings.push_back(at_line() + "a second Preamp line; the two add up");
    // Decibels of gains in series add: -6 and -1 make -7.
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
    if (lower(words[1]) == "none") {
      if (words.size() > 2) bad("an unused (None) filter takes nothing more");
      // Leaves without a warning, unlike a filter that is OFF.
      return;
    }
    const TypeName* type = nullptr;
    for (const TypeName& t : kTypes) {
      if (lower(words[1]) == t.key) type = &t;
    }
    if (type == nullptr) {
      bad("unknown filter type '" + words[1] + "' (known: PK, PEQ, LS, LSC, HS, HSC, LP, LPQ, HP, HPQ, NO, AP)");
    }
    size_t i = 2;
    // "LS 12dB" (split into "12" "dB" as every number with its unit).
    if (is_shelf(type->type) && i + 1 < words.size() && lower(words[i + 1]) == "db") {
      if (words[i] == "12") {
        i += 2;  // the second-order shelf that the cookbook's is
      } else if (words[i] == "6") {
        bad("first-order (6 dB) shelves are not supported; give the shelf a Q or Slope");
      }
    }

    std::optional<double> fc, gain, q, bw, slope;
    for (; i < words.size(); ++i) {
      const std::string w = lower(words[i]);
      // Points at the variable that the field fills, so that the checks for repeats and for the
      // number are written once for the five fields.
      std::optional<double>* slot = w == "fc"      ? &fc
                                    : w == "gain"  ? &gain
                                    : w == "q"     ? &q
                                    : w == "bw"    ? &bw
                                    : w == "slope" ? &slope
                                                   : nullptr;
      if (slot == nullptr) bad("unknown field '" + words[i] + "'");
      if (slot->has_value()) bad("'" + words[i] + "' given twice");
      // "Oct" stands between BW and its number, as in "BW Oct 1.5", so it is skipped before the
      // number is read.
      if (slot == &bw && i + 1 < words.size() && lower(words[i + 1]) == "oct") ++i;
      double v = 0.0;
      if (i + 1 >= words.size() || !read_decimal(words[i + 1], &v)) {
        bad("'" + words[i] + "' needs a decimal number");
      }
      // Moves on to the number; a unit after it is consumed by one more step, and the loop's own
      // step then reaches the next field. "Fc 1.2 kHz" becomes 1200. After Q, BW or Slope a unit
      // is not expected and counts as an unknown field.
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
    f.line = line_no_;
    // Put together before the checks because the warnings below name the filter, as in "Filter 1
    // (PK at 31 Hz)".
    f.name = label + " (" + words[1];
    if (fc) f.name += " at " + format_number(*fc) + " Hz";
    f.name += ")";
    if (!fc) bad("a filter needs Fc");
    if (!(*fc > 0.0)) bad("Fc must be above 0 Hz");
    if (type->needs_gain && !gain) bad(words[1] + " needs a Gain");
    if (gain) check_gain(*gain, "Gain");
    if (gain && !type->needs_gain) {
      out_.warnings.push_back(at_line() + f.name + " has no gain: its Gain is ignored");
    }
    // With none of the three given, cookbook_biquad uses its default Q.
    if (int(q.has_value()) + int(bw.has_value()) + int(slope.has_value()) > 1) {
      bad("give one of Q, BW Oct and Slope");
    }
    if (q && !(*q > 0.0)) bad("Q must be above 0");
    if (bw && !(*bw > 0.0)) bad("BW Oct must be above 0");
    if (slope) {
      if (!is_shelf(f.type)) bad("Slope belongs to shelves (LS, HS)");
      if (!(*slope > 0.0)) bad("Slope must be above 0");
      // The cookbook's shelf alpha needs (A + 1/A)(1/S - 1) + 2 >= 0.
      const double a = std::pow(10.0, *gain / 40.0);
      // Keeps the square root in cookbook_biquad from getting a negative number. For a 12 dB shelf
      // a + 1/a is about 2.496: Slope 5 gives about +0.003 and passes, Slope 6 gives about -0.08
      // and is refused. *gain is present at this point, since shelves need one.
      if ((a + 1.0 / a) * (1.0 / *slope - 1.0) + 2.0 < 0.0) {
        bad("Slope " + format_number(*slope) + " is too steep for a " + format_number(*gain) +
            " dB shelf (the cookbook's S must keep the shelf monotonic)");
      }
    }
    f.fc_hz = *fc;
    f.gain_db = type->needs_gain ? *gain : 0.0;
    f.q = q;
    f.bw_octaves = bw;
    f.slope = slope;
    // Tested last, so that a faulty line is reported even when its filter is off.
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
    // Set before the points are read, so that a second line is refused even when the first one was
    // faulty.
    out_.graphic = true;
    std::istringstream in(rest);
    int index = 0;
    for (std::string pair; std::getline(in, pair, ';');) {
      // Empty pieces count as well, so the number in a message is the position between the
      // semicolons.
      ++index;
      const auto words = split_fields(pair, " ");
      if (words.empty()) continue;  // a trailing ';'
      double f = 0.0, g = 0.0;
      const std::string which = "pair " + std::to_string(index);
      if (words.size() != 2 || !read_decimal(words[0], &f) || !read_decimal(words[1], &g)) {
        bad(which + " ('" + trim_text(pair) + "') is not 'Hz dB'");
      }
      if (f <= 0.0) bad(which + ": the frequency must be above 0 Hz");
      // The same strict order as for columns, for the same lookup. The first bad pair ends the
      // line, so one error is reported per GraphicEQ line.
      if (!out_.curve.empty() && f <= out_.curve.back().first) bad(which + ": the frequencies must rise");
      check_gain(g, which + " (" + format_number(f) + " Hz):");
      out_.curve.emplace_back(f, g);
    }
    if (out_.curve.empty()) bad("GraphicEQ has no points");
  }

  Target& out_;
  std::string line_;
  int line_no_ = 0;
  bool saw_filter_ = false;
};

// UTF-16 with a byte-order mark as UTF-8; anything else as it is.
std::string from_utf16(const std::string& bytes) {
  if (bytes.size() < 2) return bytes;
  const unsigned char b0 = bytes[0], b1 = bytes[1];
  const bool le = b0 == 0xFF && b1 == 0xFE, be = b0 == 0xFE && b1 == 0xFF;
  if (!le && !be) return bytes;
  std::string out;
  // The 16-bit value at byte i, with its two bytes taken in the order that the mark announced.
  auto unit = [&](size_t i) {
    const unsigned lo = static_cast<unsigned char>(bytes[i + (le ? 0 : 1)]);
    const unsigned hi = static_cast<unsigned char>(bytes[i + (le ? 1 : 0)]);
    return hi << 8 | lo;
  };
  // Starts behind the mark, so none is left in the result; a lone last byte is ignored.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    unsigned c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
      const unsigned low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. The extra step of 2 skips the second half.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // Two bytes: U+00E9 becomes C3 A9.
      out += static_cast<char>(0xC0 | c >> 6), out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12), out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18), out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F)), out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

bool read_decimal(const std::string& text, double* value) {
  const std::string t = trim_text(text);
  // The whole text must be one plain decimal number: "12dB" and "0x10" end here, and *value is
  // left as it was.
  if (t.empty() || decimal_length(t) != t.size()) return false;
  return read_finite_number(t, value);
}

Target parse_target(const std::string& text, const std::string& source, const std::string& column) {
  Target out;
  out.source = source;
  const std::vector<std::string> lines = text_lines(text);
  ErrorList errors(source);
  // Asked first, because the labelled-line parser would report each row of a column file as an
  // error. `column` has a meaning for column files alone.
  if (is_column_file(lines)) {
    // `graphic` is set as well, so that the code that evaluates a target reads this curve like
    // that of a GraphicEQ line.
    out.graphic = out.measured = true;
    parse_columns(lines, column, &out, &errors);
    return out;
  }
  Parser(&out).parse(lines, &errors);
  return out;
}

Target read_target_file(const std::string& path, const std::string& column) {
  struct stat st {};
  // Tested ahead of the open, since on Linux a folder can often be opened for reading and fails
  // only when it is read. If stat itself fails, the open below reports the reason.
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    usage_error("'" + path + "' is a folder; give the target file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read '" + path + "': " + std::strerror(errno));
  // One byte more than the limit: a file that fills it is known to be too large without being read
  // to its end.
  std::string text(static_cast<size_t>(kMaxFileBytes) + 1, '\0');
  in.read(&text[0], kMaxFileBytes + 1);
  // A file shorter than the buffer sets the eof and fail bits, which is the normal case, so bad()
  // alone is tested.
  if (in.bad()) fail("cannot read '" + path + "'");
  text.resize(static_cast<size_t>(in.gcount()));
  return parse_target_file(text, path, column);
}

Target parse_target_file(std::string text, const std::string& path, const std::string& column) {
  if (text.size() > static_cast<size_t>(kMaxFileBytes)) {
    usage_error("'" + path + "' is larger than 4 MB: not a correction file");
  }
  // Has to come before the scan for control bytes, because plain Latin text in UTF-16 has a NUL in
  // every character. The size limit above counts the bytes as they were read.
  text = from_utf16(text);
  // Text is printable characters and line breaks; an audio file or any
  // other binary has NULs and control bytes, and its lines must not reach
  // the terminal in error messages.
  for (unsigned char c : text) {
    // Bytes from 0x80 up pass, so UTF-8 names and comments are accepted.
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') || c == 0x7f) {
      usage_error("'" + path + "' is not a text file (a correction curve is Preamp, Filter or GraphicEQ lines, "
                  "or columns of frequency and dB)");
    }
  }
  return parse_target(text, path, column);
}

std::vector<std::string> target_warnings(const Target& target, int sample_rate_hz) {
  std::vector<std::string> warnings = target.warnings;
  const double nyquist = 0.5 * sample_rate_hz;
  for (const TargetFilter& f : target.filters) {
    // The same limit as in check_target_at_rate and target_db, so the warning names just the
    // filters that those leave out.
    if (f.fc_hz >= nyquist) {
      warnings.push_back("line " + std::to_string(f.line) + ": " + f.name + " is at or above the Nyquist frequency of " +
                         format_number(nyquist) + " Hz: left out");
    }
  }
  return warnings;
}

void check_target_at_rate(const Target& target, int sample_rate_hz) {
  if (target.graphic) return;
  const double nyquist = 0.5 * sample_rate_hz;
  std::vector<Biquad> filters;
  std::vector<double> probes;
  for (const TargetFilter& f : target.filters) {
    if (f.fc_hz < nyquist) filters.push_back(cookbook_biquad(f, sample_rate_hz)), probes.push_back(f.fc_hz);
  }
  if (filters.empty()) {
    usage_error(target.source + ": no usable filter at " + std::to_string(sample_rate_hz) +
                " Hz (every filter is at or above the Nyquist frequency of " + format_number(nyquist) +
                " Hz): not a target curve");
  }
  // Where boosts stack: 1/48 octave apart, and at every filter's centre
  // while there are few enough for that to stay quick.
  constexpr size_t kMaxCentreProbes = 1000;
  // With very many filters the grid alone is used, since the work grows with probes times filters.
  if (probes.size() > kMaxCentreProbes) probes.clear();
  // Steps of about 1.45%: from 10 Hz to 24000 Hz that is about 540 probes.
  for (double f = 10.0; f < nyquist; f *= std::pow(2.0, 1.0 / 48)) probes.push_back(f);
  for (double f : probes) {
    // The preamp counts. Two +35 dB peaks at one frequency make 70 dB and are refused, but with a
    // preamp of -12 dB they reach 58 and pass.
    double db = target.preamp_db;
    for (const Biquad& q : filters) db += biquad_response_db(q, f, sample_rate_hz);
    if (db > kMaxTargetDb) {
      char at[128];
      std::snprintf(at, sizeof at, "%+.2f dB at %.0f Hz", db, f);
      usage_error(target.source + ": the filters add up to " + at +
                  ", beyond +60 dB: stacked boosts are no correction");
    }
  }
}

double smoothed_curve_db(const std::vector<std::pair<double, double>>& curve, double freq_hz, int n) {
  // Over u = log2 f the curve is piecewise linear, so the mean is exact as
  // trapezoids between the window's ends and the points inside it.
  const double half = 0.5 / n, u0 = std::log2(freq_hz) - half, u1 = std::log2(freq_hz) + half;
  std::vector<double> us{u0};
  for (const auto& p : curve) {
    const double u = std::log2(p.first);
    // Points on the window's ends are left out because the ends are added themselves. The curve
    // rises in frequency, so `us` is in order without sorting.
    if (u > u0 && u < u1) us.push_back(u);
  }
  us.push_back(u1);
  double sum = 0.0;
  for (size_t k = 1; k < us.size(); ++k) {
    const double a = curve_value_db(curve, std::exp2(us[k - 1])), b = curve_value_db(curve, std::exp2(us[k]));
    sum += 0.5 * (a + b) * (us[k] - us[k - 1]);
  }
  // Divided by the width, the area becomes a mean in dB, not in power.
  return sum / (u1 - u0);
}

// Needs fc_hz above 0 and below the Nyquist frequency, where sw is positive; with a bandwidth, sw
// is also a divisor. The callers in this file leave out filters above that range.
Biquad cookbook_biquad(const TargetFilter& f, int sample_rate_hz) {
  const double w0 = kTwoPi * f.fc_hz / sample_rate_hz;
  const double cw = std::cos(w0), sw = std::sin(w0);
  // The square root of the linear gain, hence 40 and not 20: for +12 dB it is about 2.0, and a
  // peak reaches a * a, about 4, at its centre.
  const double a = std::pow(10.0, f.gain_db / 40.0);
  // A bandwidth replaces Q and a slope replaces both, but the parser lets through no more than one
  // of the three.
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
      // At 0 Hz the coefficients of the top sum to a * a times those of the bottom, the full gain;
      // towards the Nyquist frequency the ratio goes to 1.
      b0 = a * ((a + 1) - (a - 1) * cw + two_sqrt_a_alpha);
      b1 = 2 * a * ((a - 1) - (a + 1) * cw);
      b2 = a * ((a + 1) - (a - 1) * cw - two_sqrt_a_alpha);
      a0 = (a + 1) + (a - 1) * cw + two_sqrt_a_alpha;
      a1 = -2 * ((a - 1) + (a + 1) * cw);
      a2 = (a + 1) + (a - 1) * cw - two_sqrt_a_alpha;
      break;
    case FilterType::kHighShelf:
      // The low shelf with the sign of each cosine term turned, which moves the full gain to the
      // top end.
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
      // The top has the bottom's coefficients in reverse order, so the magnitude is 1 at any
      // frequency and just the phase changes.
      b0 = 1 - alpha, b1 = -2 * cw, b2 = 1 + alpha;
      a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
      break;
  }
  // Scaled so that a0 is 1, which is why Biquad holds five numbers.
  return Biquad{b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

double target_db(const Target& target, double freq_hz, int sample_rate_hz) {
  if (target.graphic) return target.preamp_db + curve_value_db(target.curve, freq_hz);
  double sum = target.preamp_db;
  for (const TargetFilter& f : target.filters) {
    // A filter at or above the Nyquist frequency has no digital form here.
    if (f.fc_hz >= 0.5 * sample_rate_hz) continue;
    // The filters act in series, so their decibels add. Each call designs the biquads afresh.
    sum += biquad_response_db(cookbook_biquad(f, sample_rate_hz), freq_hz, sample_rate_hz);
  }
  return sum;
}

Gains centre_reading(const Target& target) {
  // A peak at 35 Hz is 0.18 octave from the 31 Hz band and counts for it; one at 40 Hz is 0.37
  // octave away and does not.
  constexpr double kBandReachOctaves = 1.0 / 3.0;
  Gains g{};
  for (int j = 0; j < kBands; ++j) {
    // The preamp is not part of these gains.
    if (target.graphic) g[j] = static_cast<float>(curve_value_db(target.curve, kBandCentreHz[j]));
  }
  for (const TargetFilter& f : target.filters) {
    // Shelves, passes and notches have no single band to stand for, so they add nothing.
    if (f.type != FilterType::kPeak) continue;
    int band = -1;
    double nearest = kBandReachOctaves;
    for (int j = 0; j < kBands; ++j) {
      const double octaves = std::fabs(std::log2(f.fc_hz / kBandCentreHz[j]));
      // Starting from the reach limit makes one comparison do both jobs: the band must be close
      // enough and the nearest so far.
      if (octaves <= nearest) nearest = octaves, band = j;
    }
    // Added, not assigned, so several peaks near one band sum up.
    if (band >= 0) g[band] = static_cast<float>(g[band] + f.gain_db);
  }
  return g;
}

double curve_value_db(const std::vector<std::pair<double, double>>& curve, double freq_hz) {
  // Beyond its ends the curve stays level. It must hold at least one point, as front() and back()
  // need one.
  if (freq_hz <= curve.front().first) return curve.front().second;
  if (freq_hz >= curve.back().first) return curve.back().second;
  // The two returns above leave frequencies strictly inside the curve, so there is a point on each
  // side and `upper - 1` exists.
  const auto upper = std::upper_bound(curve.begin(), curve.end(), freq_hz,
                                      [](double f, const std::pair<double, double>& p) { return f < p.first; });
  const auto& hi = *upper;
  const auto& lo = *(upper - 1);
  // Linear in dB over log frequency: between 100 Hz at 0 dB and 400 Hz at 6 dB, 200 Hz gives t =
  // 0.5 and 3 dB.
  const double t = std::log(freq_hz / lo.first) / std::log(hi.first / lo.first);
  return lo.second + t * (hi.second - lo.second);
}

}  // namespace lumo_tool
