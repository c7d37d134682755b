// The accuracy plot on a grey canvas: score distributions on a log scale
// (genuine black, impostor grey) and the DET curve on log-log axes with the
// library's own decisions marked.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "bench/accuracy/report.h"

namespace accuracy {

namespace {

// 5 x 7 glyphs, one 5-bit row each (bit 4 the left column).
struct glyph {
  char c;
  // Top row first. In '1' the row 4 is binary 00100, the middle column, and 12 is 01100, the
  // middle one and its left neighbour.
  uint8_t rows[7];
};
constexpr glyph kFont[] = {
    {'0', {14, 17, 19, 21, 25, 17, 14}}, {'1', {4, 12, 4, 4, 4, 4, 14}},    {'2', {14, 17, 1, 2, 4, 8, 31}},
    {'3', {31, 2, 4, 2, 1, 17, 14}},     {'4', {2, 6, 10, 18, 31, 2, 2}},   {'5', {31, 16, 30, 1, 1, 17, 14}},
    {'6', {6, 8, 16, 30, 17, 17, 14}},   {'7', {31, 1, 2, 4, 8, 8, 8}},     {'8', {14, 17, 17, 14, 17, 17, 14}},
    {'9', {14, 17, 17, 15, 1, 2, 12}},   {'A', {14, 17, 17, 31, 17, 17, 17}}, {'B', {30, 17, 17, 30, 17, 17, 30}},
    {'C', {14, 17, 16, 16, 16, 17, 14}}, {'D', {28, 18, 17, 17, 17, 18, 28}}, {'E', {31, 16, 16, 30, 16, 16, 31}},
    {'F', {31, 16, 16, 30, 16, 16, 16}}, {'G', {14, 17, 16, 23, 17, 17, 15}}, {'H', {17, 17, 17, 31, 17, 17, 17}},
    {'I', {14, 4, 4, 4, 4, 4, 14}},      {'J', {7, 2, 2, 2, 2, 18, 12}},    {'K', {17, 18, 20, 24, 20, 18, 17}},
    {'L', {16, 16, 16, 16, 16, 16, 31}}, {'M', {17, 27, 21, 21, 17, 17, 17}}, {'N', {17, 17, 25, 21, 19, 17, 17}},
    {'O', {14, 17, 17, 17, 17, 17, 14}}, {'P', {30, 17, 17, 30, 16, 16, 16}}, {'Q', {14, 17, 17, 17, 21, 18, 13}},
    {'R', {30, 17, 17, 30, 20, 18, 17}}, {'S', {15, 16, 16, 14, 1, 1, 30}}, {'T', {31, 4, 4, 4, 4, 4, 4}},
    {'U', {17, 17, 17, 17, 17, 17, 14}}, {'V', {17, 17, 17, 17, 17, 10, 4}}, {'W', {17, 17, 17, 21, 21, 21, 10}},
    {'X', {17, 17, 10, 4, 10, 17, 17}},  {'Y', {17, 17, 10, 4, 4, 4, 4}},   {'Z', {31, 1, 2, 4, 8, 16, 31}},
    {'.', {0, 0, 0, 0, 0, 12, 12}},      {'-', {0, 0, 0, 31, 0, 0, 0}},     {'%', {24, 25, 2, 4, 8, 19, 3}},
    {'=', {0, 0, 31, 0, 31, 0, 0}},      {'(', {2, 4, 8, 8, 8, 4, 2}},      {')', {8, 4, 2, 2, 2, 4, 8}},
    {'/', {0, 1, 2, 4, 8, 16, 0}},       {':', {0, 12, 12, 0, 12, 12, 0}},  {',', {0, 0, 0, 0, 12, 4, 8}},
};

// One byte per pixel, row after row from the top, starting out white. All drawing ends in dot,
// which drops what lies outside, so shapes and labels may run over the edge.
struct canvas {
  int w, h;
  std::vector<uint8_t> px;
  canvas(int width, int height) : w(width), h(height), px(static_cast<size_t>(width) * height, 255) {}
  void dot(int x, int y, uint8_t v) {
    if (x >= 0 && y >= 0 && x < w && y < h) px[static_cast<size_t>(y) * w + x] = v;
  }
  // A line; dash > 0 draws dash pixels on, dash off.
  void line(double x0, double y0, double x1, double y1, uint8_t v, int dash = 0, int thick = 1) {
    // One step more than the longer extent keeps neighbouring points less than a pixel apart, so
    // the line has no gaps. It also makes n at least 1, so a line of zero length doesn't divide by
    // zero.
    const int n = static_cast<int>(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0))) + 1;
    for (int i = 0; i <= n; ++i) {
      // With dash 3, steps 0 to 2 are drawn, 3 to 5 left out, 6 to 8 drawn again.
      if (dash > 0 && (i / dash) % 2 == 1) continue;
      const double t = static_cast<double>(i) / n;
      const int x = static_cast<int>(std::lround(x0 + (x1 - x0) * t)), y = static_cast<int>(std::lround(y0 + (y1 - y0) * t));
      // Thickness grows to the right and downwards from the point, not evenly around it.
      for (int a = 0; a < thick; ++a)
        for (int b = 0; b < thick; ++b) dot(x + a, y + b, v);
    }
  }
  void box(int x0, int y0, int x1, int y1, uint8_t v) {
    line(x0, y0, x1, y0, v);
    line(x1, y0, x1, y1, v);
    line(x1, y1, x0, y1, v);
    line(x0, y1, x0, y0, v);
  }
  // Both corners are included, so x - 3 to x + 3 is seven pixels wide.
  void fill(int x0, int y0, int x1, int y1, uint8_t v) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) dot(x, y, v);
  }
  // The font has capitals only, so lower case is folded first. A character without a glyph, such
  // as a space, draws nothing but still moves x on by 6, five columns and a gap.
  void text(int x, int y, const std::string& s, uint8_t v = 0) {
    for (char ch : s) {
      const char c = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
      for (const glyph& g : kFont) {
        if (g.c != c) continue;
        for (int r = 0; r < 7; ++r)
          for (int k = 0; k < 5; ++k)
            if (g.rows[r] & (16 >> k)) dot(x + k, y + r, v);
      }
      x += 6;
    }
  }
};

// A log axis from 10^lo to 10^hi over [a, b] pixels; values at or below
// 10^lo sit on its low end.
struct log_axis {
  // lo and hi are exponents, a and b their pixel positions. a may be larger than b: the vertical
  // axes pass bottom first, because pixel rows count downwards while values grow upwards.
  double lo, hi, a, b;
  double at(double v) const {
    // The logarithm of 0 is not finite, so zero goes to the low end. From -5 to 0, a value of 0.01
    // has exponent -2 and lands three fifths of the way from a to b.
    const double e = v > 0 ? std::log10(v) : lo;
    return a + (std::clamp(e, lo, hi) - lo) / (hi - lo) * (b - a);
  }
};

std::string power(int e) { return e == 0 ? "1" : "1E" + std::to_string(e); }

}  // namespace

// Returns width * height grey bytes. The canvas is split at half the width, with fixed margins for
// labels, so a very small size leaves no room for the panels.
std::vector<uint8_t> plot(const summary& s, int width, int height) {
  canvas c(width, height);
  const int top = 30, bottom = height - 40, half = width / 2;
  const std::vector<histogram_row> hist = score_histogram(s.genuine, s.impostor);

  // Left: the share of attempts per score.
  {
    const int x0 = 60, x1 = half - 20;
    // At least 1, because sx divides by it and the histogram may have one row or none.
    const int top_score = std::max(1, static_cast<int>(hist.size()) - 1);
    const log_axis y{-5, 0, static_cast<double>(bottom), static_cast<double>(top)};
    const auto sx = [&](double v) { return x0 + v / top_score * (x1 - x0); };
    c.text(x0, 10, "SCORE DISTRIBUTION (GENUINE BLACK, IMPOSTOR GREY)");
    c.box(x0, top, x1, bottom, 0);
    for (int e = -5; e <= 0; ++e) {
      c.line(x0 - 4, y.at(std::pow(10.0, e)), x0, y.at(std::pow(10.0, e)), 0);
      c.text(x0 - 40, static_cast<int>(y.at(std::pow(10.0, e))) - 3, power(e));
    }
    // About eight ticks: a top score of 100 gives steps of 12. Below 8 the division gives 0, and
    // the max keeps the loop moving.
    for (int t = 0; t <= top_score; t += std::max(1, top_score / 8)) {
      c.line(sx(t), bottom, sx(t), bottom + 4, 0);
      c.text(static_cast<int>(sx(t)) - 3, bottom + 8, std::to_string(t));
    }
    c.text((x0 + x1) / 2 - 15, bottom + 22, "SCORE");
    const auto steps = [&](bool genuine, uint8_t v, int dash) {
      // Each curve is divided by its own number of attempts, so the two can be compared although
      // their counts differ. With scores switched off there are none, and the curve is left out.
      const double n = static_cast<double>(genuine ? s.genuine.size() : s.impostor.size());
      if (n == 0) return;
      double prev = bottom;
      for (const histogram_row& r : hist) {
        const double share = static_cast<double>(genuine ? r.genuine : r.impostor) / n;
        const double yy = share > 0 ? y.at(share) : bottom;
        // A riser from the previous level, then a tread one score wide and centred on the score,
        // so the bar for 7 runs from 6.5 to 7.5.
        c.line(sx(r.score - 0.5), prev, sx(r.score - 0.5), yy, v, dash, 2);
        c.line(sx(r.score - 0.5), yy, sx(r.score + 0.5), yy, v, dash, 2);
        prev = yy;
      }
    };
    // Impostors go first so that the black genuine curve stays visible where they cross.
    steps(false, 150, 0);
    steps(true, 0, 0);
  }

  // Right: FRR against FAR.
  {
    const int x0 = half + 50, x1 = width - 20;
    const log_axis fx{-5, 0, static_cast<double>(x0), static_cast<double>(x1)};
    // Three decades here against five for FAR: an FRR of 0.001 or less sits on the bottom edge.
    const log_axis fy{-3, 0, static_cast<double>(bottom), static_cast<double>(top)};
    c.text(x0, 10, "DET: FRR AGAINST FAR (SQUARES: LIBRARY DECISIONS)");
    c.box(x0, top, x1, bottom, 0);
    for (int e = -5; e <= 0; ++e) {
      c.line(fx.at(std::pow(10.0, e)), top, fx.at(std::pow(10.0, e)), bottom, 220, 3);
      c.text(static_cast<int>(fx.at(std::pow(10.0, e))) - 8, bottom + 8, power(e));
    }
    for (int e = -3; e <= 0; ++e) {
      c.line(x0, fy.at(std::pow(10.0, e)), x1, fy.at(std::pow(10.0, e)), 220, 3);
      c.text(x0 - 40, static_cast<int>(fy.at(std::pow(10.0, e))) - 3, power(e));
    }
    c.text((x0 + x1) / 2 - 10, bottom + 22, "FAR");
    c.text(x0 - 40, top - 12, "FRR");
    const std::vector<det_row> det = det_curve(s.genuine, s.impostor);
    // Each segment joins a point to the one before, hence the start at 1; a curve of fewer than
    // two points draws nothing.
    for (size_t i = 1; i < det.size(); ++i)
      c.line(fx.at(det[i - 1].far.value()), fy.at(det[i - 1].frr.value()), fx.at(det[i].far.value()),
             fy.at(det[i].frr.value()), 0, 0, 2);
    // Marks are drawn last, over the curve. Decisions with five enrolled fingers are grey and
    // labelled "5F L" plus the level, those with one finger black and "L" plus the level.
    for (const decision_figures& d : s.decisions) {
      const int x = static_cast<int>(fx.at(d.far.value())), yy = static_cast<int>(fy.at(d.frr.value()));
      const uint8_t v = d.kind == item_kind::decide5 ? 110 : 0;
      c.fill(x - 3, yy - 3, x + 3, yy + 3, v);
      c.text(x + 6, yy - 3, (d.kind == item_kind::decide5 ? "5F L" : "L") + std::to_string(d.level), v);
    }
  }
  return c.px;
}

}  // namespace accuracy
