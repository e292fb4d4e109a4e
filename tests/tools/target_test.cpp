// Target curves: the cookbook filters judged by their properties (not by
// restating their formulas), the graphic curve's interpolation, and the
// parser's errors, limits and warnings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "console.h"
#include "target.h"

namespace lumo_tool {
namespace {

constexpr int kRate = 48000;

Target one_filter(const std::string& line) { return parse_target("Filter 1: ON " + line + "\n", "t.txt"); }

double db_at(const std::string& line, double freq_hz) { return target_db(one_filter(line), freq_hz, kRate); }

TEST(TargetFilters, CookbookFiltersHaveTheirDefiningProperties) {
  struct Row {
    const char* line;
    double freq_hz;
    double want_db;
    double tolerance_db;
  };
  const Row rows[] = {
      // A peak is exactly its gain at its centre, whatever Q or BW.
      {"PK Fc 1000 Hz Gain 6 dB Q 1.41", 1000, 6.0, 1e-9},
      {"PEQ Fc 3.3 kHz Gain -4.5 dB Q 4", 3300, -4.5, 1e-9},
      {"PK Fc 150 Hz Gain 9 dB BW Oct 2", 150, 9.0, 1e-9},
      {"PK Fc 150 Hz Gain 9 dB", 150, 9.0, 1e-9},  // Q 0.7071 by default
      // Shelves: the gain at 0 Hz and none at Nyquist, or the reverse.
      {"LSC Fc 105 Hz Gain 7 dB Q 0.7", 0, 7.0, 1e-9},
      {"LSC Fc 105 Hz Gain 7 dB Q 0.7", kRate / 2.0, 0.0, 1e-9},
      {"LS Fc 300 Hz Gain -5 dB Slope 0.5", 0, -5.0, 1e-9},
      {"HSC Fc 8 kHz Gain -3 dB Q 1", 0, 0.0, 1e-9},
      {"HS Fc 8 kHz Gain -3 dB", kRate / 2.0, -3.0, 1e-9},
      {"HS 12dB Fc 2 kHz Gain 4 dB Slope 1", kRate / 2.0, 4.0, 1e-9},
      // Low- and high-pass at Q 0.7071: -3.01 dB at fc; their pass bands flat.
      {"LP Fc 2000 Hz", 2000, -3.0103, 2e-3},
      {"LPQ Fc 2000 Hz Q 0.7071", 0, 0.0, 1e-9},
      {"HP Fc 80 Hz", 80, -3.0103, 2e-3},
      {"HPQ Fc 80 Hz Q 0.7071", kRate / 2.0, 0.0, 1e-9},
      // An all-pass passes every frequency at 0 dB.
      {"AP Fc 700 Hz Q 2", 31, 0.0, 1e-9},
      {"AP Fc 700 Hz Q 2", 700, 0.0, 1e-9},
      {"AP Fc 700 Hz Q 2", 15000, 0.0, 1e-9},
  };
  for (const Row& r : rows) {
    EXPECT_NEAR(db_at(r.line, r.freq_hz), r.want_db, r.tolerance_db) << r.line << " at " << r.freq_hz << " Hz";
  }
  // A notch is a null at its centre and leaves a decade away nearly alone.
  EXPECT_LT(db_at("NO Fc 1000 Hz Q 2", 1000), -120.0);
  EXPECT_NEAR(db_at("NO Fc 1000 Hz Q 2", 30), 0.0, 0.01);
  // Without Q, a shelf's cookbook slope S = 1 is the same alpha as Q 0.7071.
  EXPECT_NEAR(db_at("LS Fc 200 Hz Gain 6 dB", 150), db_at("LS Fc 200 Hz Gain 6 dB Slope 1", 150), 1e-3);
  // BW Oct 1 puts the two half-gain (in dB) frequencies an octave apart.
  // Searched from inside the peak (above 4 dB) towards outside (below).
  auto half_gain_edge = [](double inside, double outside) {
    for (int i = 0; i < 200; ++i) {
      const double mid = std::sqrt(inside * outside);
      (db_at("PK Fc 2000 Hz Gain 8 dB BW Oct 1", mid) > 4.0 ? inside : outside) = mid;
    }
    return inside;
  };
  const double lower = half_gain_edge(2000, 500), upper = half_gain_edge(2000, 8000);
  EXPECT_NEAR(std::log2(upper / lower), 1.0, 0.01) << lower << " " << upper;
  // "kHz" scales Fc; filters and the preamp add up in dB.
  EXPECT_DOUBLE_EQ(db_at("PK Fc 1.5 kHz Gain 3 dB Q 2", 1234), db_at("PK Fc 1500 Hz Gain 3 dB Q 2", 1234));
  const Target two = parse_target("Preamp: -2 dB\nFilter 1: ON PK Fc 100 Hz Gain 3 dB Q 1\n"
                                  "Filter 2: ON HS Fc 5000 Hz Gain -4 dB\n",
                                  "t.txt");
  for (double f : {50.0, 700.0, 9000.0}) {
    const double sum = -2.0 + db_at("PK Fc 100 Hz Gain 3 dB Q 1", f) + db_at("HS Fc 5000 Hz Gain -4 dB", f);
    EXPECT_NEAR(target_db(two, f, kRate), sum, 1e-12);
  }
}

TEST(TargetFilters, GraphicCurveIsLinearInLogFrequencyAndFlatBeyondItsEnds) {
  // 0 dB at 20 Hz to 30 dB at 20 kHz in a straight line over log frequency.
  const Target t = parse_target("GraphicEQ: 20 0; 200 10; 2000 20; 20000 30;\n", "g.txt");
  ASSERT_TRUE(t.graphic);
  for (double f : {31.0, 440.0, 7777.0}) {
    EXPECT_NEAR(target_db(t, f, kRate), 30.0 * std::log(f / 20.0) / std::log(1000.0), 1e-9);
  }
  const Target ends = parse_target("GraphicEQ: 40 -3; 10000 4", "g.txt");
  EXPECT_DOUBLE_EQ(target_db(ends, 20, kRate), -3.0);
  EXPECT_DOUBLE_EQ(target_db(ends, 20000, kRate), 4.0);
}

TEST(TargetFilters, TheCentreReadingIsWhatImportUsedToDo) {
  // Peaks within a third of an octave of a centre set that band (two on one
  // band add up); shelves and far peaks are left out.
  const Target t = parse_target("Filter 1: ON PK Fc 31 Hz Gain 5.8 dB Q 1.41\n"
                                "Filter 2: ON LSC Fc 105 Hz Gain 7.0 dB Q 0.70\n"
                                "Filter 3: ON PK Fc 1100 Hz Gain -2.5 dB Q 6\n"
                                "Filter 4: ON PK Fc 900 Hz Gain 1 dB Q 1\n"
                                "Filter 5: ON PK Fc 3000 Hz Gain 3 dB Q 1\n",
                                "t.txt");
  EXPECT_EQ(centre_reading(t), (Gains{5.8f, 0, 0, 0, 0, -1.5f, 0, 0, 0, 0}));
  EXPECT_EQ(centre_reading(parse_target("GraphicEQ: 20 0; 2000 10\n", "g.txt"))[6], 10.0f);
}

std::string error_of(const std::string& text) {
  try {
    parse_target(text, "g.txt");
  } catch (const ToolError& e) {
    EXPECT_EQ(e.exit_code, kExitUsage) << e.what();
    return e.what();
  }
  ADD_FAILURE() << "accepted: " << text;
  return "";
}

TEST(TargetParse, EveryMalformedLineIsReportedWithItsNumber) {
  struct Row {
    const char* text;
    const char* line;
  };
  const Row rows[] = {
      {"Filter 1: ON PK Fc 31 Hz Gain 5.8 dB Q 1.41\nFilter 2 ON PK Fc 63 Hz Gain 1 dB\n", "g.txt:2:"},
      {"Preamp: loud\n", "g.txt:1:"},
      {"Filter 1: MAYBE PK Fc 31 Hz Gain 1 dB\n", "g.txt:1:"},
      {"Filter 1: ON XY Fc 31 Hz Gain 1 dB\n", "g.txt:1:"},
      {"Filter 1: ON PK Fc 31 Hz Gain nan dB\n", "g.txt:1:"},
      {"Filter 1: ON PK Fc 31 Hz Q 1\n", "g.txt:1:"},            // a peak needs a gain
      {"Filter 1: ON PK Gain 3 dB\n", "g.txt:1:"},               // every filter needs Fc
      {"Filter 1: ON PK Fc 31 Hz Gain 1 dB Slope 3\n", "g.txt:1:"},  // slope is for shelves
      {"Filter 1: ON LS Fc 100 Hz Gain 12 dB Slope 10\n", "g.txt:1:"},  // too steep
      {"Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 1 BW Oct 1\n", "g.txt:1:"},
      {"Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 0\n", "g.txt:1:"},
      {"Filter 1: ON LS 6dB Fc 100 Hz Gain 1 dB\n", "g.txt:1:"},
      // Only decimal numbers, Fc above 0 and a Slope above 0.
      {"Filter 1: ON PK Fc 0x3e8 Gain 3 dB\n", "g.txt:1:"},
      {"Filter 1: ON PK Fc 1e3 Hz Gain inf dB\n", "g.txt:1:"},
      {"Filter 1: ON PK Fc 0 Hz Gain 3 dB\n", "g.txt:1:"},
      {"Filter 1: ON PK Fc -100 Hz Gain 3 dB\n", "g.txt:1:"},
      {"Filter 1: ON LS Fc 100 Hz Gain 3 dB Slope 0\n", "g.txt:1: Slope must be above 0"},
      {"Filter 1: ON LS Fc 100 Hz Gain 3 dB Slope -1\n", "g.txt:1: Slope must be above 0"},
      {"Preamp: 0x10 dB\n", "g.txt:1:"},
      {"\nGraphicEQ: 20 -6.2; 21 x; 22 -6\n", "g.txt:2:"},
      {"GraphicEQ: 20 -6.2; 20 -6\n", "g.txt:1:"},
      {"GraphicEQ: 20 1\nFilter 1: ON PK Fc 31 Hz Gain 1 dB\n", "g.txt:2:"},
      {"Equalizer: on\n", "g.txt:1:"},
      // Beyond +-40 dB, as --gains refuses it.
      {"Filter 1: ON PK Fc 31 Hz Gain 400 dB\n", "g.txt:1:"},
      {"GraphicEQ: 20 -41; 40 0\n", "g.txt:1:"},
  };
  for (const Row& r : rows) EXPECT_EQ(error_of(r.text).rfind(r.line, 0), 0u) << r.text;

  // All of them, not only the first: each on its own line.
  const std::string all = error_of(
      "Filter 1: ON PK Fc 31 Hz Gain 1 dB\nFilter 2: ON PK Fc x Hz Gain 1 dB\n# fine\n"
      "Filter 3: ON PK Fc 100 Hz Gain 1 dB\nFilter 4: ON QQ Fc 100 Hz\nFilter 5: ON PK Fc 9 Hz Gain 99 dB\n");
  EXPECT_EQ(all.rfind("g.txt:2:", 0), 0u) << all;
  EXPECT_NE(all.find("\nlumo-eq: g.txt:5:"), std::string::npos) << all;
  EXPECT_NE(all.find("\nlumo-eq: g.txt:6:"), std::string::npos) << all;
  EXPECT_EQ(all.find("g.txt:1:"), std::string::npos) << all;

  // A target with nothing to follow.
  EXPECT_NE(error_of("# nothing\nPreamp: -3 dB\n").find("no usable"), std::string::npos);
  EXPECT_NE(error_of("Filter 1: OFF PK Fc 100 Hz Gain 3 dB\n").find("no usable"), std::string::npos);
}

TEST(TargetParse, GainsBeyondFifteenDbAndOffFiltersAreWarnedAbout) {
  // (An unused "None" slot is neither a filter nor worth a warning.)
  const Target t = parse_target("Filter 1: ON PK Fc 100 Hz Gain 22 dB Q 1\nFilter 2: OFF PK Fc 200 Hz Gain 3 dB\n"
                                "Filter 3: ON PK Fc 300 Hz Gain -15 dB\nFilter 4: ON None\n",
                                "g.txt");
  ASSERT_EQ(t.warnings.size(), 2u) << ::testing::PrintToString(t.warnings);
  EXPECT_NE(t.warnings[0].find("line 1: Gain 22 dB is beyond +-15 dB"), std::string::npos) << t.warnings[0];
  EXPECT_NE(t.warnings[1].find("line 2: Filter 2 (PK at 200 Hz) is OFF"), std::string::npos) << t.warnings[1];
  EXPECT_EQ(t.filters.size(), 2u);
}

TEST(TargetParse, ReadsWhatRealExportsHold) {
  // A tab anywhere, units attached to their numbers, trailing comments: the
  // same target as the plain spelling.
  const Target plain = parse_target("Preamp: -3 dB\nFilter 1: ON PK Fc 1200 Hz Gain -2.5 dB Q 1.41\n"
                                    "Filter 2: ON LS 12dB Fc 100 Hz Gain 4 dB\n", "p.txt");
  const Target odd = parse_target("Preamp: -3dB   # headroom\nFilter\t1:\tON\tPK Fc 1.2kHz Gain -2.5dB Q 1.41 # mids\n"
                                  "Filter 2: ON LS 12 dB Fc 100Hz Gain 4dB\n", "o.txt");
  ASSERT_EQ(odd.filters.size(), 2u);
  EXPECT_EQ(odd.preamp_db, -3.0);
  for (double f : {40.0, 1000.0, 1200.0, 9000.0}) EXPECT_EQ(target_db(odd, f, kRate), target_db(plain, f, kRate)) << f;
}

TEST(TargetParse, AnExtraWordAnywhereIsRefusedNamingTheLine) {
  const char* valid[] = {
      "Filter 1: ON PK Fc 1000 Hz Gain -3 dB Q 1.41", "Filter 2: ON LP Fc 5000 Hz Q 0.7",
      "Filter 3: ON LS Fc 100 Hz Gain 4 dB Slope 0.8", "Filter 4: ON PK Fc 250 Hz Gain 2 dB BW Oct 1",
      "Filter 5: ON None", "Preamp: -6 dB", "GraphicEQ: 20 -6.2; 40 0",
  };
  for (const char* line : valid) {
    const std::string text = std::string("# a correction\n") + line + "\n";
    // As it is, no line is at fault (a Preamp or None line alone leaves
    // nothing to fit, which is another error).
    try {
      parse_target(text, "g.txt");
    } catch (const ToolError& e) {
      EXPECT_NE(std::string(e.what()).find("no usable"), std::string::npos) << line << ": " << e.what();
    }
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    for (size_t at = 0; at <= words.size(); ++at) {
      for (const char* extra : {"x", "7"}) {
        std::string changed;
        for (size_t k = 0; k <= words.size(); ++k) {
          if (k == at) changed += std::string(changed.empty() ? "" : " ") + extra;
          if (k < words.size()) changed += (changed.empty() ? "" : " ") + words[k];
        }
        const std::string error = error_of("# a correction\n" + changed + "\n");
        EXPECT_EQ(error.rfind("g.txt:2:", 0), 0u) << changed << ": " << error;
      }
    }
  }
}

TEST(TargetParse, ErrorsStopAfterTwentyLines) {
  std::string text;
  for (int i = 0; i < 35; ++i) text += "Filter 1: ON PK Fc x Hz Gain 1 dB\n";
  const std::string error = error_of(text);
  EXPECT_NE(error.find("g.txt:20:"), std::string::npos) << error;
  EXPECT_EQ(error.find("g.txt:21:"), std::string::npos) << error;
  EXPECT_NE(error.find("\nlumo-eq: ... and 15 more"), std::string::npos) << error;
  // Every one of them as data.
  try {
    parse_target(text, "g.txt");
  } catch (const TargetFileError& e) {
    ASSERT_EQ(e.lines.size(), 35u);
    EXPECT_EQ(e.lines[34].rfind("g.txt:35: 'Fc' needs a decimal number", 0), 0u) << e.lines[34];
  }
}

TEST(TargetParse, WarnsOfGainsWithoutEffectAndFiltersAboveNyquistAtTheRate) {
  const Target t = parse_target("Filter 1: ON LP Fc 5000 Hz Gain 3 dB\nFilter 2: ON PK Fc 24000 Hz Gain 3 dB\n"
                                "Filter 3: ON PK Fc 30 kHz Gain 3 dB\n",
                                "g.txt");
  ASSERT_EQ(t.warnings.size(), 1u);
  EXPECT_NE(t.warnings[0].find("line 1: Filter 1 (LP at 5000 Hz) has no gain: its Gain is ignored"), std::string::npos)
      << t.warnings[0];
  std::vector<std::string> warnings = target_warnings(t, kRate);
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_NE(warnings[1].find("line 2: Filter 2 (PK at 24000 Hz) is at or above the Nyquist frequency of 24000 Hz"),
            std::string::npos)
      << warnings[1];
  EXPECT_NE(warnings[2].find("line 3:"), std::string::npos) << warnings[2];
  EXPECT_EQ(target_warnings(t, 96000).size(), 1u);  // at 96 kHz both peaks are in
  // Left with no usable filter: refused as an all-OFF file is.
  const Target above = parse_target("Filter 1: ON PK Fc 24000 Hz Gain 3 dB\n", "n.txt");
  try {
    check_target_at_rate(above, kRate);
    ADD_FAILURE() << "accepted";
  } catch (const ToolError& e) {
    EXPECT_EQ(e.exit_code, kExitUsage);
    EXPECT_NE(std::string(e.what()).find("no usable filter"), std::string::npos) << e.what();
  }
  EXPECT_NO_THROW(check_target_at_rate(above, 96000));
}

TEST(TargetParse, StackedBoostsBeyondSixtyDbAreRefusedCutsAreNot) {
  std::string boosts, cuts;
  for (int i = 1; i <= 3; ++i) {
    boosts += "Filter " + std::to_string(i) + ": ON PK Fc 1000 Hz Gain 21 dB Q 2\n";
    cuts += "Filter " + std::to_string(i) + ": ON PK Fc 1000 Hz Gain -39 dB Q 2\n";
  }
  try {
    check_target_at_rate(parse_target(boosts, "b.txt"), kRate);
    ADD_FAILURE() << "three stacked +21 dB peaks accepted";
  } catch (const ToolError& e) {
    EXPECT_NE(std::string(e.what()).find("+63.00 dB at 1000 Hz, beyond +60 dB"), std::string::npos) << e.what();
  }
  // Two of them, +42 dB, and any amount of cutting are fine.
  EXPECT_NO_THROW(check_target_at_rate(parse_target(boosts.substr(0, boosts.rfind("Filter 3")), "b.txt"), kRate));
  EXPECT_NO_THROW(check_target_at_rate(parse_target(cuts + "Filter 4: ON NO Fc 1000 Hz\n", "c.txt"), kRate));
}

// ---- Measured curves -------------------------------------------------------------

TEST(TargetColumns, ReadsTheWaysMeasurementsAreExported) {
  const std::vector<std::pair<double, double>> want = {{20, 80.5}, {1000, 84.25}, {20000, 70}};
  const char* files[] = {
      "20 80.5\n1000 84.25\n20000 70\n",
      "* measured at the ear\n* 48 kHz\nFreq(Hz)\tSPL(dB)\tPhase(deg)\n20\t80.5\t0\n1000\t84.25\t-30\n20000\t70\t10\n",
      "frequency,raw\n20,80.5\n1000,84.25 # the reference\n\n20000,70\n",
      "# comma and space\n20, 80.5\n1000, 84.25\n20000, 70\n",
      "; semicolons\nHz;dB\n20;80.5\n1000;84.25\n20000;+7e1\n",
      "Filtered response\n20 80.5\n1000 84.25\n20000 70\n",
  };
  for (const char* text : files) {
    const Target t = parse_target(text, "m.txt");
    EXPECT_TRUE(t.measured) << text;
    EXPECT_TRUE(t.graphic) << text;
    EXPECT_EQ(t.curve, want) << text;
  }
  // Linear in log frequency between the points, flat beyond, no ±40 dB
  // limit (measurements are in SPL).
  const Target t = parse_target(files[0], "m.txt");
  EXPECT_NEAR(target_db(t, std::sqrt(20.0 * 1000.0), kRate), (80.5 + 84.25) / 2, 1e-9);
  EXPECT_EQ(target_db(t, 10, kRate), 80.5);
  // --column picks a named column (any case); "Freq" is the frequency.
  const std::string named = "freq,raw,smoothed\n20,1,5\n40,2,6\n";
  EXPECT_EQ(parse_target(named, "m.txt", "Smoothed").curve, (std::vector<std::pair<double, double>>{{20, 5}, {40, 6}}));
  EXPECT_EQ(parse_target(named, "m.txt").curve[1].second, 2.0);
  // A one-line GraphicEQ or Filter file stays what it is.
  EXPECT_FALSE(parse_target("GraphicEQ: 20 1; 40 2\n", "g.txt").measured);
}

TEST(TargetColumns, FaultsNameTheirLine) {
  struct Row {
    const char* text;
    const char* want;
  };
  const Row rows[] = {
      {"20 1\n40 2\n40 3\n", "g.txt:3: the frequencies must rise"},
      {"20 1\n40 2\n30 3\n", "g.txt:3: the frequencies must rise"},
      {"0 1\n40 2\n", "g.txt:1: the frequency must be above 0 Hz"},
      {"-20 1\n40 2\n", "g.txt:1: the frequency must be above 0 Hz"},
      {"20 1\n40 nan\n80 2\n", "g.txt:2: a value that is not finite"},
      {"20 1\n40 1e999\n80 2\n", "g.txt:2: a value that is not finite"},
      {"20 1\n40 2\nhello\n80 2\n", "g.txt:3: not a data line"},
      {"Hz dB\n20 1\n# a comment\nfreq 2\n40 2\n", "g.txt:4: not a data line"},
      {"20,5 -1,5\n40,5 -2,5\n", "g.txt:1: a decimal comma"},
      {"20;1,5\n40;2,5\n", "g.txt:1: a decimal comma"},
  };
  for (const Row& r : rows) {
    const std::string error = error_of(r.text);
    EXPECT_EQ(error.rfind(r.want, 0), 0u) << r.text << " gave: " << error;
  }
  // --column: no header, or a name it does not have; the columns are named.
  auto column_error = [](const std::string& text, const std::string& column) {
    try {
      parse_target(text, "m.txt", column);
    } catch (const ToolError& e) {
      EXPECT_EQ(e.exit_code, kExitUsage);
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  EXPECT_NE(column_error("20 1\n40 2\n", "raw").find("no header"), std::string::npos);
  const std::string unknown = column_error("freq,raw,smoothed\n20,1,5\n40,2,6\n", "error");
  EXPECT_NE(unknown.find("its columns: freq (the frequency), raw, smoothed"), std::string::npos) << unknown;
  // Other forms ignore it (it names the column of the column files given).
  EXPECT_EQ(column_error("Filter 1: ON PK Fc 100 Hz Gain 3 dB\n", "raw"), "accepted");
}

TEST(TargetParse, FilesThatAreNotTextAreRefused) {
  char name[] = "/tmp/lumo-eq-target-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    std::ofstream out(name, std::ios::binary);
    out << std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16);
  }
  try {
    read_target_file(name);
    ADD_FAILURE() << "a binary file was read";
  } catch (const ToolError& e) {
    EXPECT_EQ(e.exit_code, kExitUsage);
    EXPECT_NE(std::string(e.what()).find("is not a text file"), std::string::npos) << e.what();
  }
  std::ofstream(name) << "Filter 1: ON PK Fc 100 Hz Gain 3 dB\n";
  EXPECT_EQ(read_target_file(name).filters.size(), 1u);
  // UTF-16 with its byte-order mark, either byte order, reads as its text.
  for (bool little : {true, false}) {
    const std::string text = "Filter 1: ON PK Fc 100 Hz Gain 3 dB\r\nPreamp: -2 dB\r\n";
    std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : text) bytes += little ? std::string{c, '\0'} : std::string{'\0', c};
    std::ofstream(name, std::ios::binary) << bytes;
    const Target t = read_target_file(name);
    EXPECT_EQ(t.filters.size(), 1u);
    EXPECT_EQ(t.preamp_db, -2.0);
  }
  // The size limit holds for curves too.
  {
    std::ofstream out(name, std::ios::binary);
    for (int i = 1; out.tellp() <= (4 << 20); ++i) out << i << " 80.5\n";
  }
  try {
    read_target_file(name);
    ADD_FAILURE() << "a curve over 4 MB was read";
  } catch (const ToolError& e) {
    EXPECT_NE(std::string(e.what()).find("larger than 4 MB"), std::string::npos) << e.what();
  }
  try {
    read_target_file("/tmp");
    ADD_FAILURE() << "a folder was read";
  } catch (const ToolError& e) {
    EXPECT_EQ(e.exit_code, kExitUsage);
    EXPECT_NE(std::string(e.what()).find("is a folder"), std::string::npos) << e.what();
  }
  std::remove(name);
  EXPECT_THROW(read_target_file("/nonexistent/target.txt"), ToolError);
}

}  // namespace
}  // namespace lumo_tool
