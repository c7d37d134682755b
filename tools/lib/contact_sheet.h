// Contact sheets for people to look at: small grey pictures laid out in a
// grid, each enlarged under a few lines of text in a 3 x 5 pixel font, and
// the grey picture of a raw sensor frame. Canvases are 8-bit grey,
// row-major, white (255) where nothing is drawn.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct zarvofp_canvas {
  int width = 0, height = 0;
  std::vector<uint8_t> px;
  zarvofp_canvas() = default;
  zarvofp_canvas(int w, int h) : width(w), height(h), px(static_cast<size_t>(w) * static_cast<size_t>(h), 255) {}
  // Ignored outside the canvas.
  void set(int x, int y, uint8_t v) {
    if (x >= 0 && y >= 0 && x < width && y < height) px[static_cast<size_t>(y) * width + x] = v;
  }
};

// Width of text drawn at scale (every character 4 x scale pixels apart,
// plus scale); 5 x scale high.
int zarvofp_text_width(const std::string& text, int scale);
// Draws text black on a white box one pixel larger than the text, the text's
// top-left at (x, y). Digits, letters (small ones drawn as capitals), space
// and - . , : / # % ( ) + = _; any other character shows as '?'.
void zarvofp_draw_text(zarvofp_canvas* c, int x, int y, const std::string& text, int scale);

// Height of one label line of a sheet cell.
inline constexpr int ZARVOFP_SHEET_LINE = 5 * 2 + 4;
// Space between cells and around them.
inline constexpr int ZARVOFP_SHEET_GAP = 8;

// A picture of a sheet: width x height grey pixels and its label.
struct zarvofp_sheet_tile {
  int width = 0, height = 0;
  std::vector<uint8_t> grey;  // empty: nothing to show (the cell stays light grey)
  std::vector<std::string> label;
};

// The cell of a tile: label_lines lines of text (scale 2; longer labels and
// lines are cut) above the picture drawn zoom times larger, zoom x width
// wide and label_lines x ZARVOFP_SHEET_LINE + zoom x height high. 0 x 0 for
// a size below 1 or a picture that does not match its size.
zarvofp_canvas zarvofp_sheet_cell(const zarvofp_sheet_tile& tile, int zoom, int label_lines);

// Cells of one size, per_row to a row, ZARVOFP_SHEET_GAP apart and around:
// min(n, per_row) x (cell width + gap) + gap wide, rows x (cell height +
// gap) + gap high. 0 x 0 when there is no cell, per_row is below 1 or the
// cells differ in size.
zarvofp_canvas zarvofp_sheet_grid(const std::vector<zarvofp_canvas>& cells, int per_row);

// A raw frame of the simulated sensor (a finger lowers the value, a ridge
// most) as grey: stretched between its 2nd and 98th percentiles, so the
// ridges come out dark and the valleys light. Empty for an empty frame.
std::vector<uint8_t> zarvofp_frame_grey(const std::vector<uint16_t>& raw);
