// Contact sheets: the 3 x 5 font, labelled cells, the grid and frame grey.
#include "tools/lib/contact_sheet.h"

#include <algorithm>

namespace {

// 3 x 5 glyphs, one row of three bits per entry, top row first.
struct glyph {
  char c;
  // Bit 4 is the left pixel and bit 1 the right, so 'L' {4, 4, 4, 4, 7} is a left stroke above a
  // full bottom row.
  uint8_t rows[5];
};
constexpr glyph kGlyphs[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 7, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 1, 1}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'A', {2, 5, 7, 5, 5}}, {'B', {6, 5, 6, 5, 6}},
    {'C', {3, 4, 4, 4, 3}}, {'D', {6, 5, 5, 5, 6}}, {'E', {7, 4, 6, 4, 7}}, {'F', {7, 4, 6, 4, 4}},
    {'G', {3, 4, 5, 5, 3}}, {'H', {5, 5, 7, 5, 5}}, {'I', {7, 2, 2, 2, 7}}, {'J', {1, 1, 1, 5, 2}},
    {'K', {5, 5, 6, 5, 5}}, {'L', {4, 4, 4, 4, 7}}, {'M', {5, 7, 7, 5, 5}}, {'N', {6, 5, 5, 5, 5}},
    {'O', {2, 5, 5, 5, 2}}, {'P', {6, 5, 6, 4, 4}}, {'Q', {2, 5, 5, 6, 3}}, {'R', {6, 5, 6, 5, 5}},
    {'S', {3, 4, 2, 1, 6}}, {'T', {7, 2, 2, 2, 2}}, {'U', {5, 5, 5, 5, 7}}, {'V', {5, 5, 5, 5, 2}},
    {'W', {5, 5, 7, 7, 5}}, {'X', {5, 5, 2, 5, 5}}, {'Y', {5, 5, 2, 2, 2}}, {'Z', {7, 1, 2, 4, 7}},
    {' ', {0, 0, 0, 0, 0}}, {'-', {0, 0, 7, 0, 0}}, {'.', {0, 0, 0, 0, 2}}, {',', {0, 0, 0, 2, 4}},
    {':', {0, 2, 0, 2, 0}}, {'/', {1, 1, 2, 4, 4}}, {'#', {5, 7, 5, 7, 5}}, {'%', {5, 1, 2, 4, 5}},
    {'(', {1, 2, 2, 2, 1}}, {')', {4, 2, 2, 2, 4}}, {'+', {0, 2, 7, 2, 0}}, {'=', {0, 7, 0, 7, 0}},
    {'_', {0, 0, 0, 0, 7}}, {'?', {7, 1, 2, 0, 2}},
};

// Lower case shares the capitals' glyphs. A character outside the table falls back to '?', so that
// entry must stay in kGlyphs: without it this call would recurse without end.
const uint8_t* glyph_of(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const glyph& g : kGlyphs) {
    if (g.c == c) return g.rows;
  }
  return glyph_of('?');
}

constexpr int kLabelScale = 2;
constexpr uint8_t kEmptyCell = 200;

}  // namespace

// A character advances 4 * scale pixels, three columns and a blank one; the extra scale pads the
// end. Two characters at scale 2 give 2 * 8 + 2 = 18.
int zarvofp_text_width(const std::string& text, int scale) { return static_cast<int>(text.size()) * 4 * scale + scale; }

void zarvofp_draw_text(zarvofp_canvas* c, int x, int y, const std::string& text, int scale) {
  if (c == nullptr || scale < 1) return;
  const int width = zarvofp_text_width(text, scale);
  // A white box starting one pixel above and left of the text goes down first, so the black glyphs
  // stay readable over whatever was there.
  for (int yy = -1; yy < 5 * scale + 1; ++yy) {
    for (int xx = -1; xx < width; ++xx) c->set(x + xx, y + yy, 255);
  }
  for (size_t d = 0; d < text.size(); ++d) {
    const uint8_t* g = glyph_of(text[d]);
    const int ox = x + static_cast<int>(d) * 4 * scale;
    for (int row = 0; row < 5; ++row) {
      for (int col = 0; col < 3; ++col) {
        if (!(g[row] & (4 >> col))) continue;
        // One counter walks the scale x scale block of a font pixel: at scale 2, s = 3 sets its
        // right lower corner (1, 1).
        for (int s = 0; s < scale * scale; ++s) c->set(ox + col * scale + s % scale, y + row * scale + s / scale, 0);
      }
    }
  }
}

zarvofp_canvas zarvofp_sheet_cell(const zarvofp_sheet_tile& t, int zoom, int label_lines) {
  // Empty grey is allowed and gives a flat placeholder; otherwise its size must match exactly,
  // because the pixel loop below indexes it unchecked.
  if (t.width < 1 || t.height < 1 || zoom < 1 || label_lines < 0 ||
      (!t.grey.empty() && t.grey.size() != static_cast<size_t>(t.width) * static_cast<size_t>(t.height))) {
    return {};
  }
  zarvofp_canvas c(zoom * t.width, label_lines * ZARVOFP_SHEET_LINE + zoom * t.height);
  // Whole characters that fit the width: a 40-pixel cell takes (40 - 2) / 8 = 4, and the rest of
  // the line is cut.
  const int fit = std::max(0, (c.width - kLabelScale) / (4 * kLabelScale));
  // Surplus label lines are dropped, while missing ones still keep their height, so tiles of equal
  // size give the equal cells that zarvofp_sheet_grid requires.
  for (int k = 0; k < label_lines && k < static_cast<int>(t.label.size()); ++k) {
    const std::string& line = t.label[static_cast<size_t>(k)];
    zarvofp_draw_text(&c, 1, 2 + k * ZARVOFP_SHEET_LINE, line.substr(0, static_cast<size_t>(fit)), kLabelScale);
  }
  const int top = label_lines * ZARVOFP_SHEET_LINE;
  for (int y = 0; y < c.height - top; ++y) {
    for (int x = 0; x < c.width; ++x) {
      // Integer division repeats each source pixel zoom times both ways: at zoom 3, x = 3 to 5 all
      // read source column 1.
      const uint8_t v = t.grey.empty() ? kEmptyCell : t.grey[static_cast<size_t>(y / zoom) * t.width + x / zoom];
      c.set(x, top + y, v);
    }
  }
  return c;
}

zarvofp_canvas zarvofp_sheet_grid(const std::vector<zarvofp_canvas>& cells, int per_row) {
  if (cells.empty() || per_row < 1) return {};
  const int cw = cells[0].width, ch = cells[0].height;
  for (const zarvofp_canvas& c : cells) {
    // Every cell must share the first one's size and hold all its pixels, since the row copies
    // below rely on both; one misfit empties the whole sheet.
    if (c.width != cw || c.height != ch || c.width < 1 || c.px.size() != static_cast<size_t>(cw) * ch) return {};
  }
  const int n = static_cast<int>(cells.size());
  // The row count rounds up: 7 cells at 3 per row need (7 + 2) / 3 = 3 rows. Fewer cells than
  // per_row narrow the sheet.
  const int columns = std::min(n, per_row), rows = (n + per_row - 1) / per_row;
  zarvofp_canvas sheet(ZARVOFP_SHEET_GAP + columns * (cw + ZARVOFP_SHEET_GAP),
                       ZARVOFP_SHEET_GAP + rows * (ch + ZARVOFP_SHEET_GAP));
  for (int k = 0; k < n; ++k) {
    const int ox = ZARVOFP_SHEET_GAP + (k % per_row) * (cw + ZARVOFP_SHEET_GAP);
    const int oy = ZARVOFP_SHEET_GAP + (k / per_row) * (ch + ZARVOFP_SHEET_GAP);
    const zarvofp_canvas& c = cells[static_cast<size_t>(k)];
    for (int y = 0; y < ch; ++y) {
      std::copy_n(c.px.begin() + static_cast<std::ptrdiff_t>(y) * cw, cw,
                  sheet.px.begin() + static_cast<std::ptrdiff_t>(oy + y) * sheet.width + ox);
    }
  }
  return sheet;
}

std::vector<uint8_t> zarvofp_frame_grey(const std::vector<uint16_t>& raw) {
  if (raw.empty()) return {};
  std::vector<uint16_t> sorted = raw;
  std::sort(sorted.begin(), sorted.end());
  // The 2nd and 98th percentiles bound the range, so a few extreme pixels can't flatten the
  // contrast; for 100 values these are sorted[2] and sorted[98].
  const int lo = sorted[sorted.size() * 2 / 100], hi = sorted[(sorted.size() * 98) / 100];
  // A flat frame has hi == lo; the minimum of 1 avoids dividing by zero.
  const int span = std::max(1, hi - lo);
  std::vector<uint8_t> grey(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const int v = std::clamp(static_cast<int>(raw[i]) - lo, 0, span);
    // Adding span / 2 rounds to nearest: with span 200, v = 3 gives 865 / 200 = 4. The largest
    // 16-bit span still fits an int.
    grey[i] = static_cast<uint8_t>((v * 255 + span / 2) / span);
  }
  return grey;
}
