// Every row of the three tables in tests/data/golden, computed by an
// implementation written apart from this one, against the library's own
// band design, preamp offset and static curve, bit for bit. The tables are
// never edited: a row that the stated arithmetic shows to be wrong would
// become a named exception here, with its reason.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dynamics/sa6_dynamic_processor.h"
#include "dynamics/sa6_dynamic_processor_internal.h"
#include "eq/band_design_internal.h"
#include "eq/stereo_eq_internal.h"
#include "platform/platform.h"
#include "support/dynamics_support.h"
#include "support/eq_support.h"
#include "support/log_capture.h"

namespace {

using lumo_test::float_bits;

struct Row {
  int line;  // in the file, from 1, for the failure message
  std::string text;
  std::vector<std::string> fields;
};

// The rows of a table: one case per line, '#' lines describe the columns.
// Fails the test unless every row has `columns` fields.
std::vector<Row> read_table(const std::string& name, size_t columns) {
  std::vector<Row> rows;
  const std::string path = std::string(LUMO_GOLDEN_DIR) + "/" + name;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  std::string text;
  for (int line = 1; std::getline(in, text); ++line) {
    if (text.empty() || text[0] == '#') continue;
    Row row{line, text, {}};
    std::istringstream fields(text);
    for (std::string field; fields >> field;) row.fields.push_back(field);
    EXPECT_EQ(row.fields.size(), columns) << name << ":" << line << ": " << text;
    if (row.fields.size() == columns) rows.push_back(row);
  }
  return rows;
}

float from_bits(const std::string& hex) {
  char* end = nullptr;
  const unsigned long bits = std::strtoul(hex.c_str(), &end, 16);
  EXPECT_TRUE(hex.size() == 8 && *end == '\0') << "not a float pattern: " << hex;
  const uint32_t b = static_cast<uint32_t>(bits);
  float x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// Collects the rows whose results differ and reports the first few in full.
class Mismatches {
 public:
  explicit Mismatches(std::string table) : table_(std::move(table)) {}
  // Compares one result; `what` names the column.
  void check(const Row& row, const char* what, float expected, float actual) {
    if (float_bits(expected) == float_bits(actual)) return;
    if (shown_++ < kShown) {
      ADD_FAILURE() << table_ << ":" << row.line << " " << what << ": expected 0x" << std::hex
                    << float_bits(expected) << ", got 0x" << float_bits(actual) << std::dec
                    << " (" << actual << ")\n  row: " << row.text;
    }
    ++count_;
  }
  int count() const { return count_; }

 private:
  static constexpr int kShown = 10;
  std::string table_;
  int shown_ = 0;
  int count_ = 0;
};

// Columns: rate band gain_db gain_bits b0 b1 b2 a1 a2 linear_gain. Each row
// goes through stereo_eq_set_gains with only its band non-zero, so what is
// compared is what the band filter runs with.
TEST(GoldenTables, BandDesignEveryRowBitForBit) {
  const std::vector<Row> rows = read_table("band_design.tsv", 10);
  ASSERT_EQ(rows.size(), 19560u);
  lumo_test::LogCapture quiet;  // one debug line per design
  const int rates[] = {44100, 48000, 96000};
  lumo_test::EqInstance instances[] = {lumo_test::EqInstance(rates[0]),
                                       lumo_test::EqInstance(rates[1]),
                                       lumo_test::EqInstance(rates[2])};
  Mismatches mismatches("band_design.tsv");
  int rows_per_rate[3] = {0, 0, 0};
  for (const Row& row : rows) {
    const int rate = std::atoi(row.fields[0].c_str());
    const int band = std::atoi(row.fields[1].c_str());
    ASSERT_TRUE(band >= 0 && band < STEREO_EQ_BANDS) << row.text;
    int which = 0;
    while (which < 3 && rates[which] != rate) ++which;
    ASSERT_LT(which, 3) << "unexpected rate: " << row.text;
    ++rows_per_rate[which];
    stereo_eq_t* eq = instances[which].operator->();

    float gains[STEREO_EQ_BANDS] = {};
    gains[band] = from_bits(row.fields[3]);
    stereo_eq_set_gains(eq, gains);
    quiet.clear();
    if (eq->band_active[band] != 1) {
      ADD_FAILURE() << "band_design.tsv:" << row.line << ": design refused\n  row: " << row.text;
      continue;
    }
    static const char* const kNames[EQ_COEFFS] = {"b0", "b1", "b2", "a1", "a2"};
    for (int k = 0; k < EQ_COEFFS; ++k) {
      mismatches.check(row, kNames[k], from_bits(row.fields[4 + k]), eq->coeffs[band][k]);
    }
    mismatches.check(row, "linear_gain", from_bits(row.fields[9]), eq->band_gain[band]);
  }
  EXPECT_EQ(mismatches.count(), 0);
  for (int count : rows_per_rate) EXPECT_GT(count, 0);
}

// Columns: ten gains, the weighted total, the limited offset in dB. The two
// functions are compared directly, and the whole vector also goes through
// stereo_eq_set_gains: its preamp gain and its log line follow the table.
TEST(GoldenTables, PreampOffsetEveryRowBitForBit) {
  const std::vector<Row> rows = read_table("preamp_offset.tsv", 12);
  ASSERT_EQ(rows.size(), 3000u);
  lumo_test::EqInstance eq(48000);
  lumo_test::LogCapture log;
  Mismatches mismatches("preamp_offset.tsv");
  int logged_wrong = 0;
  for (const Row& row : rows) {
    float gains[STEREO_EQ_BANDS];
    bool any_gain = false;
    for (int j = 0; j < STEREO_EQ_BANDS; ++j) {
      gains[j] = from_bits(row.fields[j]);
      any_gain = any_gain || gains[j] != 0.0f;
    }
    const float total = from_bits(row.fields[10]);
    const float offset = from_bits(row.fields[11]);
    mismatches.check(row, "total_offset", total, lumo::preamp_total_offset(gains));
    mismatches.check(row, "offset", offset, lumo::preamp_offset_db(total));

    if (!any_gain) continue;
    log.clear();
    stereo_eq_set_gains(eq.handle(), gains);
    mismatches.check(row, "preamp_gain", lumo_test::linear_gain_as_designed(offset), eq->preamp_gain);
    char line[128];
    std::snprintf(line, sizeof line, "stereo_eq_set_gains: total_offset %.1f, offset %.2fdB",
                  static_cast<double>(total), static_cast<double>(offset));
    if (log.count(line) != 1 && logged_wrong++ < 5) {
      ADD_FAILURE() << "preamp_offset.tsv:" << row.line << ": expected the line \"" << line
                    << "\"\n"
                    << lumo_test::to_string(log.lines());
    }
  }
  EXPECT_EQ(mismatches.count(), 0);
  EXPECT_EQ(logged_wrong, 0);
}

// Columns: threshold_db ratio knee_factor knee_width_db level_db gain_db.
// The knee width is what sa6_dynamic_processor_set_param_f derives from the
// threshold and the knee factor; the gain is the curve's at the level.
TEST(GoldenTables, DynamicStaticCurveEveryRowBitForBit) {
  const std::vector<Row> rows = read_table("dynamic_static_curve.tsv", 6);
  ASSERT_EQ(rows.size(), 7200u);
  Mismatches mismatches("dynamic_static_curve.tsv");
  for (const Row& row : rows) {
    sa6_dynamic_processor_t processor;
    sa6_dynamic_processor_init_f(&processor);
    sa6_dynamic_processor_param_t param;
    sa6_dynamic_processor_get_param_f(&processor, &param);
    param.threshold_db = from_bits(row.fields[0]);
    param.ratio = from_bits(row.fields[1]);
    param.knee_factor = from_bits(row.fields[2]);
    sa6_dynamic_processor_set_param_f(&processor, &param);
    mismatches.check(row, "knee_width_db", from_bits(row.fields[3]), processor.knee_width_db);
    mismatches.check(row, "gain_db", from_bits(row.fields[5]),
                     lumo::static_curve_gain_db(&processor, from_bits(row.fields[4])));
  }
  EXPECT_EQ(mismatches.count(), 0);
}

}  // namespace
