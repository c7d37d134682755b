// Contact sheets: the font, a labelled cell, the grid and the grey of a raw
// frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/lib/contact_sheet.h"

namespace {

// The glyph at the text's top-left as 5 rows of 3 bits (scale 1).
std::vector<int> glyph_rows(const zarvofp_canvas& c, int x, int y) {
  std::vector<int> rows;
  for (int r = 0; r < 5; ++r) {
    int bits = 0;
    for (int col = 0; col < 3; ++col) bits = bits * 2 + (c.px[static_cast<size_t>(y + r) * c.width + x + col] == 0);
    rows.push_back(bits);
  }
  return rows;
}

TEST(ContactSheet, TextDrawsItsGlyphsOnAWhiteBox) {
  zarvofp_canvas c(40, 12);
  std::fill(c.px.begin(), c.px.end(), 100);
  zarvofp_draw_text(&c, 2, 3, "a7?~", 1);
  EXPECT_EQ(zarvofp_text_width("a7?~", 1), 17);
  EXPECT_EQ(zarvofp_text_width("ab", 2), 18);
  EXPECT_EQ(glyph_rows(c, 2, 3), (std::vector<int>{2, 5, 7, 5, 5}));  // small letters as capitals
  EXPECT_EQ(glyph_rows(c, 6, 3), (std::vector<int>{7, 1, 1, 1, 1}));
  EXPECT_EQ(glyph_rows(c, 14, 3), glyph_rows(c, 10, 3));              // unknown characters show as '?'
  EXPECT_EQ(c.px[static_cast<size_t>(2) * 40 + 1], 255);              // the box, one pixel around
  EXPECT_EQ(c.px[static_cast<size_t>(8) * 40 + 18], 255);
  EXPECT_EQ(c.px[static_cast<size_t>(9) * 40 + 1], 100);              // and no further
  EXPECT_EQ(c.px[static_cast<size_t>(3) * 40 + 19], 100);
  zarvofp_draw_text(&c, 38, 10, "W", 3);  // clipped at the edges, nothing written outside
  EXPECT_EQ(c.px.size(), 40u * 12u);
}

TEST(ContactSheet, CellZoomsThePictureUnderItsLabel) {
  zarvofp_sheet_tile t;
  t.width = 4;
  t.height = 3;
  t.grey = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110};
  t.label = {"1 F04_1", "ACCEPTED", "QUALITY 62", "a fourth line is not drawn"};
  const zarvofp_canvas c = zarvofp_sheet_cell(t, 10, 3);
  ASSERT_EQ(c.width, 40);
  ASSERT_EQ(c.height, 3 * ZARVOFP_SHEET_LINE + 30);
  ASSERT_EQ(c.px.size(), 40u * c.height);
  const int top = 3 * ZARVOFP_SHEET_LINE;
  EXPECT_EQ(c.px[static_cast<size_t>(top) * 40], 0);
  EXPECT_EQ(c.px[static_cast<size_t>(top + 9) * 40 + 39], 30);
  EXPECT_EQ(c.px[static_cast<size_t>(top + 29) * 40 + 10], 90);
  // Each line inside its band, cut to the cell: 40 pixels hold 4 characters.
  int dark[3] = {0, 0, 0};
  for (int y = 0; y < top; ++y) {
    for (int x = 0; x < 40; ++x) dark[y / ZARVOFP_SHEET_LINE] += c.px[static_cast<size_t>(y) * 40 + x] == 0;
  }
  for (int d : dark) EXPECT_GT(d, 10);
  for (int y = 0; y < top; ++y) EXPECT_EQ(c.px[static_cast<size_t>(y) * 40 + 38], 255) << y;
  // No picture: a light grey cell; a picture that does not fit its size: none.
  t.grey.clear();
  EXPECT_EQ(zarvofp_sheet_cell(t, 1, 0).px, std::vector<uint8_t>(12, 200));
  t.grey.assign(11, 0);
  EXPECT_EQ(zarvofp_sheet_cell(t, 2, 3).width, 0);
  t.grey.clear();
  EXPECT_EQ(zarvofp_sheet_cell(t, 0, 3).width, 0);
}

TEST(ContactSheet, GridLaysCellsOutInRows) {
  std::vector<zarvofp_canvas> cells;
  for (int k = 0; k < 5; ++k) {
    zarvofp_canvas c(3, 2);
    std::fill(c.px.begin(), c.px.end(), static_cast<uint8_t>(k));
    cells.push_back(c);
  }
  const zarvofp_canvas g = zarvofp_sheet_grid(cells, 2);
  const int gap = ZARVOFP_SHEET_GAP;
  ASSERT_EQ(g.width, gap + 2 * (3 + gap));
  ASSERT_EQ(g.height, gap + 3 * (2 + gap));
  auto at = [&](int x, int y) { return g.px[static_cast<size_t>(y) * g.width + x]; };
  EXPECT_EQ(at(gap, gap), 0);
  EXPECT_EQ(at(gap + 3 + gap + 2, gap + 1), 1);       // second in the first row
  EXPECT_EQ(at(gap, gap + 2 * (2 + gap)), 4);          // fifth starts the third row
  EXPECT_EQ(at(gap + 3 + gap, gap + 2 * (2 + gap)), 255);
  EXPECT_EQ(at(gap - 1, gap), 255);
  EXPECT_EQ(zarvofp_sheet_grid(cells, 9).width, gap + 5 * (3 + gap));
  cells[3] = zarvofp_canvas(3, 3);
  EXPECT_EQ(zarvofp_sheet_grid(cells, 2).width, 0);
  EXPECT_EQ(zarvofp_sheet_grid({}, 2).width, 0);
  EXPECT_EQ(zarvofp_sheet_grid(cells, 0).width, 0);
}

TEST(ContactSheet, FrameGreyStretchesRidgesDark) {
  // A finger lowers the raw values; the ridges most.
  std::vector<uint16_t> raw(100);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint16_t>(1000 + 10 * i);
  raw[0] = 0;       // below the 2nd percentile
  raw[99] = 60000;  // above the 98th
  const std::vector<uint8_t> g = zarvofp_frame_grey(raw);
  ASSERT_EQ(g.size(), raw.size());
  EXPECT_EQ(g[0], 0);
  EXPECT_EQ(g[2], 0);
  EXPECT_EQ(g[98], 255);
  EXPECT_EQ(g[99], 255);
  EXPECT_LT(g[40], g[60]);
  EXPECT_NEAR(g[50], 128, 3);
  EXPECT_EQ(zarvofp_frame_grey(std::vector<uint16_t>(6, 7)), std::vector<uint8_t>(6, 0));
  EXPECT_TRUE(zarvofp_frame_grey({}).empty());
}

}  // namespace
