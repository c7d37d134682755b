// Contact sheets (a master with its impressions laid out beside it) and the
// names of the generator's enumerations.
#include <cmath>
#include <string>

#include "sim/fingergen/fg_internal.h"
#include "sim/fingergen/fingergen.h"
#include "tools/lib/contact_sheet.h"

namespace fingergen {

using namespace detail;

namespace {

constexpr int k_gap = 8;
constexpr int k_scale = 2;                       // digits drawn at 2x their 3x5 cells
// With 2x digits a label takes 10 pixels for the digits and 4 to spare, 14 in all.
constexpr int k_label_h = 5 * k_scale + 4;

using canvas = zarvofp_canvas;

// Draws a number with its top-left at (x, y) on a white box.
void draw_number(canvas& c, int x, int y, int value) { zarvofp_draw_text(&c, x, y, std::to_string(value), k_scale); }

// A dashed line, black and white, so it shows on ridges and valleys alike.
void draw_line(canvas& c, double x0, double y0, double x1, double y1) {
  const double len = std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0));
  // Two samples per pixel of length leave no holes in the line. The lower bound of 1 keeps the
  // division below valid when both ends coincide.
  const int steps = static_cast<int>(clampd(len * 2.0, 1.0, 1e5));
  for (int s = 0; s <= steps; ++s) {
    const double t = static_cast<double>(s) / steps;
    const int x = static_cast<int>(std::floor(x0 + (x1 - x0) * t + 0.5));
    const int y = static_cast<int>(std::floor(y0 + (y1 - y0) * t + 0.5));
    // Eight samples make one dash, so the colour changes about every 4 pixels.
    c.set(x, y, (s / 8) % 2 ? 255 : 0);
  }
}

}  // namespace

// Lays the master on the left and the impressions in a grid on its right, filled column by column.
// Both sizes are zeroed first, so a master that fails the check gives an empty image of 0 by 0.
std::vector<uint8_t> make_sheet(const master& m, const std::vector<impression>& imps, int* out_w, int* out_h) {
  *out_w = 0;
  *out_h = 0;
  if (m.width <= 0 || m.ridge.size() != static_cast<size_t>(m.width) * static_cast<size_t>(m.height)) return {};
  // Starting at 1 covers an empty list and impressions of zero size. Every cell takes the size of
  // the largest impression, so mixed sizes still line up.
  int cell_w = 1, cell_h = 1;
  for (const impression& imp : imps) {
    cell_w = imp.width > cell_w ? imp.width : cell_w;
    cell_h = imp.height > cell_h ? imp.height : cell_h;
  }
  cell_w += k_gap;
  cell_h += k_gap + k_label_h;
  const int count = static_cast<int>(imps.size());
  // As many rows as fit beside the master, at least one. A master 400 high with 100x100
  // impressions has cells 122 high, hence 3 rows, and 7 impressions need (7 + 2) / 3 = 3 columns.
  int rows = m.height / cell_h;
  rows = rows < 1 ? 1 : rows;
  const int cols = count == 0 ? 0 : (count + rows - 1) / rows;
  // Fewer impressions than rows shrink the grid to one short column. Zero rows is harmless for an
  // empty list, since the loop that divides by rows then never runs.
  rows = count == 0 ? 0 : (count < rows ? count : rows);
  canvas c(k_gap + m.width + k_gap + cols * cell_w, k_gap + (m.height > rows * cell_h ? m.height : rows * cell_h) + k_gap);

  const std::vector<uint8_t> mg = master_grey(m);
  for (int y = 0; y < m.height; ++y) {
    for (int x = 0; x < m.width; ++x) c.set(k_gap + x, k_gap + y, mg[static_cast<size_t>(y) * m.width + x]);
  }
  for (int k = 0; k < count; ++k) {
    const impression& imp = imps[static_cast<size_t>(k)];
    // The window's outline on the master, through its four corners.
    float cx[4], cy[4];
    // Pixel centres lie on whole coordinates, so the outer edges of a window 100 wide are at -0.5
    // and 99.5. The outline shows placement only, not the elastic distortion that make_impression
    // adds.
    const float u[4] = {-0.5f, imp.width - 0.5f, imp.width - 0.5f, -0.5f};
    const float v[4] = {-0.5f, -0.5f, imp.height - 0.5f, imp.height - 0.5f};
    for (int j = 0; j < 4; ++j) window_to_master(imp.place, imp.width, imp.height, u[j], v[j], &cx[j], &cy[j]);
    for (int j = 0; j < 4; ++j) {
      draw_line(c, k_gap + cx[j], k_gap + cy[j], k_gap + cx[(j + 1) % 4], k_gap + cy[(j + 1) % 4]);
    }
    // Clamped before the cast because a fixed placement may lie as far out as 1e5. The shifts of 3
    // and 5 are half of a 6x10 digit, which centres a single digit on the window's centre.
    draw_number(c, k_gap + static_cast<int>(clampd(imp.place.cx, -1e4, 1e4)) - 3,
                k_gap + static_cast<int>(clampd(imp.place.cy, -1e4, 1e4)) - 5, k);
    // The impression itself in its grid cell, numbered above.
    const int ox = k_gap + m.width + k_gap + (k / rows) * cell_w, oy = k_gap + (k % rows) * cell_h;
    draw_number(c, ox, oy, k);
    for (int y = 0; y < imp.height; ++y) {
      for (int x = 0; x < imp.width; ++x) {
        // An impression whose grey image doesn't match its size keeps its number, but its cell
        // gets no pixels.
        if (imp.grey.size() == static_cast<size_t>(imp.width) * static_cast<size_t>(imp.height)) {
          c.set(ox + x, oy + k_label_h + y, imp.grey[static_cast<size_t>(y) * imp.width + x]);
        }
      }
    }
  }
  *out_w = c.width;
  *out_h = c.height;
  return c.px;
}

// ---- names ----

namespace {

// The three name tables are indexed by enumerator value, so their order must follow the
// enumerations.
constexpr const char* k_pattern_names[k_pattern_count] = {"arch",       "tented_arch", "left_loop",
                                                          "right_loop", "whorl",       "twin_loop"};
constexpr const char* k_condition_names[3] = {"normal", "dry", "wet"};
constexpr const char* k_nonfinger_names[k_nonfinger_count] = {"flat",  "noise",     "stripes",
                                                              "cloth", "saturated", "half_covered"};

// Matches the exact spelling, case included, and leaves *out untouched when nothing matches.
template <typename E, int N>
bool parse_name(const char* const (&names)[N], const std::string& name, E* out) {
  for (int i = 0; i < N; ++i) {
    if (name == names[i]) {
      *out = static_cast<E>(i);
      return true;
    }
  }
  return false;
}

// N comes from the table itself, so a value outside it yields "unknown", a word that parse_name
// rejects.
template <int N>
const char* name_of(const char* const (&names)[N], int v) {
  return v >= 0 && v < N ? names[v] : "unknown";
}

}  // namespace

const char* pattern_name(pattern p) { return name_of(k_pattern_names, static_cast<int>(p)); }
const char* condition_name(condition c) { return name_of(k_condition_names, static_cast<int>(c)); }
const char* nonfinger_name(nonfinger k) { return name_of(k_nonfinger_names, static_cast<int>(k)); }
bool parse_pattern(const std::string& name, pattern* out) { return parse_name(k_pattern_names, name, out); }
bool parse_condition(const std::string& name, condition* out) { return parse_name(k_condition_names, name, out); }
bool parse_nonfinger(const std::string& name, nonfinger* out) { return parse_name(k_nonfinger_names, name, out); }

}  // namespace fingergen
