// The response plot and the fit plot, drawn with cairo onto a PNG or SVG
// surface.
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <utility>

#include "audio_file.h"
#include "console.h"
#include "fit_command.h"
#include "response.h"

namespace lumo_tool {
namespace {

constexpr double kWidth = 1000, kHeight = 560;
constexpr double kLeft = 72, kRight = 28, kTop = 76, kBottom = 58;

struct Axes {
  double f_lo, f_hi, db_lo, db_hi, db_step;
  double x(double f) const {
    return kLeft + (kWidth - kLeft - kRight) * std::log10(f / f_lo) / std::log10(f_hi / f_lo);
  }
  double y(double db) const { return kTop + (kHeight - kTop - kBottom) * (db_hi - db) / (db_hi - db_lo); }
};

// Strokes the line through the points point(0) .. point(count - 1), each a
// (frequency, dB) pair; a value that is not finite lifts the pen.
template <typename PointAt>
void stroke_curve(cairo_t* cr, const Axes& ax, size_t count, PointAt point) {
  bool pen_down = false;
  for (size_t i = 0; i < count; ++i) {
    const std::pair<double, double> p = point(i);
    if (!std::isfinite(p.second)) {
      pen_down = false;
      continue;
    }
    if (pen_down) {
      cairo_line_to(cr, ax.x(p.first), ax.y(p.second));
    } else {
      cairo_move_to(cr, ax.x(p.first), ax.y(p.second));
    }
    pen_down = true;
  }
  cairo_stroke(cr);
}

std::string hz_label(double f) {
  char text[16];
  if (f >= 1000) {
    std::snprintf(text, sizeof text, "%gk", f / 1000);
  } else {
    std::snprintf(text, sizeof text, "%g", f);
  }
  return text;
}

void text_at(cairo_t* cr, const std::string& text, double x, double y, double align_x) {
  cairo_text_extents_t ext;
  cairo_text_extents(cr, text.c_str(), &ext);
  cairo_move_to(cr, x - align_x * ext.width - ext.x_bearing, y);
  cairo_show_text(cr, text.c_str());
}

// Axes over 20 Hz to `f_hi` that hold `lo` to `hi` dB with a margin, in dB
// steps that give at most a dozen grid lines.
Axes axes_for(double lo, double hi, double f_hi) {
  double step = 1;
  for (double s : {1.0, 2.0, 3.0, 5.0, 10.0, 20.0}) {
    step = s;
    if ((hi - lo + 2) / s <= 12) break;
  }
  return Axes{20.0, f_hi, std::floor((lo - 1) / step) * step, std::ceil((hi + 1) / step) * step, step};
}

// White ground and the grid: decades and their 2 and 5, and the dB steps.
void draw_grid(cairo_t* cr, const Axes& ax) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_line_width(cr, 1);
  cairo_set_font_size(cr, 12);
  for (double decade = 10; decade <= ax.f_hi; decade *= 10) {
    for (int m = 1; m < 10; ++m) {
      const double f = decade * m;
      if (f < ax.f_lo || f > ax.f_hi) continue;
      const bool major = m == 1 || m == 2 || m == 5;
      cairo_set_source_rgb(cr, major ? 0.82 : 0.92, major ? 0.82 : 0.92, major ? 0.82 : 0.92);
      cairo_move_to(cr, ax.x(f), kTop);
      cairo_line_to(cr, ax.x(f), kHeight - kBottom);
      cairo_stroke(cr);
      if (major) {
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        text_at(cr, hz_label(f), ax.x(f), kHeight - kBottom + 18, 0.5);
      }
    }
  }
  // The right end is the Nyquist frequency: label it unless a tick is close.
  double last_label = ax.f_lo;
  for (double f = 10; f <= ax.f_hi; f *= 10) {
    for (double m : {1.0, 2.0, 5.0}) {
      if (f * m <= ax.f_hi) last_label = f * m;
    }
  }
  if (ax.x(ax.f_hi) - ax.x(last_label) > 40) {
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    text_at(cr, hz_label(ax.f_hi), ax.x(ax.f_hi), kHeight - kBottom + 18, 0.5);
  }
  for (double db = ax.db_lo; db <= ax.db_hi + 1e-9; db += ax.db_step) {
    cairo_set_source_rgb(cr, db == 0 ? 0.55 : 0.85, db == 0 ? 0.55 : 0.85, db == 0 ? 0.55 : 0.85);
    cairo_move_to(cr, kLeft, ax.y(db));
    cairo_line_to(cr, kWidth - kRight, ax.y(db));
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    char label[16];
    std::snprintf(label, sizeof label, "%+g", db);
    text_at(cr, db == 0 ? "0" : label, kLeft - 8, ax.y(db) + 4, 1.0);
  }
}

// Frame, axis labels, title and the line under it.
void draw_frame(cairo_t* cr, const std::string& title, const std::string& subtitle) {
  cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, kLeft, kTop, kWidth - kLeft - kRight, kHeight - kTop - kBottom);
  cairo_stroke(cr);
  cairo_set_font_size(cr, 12);
  text_at(cr, "frequency (Hz)", (kLeft + kWidth - kRight) / 2, kHeight - 14, 0.5);
  cairo_save(cr);
  cairo_move_to(cr, 20, (kTop + kHeight - kBottom) / 2 + 30);
  cairo_rotate(cr, -M_PI / 2);
  cairo_show_text(cr, "gain (dB)");
  cairo_restore(cr);
  cairo_set_font_size(cr, 15);
  text_at(cr, title, kWidth / 2, 26, 0.5);
  cairo_set_font_size(cr, 11);
  cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
  // One line, or two split at a line break.
  const size_t br = subtitle.find('\n');
  text_at(cr, subtitle.substr(0, br), kWidth / 2, 46, 0.5);
  if (br != std::string::npos) text_at(cr, subtitle.substr(br + 1), kWidth / 2, 61, 0.5);
}

// `draw` onto a PNG or SVG surface, written into the file `write_to`;
// errors name `path`.
void draw_surface(bool svg, const std::string& path, const std::string& write_to,
                  const std::function<void(cairo_t*)>& draw) {
  cairo_surface_t* surface = svg ? cairo_svg_surface_create(write_to.c_str(), kWidth, kHeight)
                                 : cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  draw(cr);
  cairo_destroy(cr);
  cairo_status_t status = CAIRO_STATUS_SUCCESS;
  if (svg) {
    cairo_surface_finish(surface);
    status = cairo_surface_status(surface);
  } else {
    status = cairo_surface_write_to_png(surface, write_to.c_str());
  }
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) fail("cannot write '" + path + "': " + cairo_status_to_string(status));
}

// The kind of image follows PATH's extension; the bytes go to WRITE_TO.
void draw_surface(const std::string& path, const std::string& write_to, const std::function<void(cairo_t*)>& draw) {
  draw_surface(lower_extension(path) == "svg", path, write_to, draw);
}

void draw(cairo_t* cr, const Response& response, const std::string& title, int rate) {
  // Points that are not finite (a design that is undefined) stay off the plot.
  std::vector<ResponsePoint> points;
  for (const ResponsePoint& p : response.points) {
    if (std::isfinite(p.measured_db) && std::isfinite(p.designed_db)) points.push_back(p);
  }
  double lo = -3, hi = 3;
  for (const ResponsePoint& p : points) {
    lo = std::min({lo, p.measured_db, p.designed_db});
    hi = std::max({hi, p.measured_db, p.designed_db});
  }
  const Axes ax = axes_for(lo, hi, rate / 2.0);
  draw_grid(cr, ax);

  // Band centres.
  const double dashes[] = {4, 4};
  cairo_set_font_size(cr, 11);
  for (int centre : kBandCentreHz) {
    if (centre >= ax.f_hi) continue;
    cairo_set_source_rgb(cr, 0.85, 0.45, 0.1);
    cairo_set_dash(cr, dashes, 2, 0);
    cairo_move_to(cr, ax.x(centre), kTop);
    cairo_line_to(cr, ax.x(centre), kHeight - kBottom);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    text_at(cr, hz_label(centre), ax.x(centre), kTop - 6, 0.5);
  }

  // Curves: the measurement, then the design dashed over it, so that the
  // design stays visible where the two agree (which is nearly everywhere).
  auto curve = [&](bool measured) {
    stroke_curve(cr, ax, points.size(), [&](size_t k) {
      return std::make_pair(points[k].freq_hz, measured ? points[k].measured_db : points[k].designed_db);
    });
  };
  cairo_save(cr);
  cairo_rectangle(cr, kLeft, kTop, kWidth - kLeft - kRight, kHeight - kTop - kBottom);
  cairo_clip(cr);
  cairo_set_line_width(cr, 6);
  cairo_set_source_rgba(cr, 0.1, 0.3, 0.75, 0.45);
  curve(true);
  const double design_dashes[] = {7, 5};
  cairo_set_dash(cr, design_dashes, 2, 0);
  cairo_set_line_width(cr, 1.6);
  cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
  curve(false);
  cairo_set_dash(cr, nullptr, 0, 0);
  cairo_set_source_rgb(cr, 0.1, 0.3, 0.75);
  for (const ResponsePoint& p : points) {
    if (!p.band_centre) continue;
    cairo_arc(cr, ax.x(p.freq_hz), ax.y(p.measured_db), 4, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  cairo_restore(cr);

  draw_frame(cr, title, response_subtitle(response, rate));
}

}  // namespace

void render_response_plot(const std::string& file, bool svg, const Response& response, const std::string& title,
                          int rate) {
  draw_surface(svg, file, file, [&](cairo_t* cr) { draw(cr, response, title, rate); });
}

void draw_response_plot(const std::string& path, const Response& response, const std::string& title, int rate) {
  check_plot_path(path);
  const bool svg = lower_extension(path) == "svg";
  write_via_temp(path, [&](const std::string& temp) { render_response_plot(temp, svg, response, title, rate); });
}

}  // namespace lumo_tool

// ---- The fit plot ----------------------------------------------------------------

namespace lumo_tool {
namespace {

void draw_fit(cairo_t* cr, const FitPlot& plot) {
  double lo = -3, hi = 3;
  for (const std::vector<double>* c : {&plot.target_db, &plot.fitted_db, &plot.measured_db, &plot.user_measured_db,
                                       &plot.correction_db, &plot.predicted_db}) {
    for (double v : *c) {
      if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    }
  }
  lo = std::max(lo, hi - 80);  // a notch's null must not squash the rest
  const Axes ax = axes_for(lo, hi, plot.sample_rate_hz / 2.0);
  draw_grid(cr, ax);

  auto curve = [&](const std::vector<double>& freq, const std::vector<double>& v) {
    stroke_curve(cr, ax, v.size(), [&](size_t k) { return std::make_pair(freq[k], v[k]); });
  };
  cairo_save(cr);
  cairo_rectangle(cr, kLeft, kTop, kWidth - kLeft - kRight, kHeight - kTop - kBottom);
  cairo_clip(cr);
  // Against a measurement: the measured curve red, the predicted result
  // green, the correction the fit aims at wide and purple under the fit.
  if (!plot.user_measured_db.empty()) {
    cairo_set_line_width(cr, 1.6);
    cairo_set_source_rgb(cr, 0.8, 0.15, 0.15);
    curve(plot.freq_hz, plot.user_measured_db);
    cairo_set_line_width(cr, 7);
    cairo_set_source_rgba(cr, 0.55, 0.3, 0.7, 0.35);
    curve(plot.freq_hz, plot.correction_db);
  }
  // The target wide and grey, the measurement over it, the design dashed on
  // top so that all three stay visible where they agree.
  cairo_set_line_width(cr, 7);
  cairo_set_source_rgba(cr, 0.55, 0.55, 0.55, 0.55);
  curve(plot.freq_hz, plot.target_db);
  if (!plot.predicted_db.empty()) {
    cairo_set_line_width(cr, 2);
    cairo_set_source_rgb(cr, 0.1, 0.6, 0.2);
    curve(plot.freq_hz, plot.predicted_db);
  }
  cairo_set_line_width(cr, 2);
  cairo_set_source_rgb(cr, 0.1, 0.3, 0.75);
  curve(plot.measured_hz, plot.measured_db);
  for (size_t i = 0; i < plot.measured_hz.size(); ++i) {
    if (!plot.band_centre[i] || !std::isfinite(plot.measured_db[i])) continue;
    cairo_arc(cr, ax.x(plot.measured_hz[i]), ax.y(plot.measured_db[i]), 4, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  const double dashes[] = {7, 5};
  cairo_set_dash(cr, dashes, 2, 0);
  cairo_set_line_width(cr, 2);
  cairo_set_source_rgb(cr, 0.9, 0.45, 0.05);
  curve(plot.freq_hz, plot.fitted_db);
  cairo_set_dash(cr, nullptr, 0, 0);
  cairo_restore(cr);

  draw_frame(cr, plot.title, plot.subtitle);
}

}  // namespace

void draw_fit_plot(const std::string& path, const std::string& write_to, const FitPlot& plot) {
  check_plot_path(path);
  draw_surface(path, write_to, [&](cairo_t* cr) { draw_fit(cr, plot); });
}

}  // namespace lumo_tool
