// Flood fills, the hole fill and the region filters: fixed cases, the shape
// verdicts, label limits, a brute-force BFS reference on seeded masks and
// OpenCV's connected components.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "image_filters.h"
#include "region_reference.h"
#include "support/prim/kit.h"

namespace {

using primkit::image;
using primkit::images_equal;
using regionref::bfs_regions;
using regionref::random_mask;
using regionref::ref_region;

// The statistics record by its definition, from the region's pixels.
ST_RegionStat ref_stat(const image<uint8_t>& m, const ref_region& r) {
  // Rebuilds the record from the pixel list, so the fills are checked against counts that share
  // none of their code. Area and box come from the region itself. The edge, thin and spur counts
  // come from how many of each pixel's four sides are open. The region must have at least one
  // pixel, as the ones from bfs_regions do, because area, height and width are divisors below.
  ST_RegionStat s{};
  // A side that leaves the image counts as background, so a region pixel on the image border is an
  // edge pixel. The range tests must stand before m.at, since the short circuit keeps it from
  // being called with an outside position. Testing the mask instead of the region is enough: a
  // non-zero 4-neighbour belongs to the same region under either connectivity.
  const auto bg = [&](int y, int x) { return y < 0 || x < 0 || y >= m.rows || x >= m.cols || m.at(y, x) == 0; };
  int edge = 0, degree = 0, thin = 0, spur = 0;
  for (auto [y, x] : r.px) {
    const bool right = bg(y, x + 1), down = bg(y + 1, x), left = bg(y, x - 1), up = bg(y - 1, x);
    // The four bools add up to the number of open sides, 0 to 4. A pixel with none is interior and
    // is skipped, so it enters neither the edge count nor the degree sum.
    const int z = right + down + left + up;
    if (z == 0) continue;
    ++edge;
    degree += z;
    // Three or four open sides make a spur: the end of a one-pixel line has three, a lone pixel
    // four.
    if (z > 2) ++spur;
    // Exactly two open sides count as thin when they face each other, as in the middle of a line.
    // A corner of a square also has two open sides, but they are adjacent, so it stays a plain
    // edge pixel.
    if (z == 2 && ((right && left) || (up && down))) ++thin;
  }
  s.height = r.maxY - r.minY + 1;
  s.width = r.maxX - r.minX + 1;
  s.area = r.area;
  s.edgePixels = edge;
  // The ratios are truncated integers. A 1 x 3 bar gives aspect 3 / 1 = 3, and a 4 x 41 box gives
  // 41 / 4 = 10. Since the longer side is divided by the shorter, the value is at least 1 and does
  // not tell a tall region from a wide one.
  s.aspect = static_cast<uint8_t>(std::max(s.height, s.width) / std::min(s.height, s.width));
  s.edgePercent = static_cast<uint8_t>(100 * edge / r.area);
  s.fillPercent = static_cast<uint8_t>(100 * r.area / (s.height * s.width));
  // The mean number of open sides per edge pixel, times 100. A 2 x 2 square has four edge pixels
  // with two open sides each: 100 * 8 / 4 = 200. A 1 x 3 bar has 3 + 2 + 3 = 8 open sides on three
  // pixels: 800 / 3 = 266.
  s.edgeDegree = edge ? 100 * degree / edge : 0;
  s.thinPixels = thin;
  s.spurPixels = spur;
  s.thinSpurPixels = thin + spur;
  // Without spurs the quotient is stored as 0 to avoid dividing by zero. The 1 x 3 bar has three
  // edge pixels and two spurs, which truncates to 1.
  s.edgePerSpur = spur ? edge / spur : 0;
  return s;
}

// The area filters by their definition: the first 254 regions are judged,
// the rest stand; keep-largest keeps only the first largest survivor.
image<uint8_t> ref_area_filter(const image<uint8_t>& m, bool eight, int64_t minArea, bool keepLargest,
                               bool keepAtMin, uint32_t* kept) {
  // The regions arrive in row order of their first pixel. Both the cut after 254 regions and the
  // choice among equally large ones below depend on that order.
  const auto regions = bfs_regions(m, eight);
  image<uint8_t> out(m.rows, m.cols, 0);
  // Byte labels run from 2 to 255, because 0 and 1 are the mask's own values, and that leaves 254
  // regions that can be told apart.
  const size_t judged = std::min<size_t>(regions.size(), 254);
  int best = -1;
  // Everything starts as kept, so regions past the judged ones survive without an area test,
  // unless keep-largest clears the whole list further down.
  std::vector<bool> keep(regions.size(), true);
  for (size_t i = 0; i < judged; ++i) {
    if (regions[i].area < minArea) {
      keep[i] = false;
      continue;
    }
    *kept += static_cast<uint32_t>(regions[i].area);
    // The strict comparison leaves the earlier region in place when areas are equal. By this point
    // the region's area has already been added to *kept, so the sum covers all judged regions that
    // reach minArea, even those that keep-largest drops afterwards. The sum is added to what the
    // caller passes in, so the caller has to zero it.
    if (best < 0 || regions[i].area > regions[static_cast<size_t>(best)].area) best = static_cast<int>(i);
  }
  if (keepLargest && best >= 0) {
    const int a = regions[static_cast<size_t>(best)].area;
    // The best region already has at least minArea, so with keepAtMin this holds whenever there is
    // a survivor. Without it, a largest area equal to minArea switches keep-largest off: two
    // regions of 8 pixels with minArea 8 both stay. With a larger survivor, say 20, only that one
    // is left.
    if (keepAtMin ? a >= minArea : a > minArea) {
      // This also clears the regions beyond the first 254, so keep-largest leaves a single region
      // even when the labels ran out.
      std::fill(keep.begin(), keep.end(), false);
      keep[static_cast<size_t>(best)] = true;
    }
  }
  // Kept pixels are written as 1 whatever their value in the input was, which matches filters that
  // return a binary mask.
  for (size_t i = 0; i < regions.size(); ++i)
    if (keep[i])
      for (auto [y, x] : regions[i].px) out.at(y, x) = 1;
  return out;
}

// Draws a filled rectangle of 1s.
void rect(image<uint8_t>& m, int y, int x, int h, int w, uint8_t v = 1) {
  // The arguments are row, column, height, width. Nothing clips the rectangle, so it has to lie
  // inside the image. With v = 0 the same helper cuts holes or erases a region.
  for (int i = y; i < y + h; ++i)
    for (int j = x; j < x + w; ++j) m.at(i, j) = v;
}

// A one-pixel-wide rectangular frame.
void frame(image<uint8_t>& m, int y, int x, int h, int w) {
  // The inside is cleared after the solid rectangle is drawn, so anything that was there before is
  // lost. With a height or width of 2 or less the second call has nothing to clear and the shape
  // stays solid.
  rect(m, y, x, h, w);
  rect(m, y + 1, x + 1, h - 2, w - 2, 0);
}

// One entry per pixel, the size that FullImageFitsAStackOfOneEntryPerPixel shows to be enough. The
// cast comes before the multiplication so that the product is formed in size_t.
std::vector<ST_PointU16> stack_for(int rows, int cols) { return std::vector<ST_PointU16>(static_cast<size_t>(rows) * cols); }

class FloodFillTest : public primkit::prim_test {};
class RegionFilterTest : public primkit::prim_test {};

// ---- flood fills ----

TEST_F(FloodFillTest, FourAndEightConnectivityOnADiagonalPair) {
  // Two pixels touching only at a corner, and a separate one.
  image<uint8_t> base = primkit::make_points<uint8_t>(5, 5, 0, 1, {{1, 1}, {2, 2}, {4, 0}});
  // In the fill calls the sizes are followed by target, x, y and label. The seed is therefore
  // given column first, while at() takes the row first; the equal coordinates used here hide that
  // difference.
  auto st = stack_for(5, 5);
  int top = 0;
  image<uint8_t> m = base;
  SxFloodFill_u8(m.data(), 5, 5, 1, 1, 1, 7, st.data(), &top);
  EXPECT_EQ(m.at(1, 1), 7);
  EXPECT_EQ(m.at(2, 2), 1);
  EXPECT_EQ(top, 0);
  // The second fill starts from a fresh copy, because the first one has already turned the seed
  // pixel into 7. Both variants must hand the stack back empty, which is what top == 0 checks.
  m = base;
  SxFloodFill2_u8(m.data(), 5, 5, 1, 1, 1, 7, st.data(), &top);
  EXPECT_EQ(m.at(1, 1), 7);
  EXPECT_EQ(m.at(2, 2), 7);
  EXPECT_EQ(m.at(4, 0), 1);
  EXPECT_EQ(top, 0);
}

TEST_F(FloodFillTest, SeedIsLabelledEvenOffTarget) {
  // The seed (1, 1) holds 0 while the target is 1. It still receives label 9, and the fill goes on
  // from it to the 1 on its right. Callers that want only target pixels relabelled must test the
  // seed first, as the scanning loops in this suite do.
  image<uint8_t> m(3, 3, 0);
  m.at(1, 2) = 1;
  auto st = stack_for(3, 3);
  int top = 0;
  SxFloodFill_u8(m.data(), 3, 3, 1, 1, 1, 9, st.data(), &top);
  EXPECT_EQ(m.at(1, 1), 9);
  EXPECT_EQ(m.at(1, 2), 9);
}

TEST_F(FloodFillTest, RefusesWhatCouldNotEndOrWouldReachOutside) {
  const image<uint8_t> base(4, 4, 1);
  auto st = stack_for(4, 4);
  struct call {
    const char* what;
    int rows, cols, target, x, y, label;
  };
  // Each entry spoils one thing in an otherwise valid call. The buffer behind these calls is just
  // 4 x 4, so a refusal has to come before any pixel is read at the stated size. The 65537 columns
  // go past what the 16-bit stack coordinates can hold.
  const std::vector<call> refused = {
      {"label equals target", 4, 4, 1, 0, 0, 1},  {"label out of range", 4, 4, 1, 0, 0, 257},
      {"negative label", 4, 4, 1, 0, 0, -1},      {"negative rows", -4, 4, 1, 0, 0, 2},
      {"negative cols", 4, -4, 1, 0, 0, 2},       {"no rows", 0, 4, 1, 0, 0, 2},
      {"seed right of image", 4, 4, 1, 4, 0, 2},  {"seed below image", 4, 4, 1, 0, 4, 2},
      {"negative seed", 4, 4, 1, -1, 0, 2},       {"side beyond 16 bits", 1, 65537, 1, 0, 0, 2},
  };
  for (const auto& c : refused) {
    image<uint8_t> m = base;
    // 5 is a marker, not a real stack depth: a refused call must leave the caller's counter alone
    // as well as the pixels. The area of -7 below does the same job for the statistics record.
    int top = 5;
    SxFloodFill_u8(m.data(), c.rows, c.cols, c.target, c.x, c.y, c.label, st.data(), &top);
    EXPECT_TRUE(images_equal(m, base)) << c.what;
    EXPECT_EQ(top, 5) << c.what;
    SxFloodFill2_u8(m.data(), c.rows, c.cols, c.target, c.x, c.y, c.label, st.data(), &top);
    EXPECT_TRUE(images_equal(m, base)) << c.what;
    ST_RegionStat s{};
    s.area = -7;
    SxFloodFillStat_u8(m.data(), c.rows, c.cols, c.target, c.x, c.y, c.label, st.data(), &top, &s);
    EXPECT_TRUE(images_equal(m, base)) << c.what;
    EXPECT_EQ(s.area, -7) << c.what;
  }
  // Statistics need a label other than 0 and a record.
  image<uint8_t> m = base;
  // The five calls that follow have one bad argument each, and the single comparison after them
  // covers them all. If it fails, run the calls one at a time to find the one that wrote.
  int top = 0;
  ST_RegionStat s{};
  SxFloodFillStat_u8(m.data(), 4, 4, 1, 0, 0, 0, st.data(), &top, &s);
  SxFloodFillStat_u8(m.data(), 4, 4, 1, 0, 0, 2, st.data(), &top, nullptr);
  SxFloodFill_u8(m.data(), 4, 4, 1, 0, 0, 2, nullptr, &top);
  SxFloodFill_u8(m.data(), 4, 4, 1, 0, 0, 2, st.data(), nullptr);
  SxFloodFill_u8(nullptr, 4, 4, 1, 0, 0, 2, st.data(), &top);
  EXPECT_TRUE(images_equal(m, base));
  // 16-bit labels reach beyond 255.
  image<uint16_t> w(2, 2, 1);
  // The fill reuses the record that the refused calls above were given. An area of 4 shows that it
  // is filled in once the arguments are valid.
  SxFloodFillStat_u16(w.data(), 2, 2, 1, 0, 0, 700, st.data(), &top, &s);
  EXPECT_EQ(w.at(1, 1), 700);
  EXPECT_EQ(s.area, 4);
}

TEST_F(FloodFillTest, FullImageFitsAStackOfOneEntryPerPixel) {
  // Every pixel pushed once: a stack of exactly rows*cols entries suffices
  // for a solid image and a checkerboard under 8-connectivity.
  for (int kind = 0; kind < 2; ++kind) {
    // A checkerboard with 1 where x + y is even has no two 1s side by side, but they touch at
    // their corners. Under 8-connectivity they form one region that contains the seed (0, 0), so
    // no 1 may be left in either case.
    image<uint8_t> m(33, 47, 1);
    if (kind == 1)
      for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) m.at(y, x) = (x + y) % 2 == 0 ? 1 : 0;
    // Exactly 33 * 47 = 1551 entries with no slack. A fill that pushed a pixel more than once
    // could run past the end here, so don't round this size up.
    std::vector<ST_PointU16> st(m.size());
    int top = 0;
    SxFloodFill2_u8(m.data(), m.rows, m.cols, 1, 0, 0, 3, st.data(), &top);
    for (auto p : m.px) EXPECT_NE(p, 1);
    EXPECT_EQ(top, 0);
  }
}

TEST_F(FloodFillTest, StatisticsOfSmallShapes) {
  auto st = stack_for(6, 6);
  int top = 0;
  // A 2 x 2 square.
  image<uint8_t> sq(6, 6, 0);
  // Every pixel of the square is a corner with two open sides, which gives 8 open sides on 4
  // pixels and an edge degree of 200. None reaches the three open sides of a spur.
  rect(sq, 2, 2, 2, 2);
  ST_RegionStat s{};
  SxFloodFillStat_u8(sq.data(), 6, 6, 1, 2, 2, 2, st.data(), &top, &s);
  EXPECT_EQ(s.area, 4);
  EXPECT_EQ(s.edgePixels, 4);
  EXPECT_EQ(s.edgeDegree, 200);
  EXPECT_EQ(s.spurPixels, 0);
  EXPECT_EQ(s.fillPercent, 100);
  EXPECT_EQ(s.aspect, 1);
  EXPECT_EQ(s.height, 2);
  EXPECT_EQ(s.width, 2);
  // A 1 x 3 bar: both ends are spurs, the middle is thin (16-bit fill only).
  image<uint16_t> bar(6, 6, 0);
  for (int x = 1; x <= 3; ++x) bar.at(4, x) = 1;
  // The byte copy has to be taken before the 16-bit fill, which relabels bar in place and would
  // leave no 1s to convert.
  image<uint8_t> bar8 = primkit::convert<uint8_t>(bar);
  ST_RegionStat b{};
  SxFloodFillStat_u16(bar.data(), 6, 6, 1, 1, 4, 2, st.data(), &top, &b);
  EXPECT_EQ(b.edgePixels, 3);
  EXPECT_EQ(b.spurPixels, 2);
  EXPECT_EQ(b.thinPixels, 1);
  EXPECT_EQ(b.thinSpurPixels, 3);
  EXPECT_EQ(b.edgePerSpur, 1);
  EXPECT_EQ(b.aspect, 3);
  EXPECT_EQ(b.edgePercent, 100);
  ST_RegionStat b8{};
  SxFloodFillStat_u8(bar8.data(), 6, 6, 1, 1, 4, 2, st.data(), &top, &b8);
  // The 8-bit fill leaves the thin count at 0, and the combined count stays 0 too although two
  // spurs are found. Code that reads thinSpurPixels has to know which fill produced the record.
  EXPECT_EQ(b8.thinPixels, 0);
  EXPECT_EQ(b8.thinSpurPixels, 0);
  EXPECT_EQ(b8.spurPixels, 2);
}

TEST_F(FloodFillTest, RegionsMatchBreadthFirstSearch) {
  // Labelling every region with the fills reproduces the reference's areas,
  // boxes and statistics; 8-bit fills on masks with few regions, the 16-bit
  // fill on larger ones.
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    // The seed sets the shape as well as the pixels: rows run from 8 to 36 in steps of 7, and
    // columns are 9, 20 or 31. Seed 4, for example, gives 36 x 20. The density lies between 0.45
    // and 0.55, where regions tend to be ragged.
    const int rows = 8 + static_cast<int>(seed % 5) * 7, cols = 9 + static_cast<int>(seed % 3) * 11;
    const image<uint8_t> m = random_mask(seed, rows, cols, 0.45 + 0.02 * static_cast<double>(seed % 6));
    auto st = stack_for(rows, cols);
    const auto ref4 = bfs_regions(m, false);
    const auto ref8 = bfs_regions(m, true);

    image<uint16_t> w = primkit::convert<uint16_t>(m);
    // Labels start at 2 so that they differ from the background 0 and from the 1 of pixels not yet
    // visited. A filled region no longer equals 1, so the row scan stops once per region, at its
    // first pixel. That is the order of bfs_regions, and label - 2 is therefore the index of the
    // matching reference region.
    int label = 2, top = 0;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x)
        if (w.at(y, x) == 1) {
          ST_RegionStat s{};
          SxFloodFillStat_u16(w.data(), rows, cols, 1, x, y, label, st.data(), &top, &s);
          const size_t k = static_cast<size_t>(label - 2);
          // This must stop the test before ref4 is indexed: a fill that left part of a region
          // behind would yield more labels than there are reference regions.
          ASSERT_LT(k, ref4.size());
          const ST_RegionStat want = ref_stat(m, ref4[k]);
          EXPECT_EQ(ref4[k].seedX, x);
          EXPECT_EQ(ref4[k].seedY, y);
          EXPECT_EQ(s.area, want.area) << "seed " << seed << " label " << label;
          EXPECT_EQ(s.width, want.width);
          EXPECT_EQ(s.height, want.height);
          EXPECT_EQ(s.edgePixels, want.edgePixels);
          EXPECT_EQ(s.edgeDegree, want.edgeDegree);
          EXPECT_EQ(s.thinPixels, want.thinPixels);
          EXPECT_EQ(s.spurPixels, want.spurPixels);
          EXPECT_EQ(s.edgePerSpur, want.edgePerSpur);
          EXPECT_EQ(s.aspect, want.aspect);
          EXPECT_EQ(s.edgePercent, want.edgePercent);
          EXPECT_EQ(s.fillPercent, want.fillPercent);
          for (auto [py, px] : ref4[k].px) EXPECT_EQ(w.at(py, px), label);
          ++label;
        }
    // The check inside the loop catches too many regions; this one catches too few, as when a fill
    // leaks across a diagonal and joins two of them.
    EXPECT_EQ(static_cast<size_t>(label - 2), ref4.size());

    // 8-connected labelling with the 8-bit fill, where labels suffice.
    if (ref8.size() <= 254) {
      // The byte image has labels 2 to 255, hence the limit of 254 regions on this branch. Masks
      // with more are left out here, since the label passed in would exceed 255 and the fill would
      // refuse it.
      image<uint8_t> e = m;
      int l8 = 2;
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
          if (e.at(y, x) == 1) SxFloodFill2_u8(e.data(), rows, cols, 1, x, y, l8++, st.data(), &top);
      ASSERT_EQ(static_cast<size_t>(l8 - 2), ref8.size());
      for (size_t k = 0; k < ref8.size(); ++k)
        for (auto [py, px] : ref8[k].px) EXPECT_EQ(e.at(py, px), static_cast<int>(k) + 2);
    }
  }
}

TEST_F(FloodFillTest, AreasAndBoxesMatchConnectedComponentsWithStats) {
  ZARVO_PRIM_NEEDS_OPENCV();
#if defined(ZARVO_HAVE_OPENCV)
  // Six random masks provide irregular regions, and one mask of drawn blobs adds compact ones.
  // Each is labelled under both connectivities.
  std::vector<image<uint8_t>> masks;
  for (uint64_t seed = 40; seed < 46; ++seed) masks.push_back(random_mask(seed, 37, 53, 0.55));
  std::vector<primkit::blob> blobs;
  masks.push_back(primkit::make_blobs<uint8_t>(7, 60, 80, 12, 2, 7, 0, 1, &blobs, 1));
  for (const auto& m : masks) {
    for (int conn : {4, 8}) {
      cv::Mat labels, stats, centroids;
      // OpenCV numbers the background as label 0 and includes it in the returned count, so the
      // number of regions is count - 1. Its labels need not follow the order of the fills, which
      // is why each region is matched through the label found at its seed pixel.
      const int count = cv::connectedComponentsWithStats(primkit::cv_bridge::to_mat(m), labels, stats, centroids,
                                                         conn, CV_32S);
      // Both working copies are made anew for each connectivity, because the fills destroy them.
      // The 4-connected pass uses the 16-bit copy, where labels past 255 are available; the
      // 8-connected pass uses the byte copy.
      image<uint16_t> w = primkit::convert<uint16_t>(m);
      image<uint8_t> w8 = m;
      auto st = stack_for(m.rows, m.cols);
      int label = 2, top = 0, regions = 0;
      for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) {
          if ((conn == 4 ? w.at(y, x) : w8.at(y, x)) != 1) continue;
          const int cvl = labels.at<int>(y, x);
          ASSERT_GT(cvl, 0);
          // The seed is the region's first pixel in row order: its top row.
          EXPECT_EQ(y, stats.at<int>(cvl, cv::CC_STAT_TOP));
          int area = 0, width = 0, height = 0;
          if (conn == 4) {
            ST_RegionStat s{};
            SxFloodFillStat_u16(w.data(), m.rows, m.cols, 1, x, y, label++, st.data(), &top, &s);
            area = s.area;
            width = s.width;
            height = s.height;
          } else {
            // Fill with 2, take the region out again (regions never touch,
            // so later fills are unaffected) and measure it on the way.
            SxFloodFill2_u8(w8.data(), m.rows, m.cols, 1, x, y, 2, st.data(), &top);
            // The 8-connected fill returns no statistics, so the box is gathered from the pixels
            // that now hold 2. Clearing them to 0 lets the next region use 2 again, so this pass
            // cannot run out of labels.
            int minX = INT_MAX, maxX = -1, minY = INT_MAX, maxY = -1;
            for (int i = 0; i < m.rows; ++i)
              for (int j = 0; j < m.cols; ++j)
                if (w8.at(i, j) == 2) {
                  EXPECT_EQ(labels.at<int>(i, j), cvl);
                  w8.at(i, j) = 0;
                  ++area;
                  minX = std::min(minX, j);
                  minY = std::min(minY, i);
                  maxX = std::max(maxX, j);
                  maxY = std::max(maxY, i);
                }
            EXPECT_EQ(minX, stats.at<int>(cvl, cv::CC_STAT_LEFT));
            width = maxX - minX + 1;
            height = maxY - minY + 1;
          }
          EXPECT_EQ(area, stats.at<int>(cvl, cv::CC_STAT_AREA)) << "conn " << conn;
          EXPECT_EQ(width, stats.at<int>(cvl, cv::CC_STAT_WIDTH));
          EXPECT_EQ(height, stats.at<int>(cvl, cv::CC_STAT_HEIGHT));
          ++regions;
        }
      EXPECT_EQ(regions, count - 1) << "conn " << conn;
    }
  }
#endif
}

// ---- hole fill ----

TEST_F(RegionFilterTest, HoleFillClosesRingsAndKeepsTheOutside) {
  // The ring covers rows 1 to 5 and columns 1 to 6, and its hole covers rows 2 to 4 and columns 2
  // to 5. The hole has no way to the border, so it must come back as 1, including the stray 5,
  // while the background around the ring stays 0.
  image<uint8_t> m(9, 10, 0);
  rect(m, 1, 1, 5, 6);
  rect(m, 2, 2, 3, 4, 0);  // hole
  m.at(3, 3) = 5;          // a stray non-binary value inside the hole
  rect(m, 6, 8, 3, 2);     // touches the border; no hole
  image<uint8_t> want(9, 10, 0);
  rect(want, 1, 1, 5, 6);
  rect(want, 6, 8, 3, 2);
  ASSERT_EQ(SxLabelBorderRegions_u8(m.data(), m.rows, m.cols), 0);
  EXPECT_TRUE(images_equal(m, want));
  // One row: nothing can be enclosed.
  image<uint8_t> row(1, 6, std::vector<uint8_t>{1, 0, 1, 0, 0, 1});
  ASSERT_EQ(SxLabelBorderRegions_u8(row.data(), 1, 6), 0);
  EXPECT_TRUE(images_equal(row, image<uint8_t>(1, 6, std::vector<uint8_t>{1, 0, 1, 0, 0, 1})));
  EXPECT_EQ(SxLabelBorderRegions_u8(nullptr, 3, 3), -1);
  // A negative size is an error, whereas a size of zero is an empty image and returns 0.
  EXPECT_EQ(SxLabelBorderRegions_u8(m.data(), -3, 3), -1);
  EXPECT_EQ(SxLabelBorderRegions_u8(m.data(), 0, 3), 0);
}

TEST_F(RegionFilterTest, HoleFillBeyondTheLabelRangeMakesForeground) {
  // 300 border background regions along the top row (columns of 1 between
  // single 0 pixels, row 1 solid): the first 254 stay background, the rest
  // turn into foreground.
  const int cols = 600;
  // The 0s at the odd columns 1 to 599 give 300 separate regions along the top. The solid middle
  // row keeps them apart from each other and from the bottom row, which forms region 301.
  image<uint8_t> m(3, cols, 1);
  for (int x = 1; x < cols; x += 2) m.at(0, x) = 0;
  for (int x = 0; x < cols; ++x) m.at(2, x) = 0;  // one more region along the bottom
  ASSERT_EQ(SxLabelBorderRegions_u8(m.data(), m.rows, m.cols), 0);
  int stillBackground = 0;
  for (int x = 1; x < cols; x += 2) stillBackground += m.at(0, x) == 0;
  EXPECT_EQ(stillBackground, 254);
  // The columns below 508 hold the first 254 gaps, so this fixes which regions got a label and not
  // just how many: they are taken from left to right. The bottom row comes after them and finds no
  // label left, so it turns into foreground.
  for (int x = 1; x < 2 * 254; x += 2) EXPECT_EQ(m.at(0, x), 0) << x;
  for (int x = 0; x < cols; ++x) EXPECT_EQ(m.at(2, x), 1) << "bottom row was seeded after the range ran out";
}

// ---- area filters ----

TEST_F(RegionFilterTest, AreaFilterCases) {
  // Regions of 4 and 5 pixels, 4-connected; minArea 5 keeps only the 5.
  image<uint8_t> m(6, 12, 0);
  rect(m, 0, 0, 1, 4);
  rect(m, 3, 5, 1, 5);
  image<uint8_t> want(6, 12, 0);
  rect(want, 3, 5, 1, 5);
  image<uint8_t> a = m;
  ASSERT_EQ(SxFilterRegionsByArea(a.data(), 6, 12, 5, 0), 0);
  EXPECT_TRUE(images_equal(a, want));
  // Equal largest areas with keepLargest: the first in row order survives.
  image<uint8_t> eq(6, 12, 0);
  // The lower region is drawn first on purpose, so drawing order and row order differ. Both have 6
  // pixels, equal to minArea, and the one starting in row 0 must win. Unlike the area-sum filter,
  // this one applies keep-largest even when the largest area equals minArea.
  rect(eq, 4, 0, 2, 3);
  rect(eq, 0, 8, 3, 2);
  image<uint8_t> wantEq(6, 12, 0);
  rect(wantEq, 0, 8, 3, 2);
  ASSERT_EQ(SxFilterRegionsByArea(eq.data(), 6, 12, 6, 1), 0);
  EXPECT_TRUE(images_equal(eq, wantEq));
  // Diagonal neighbours are two regions here: each of one pixel.
  image<uint8_t> d = primkit::make_points<uint8_t>(4, 4, 0, 1, {{1, 1}, {2, 2}});
  ASSERT_EQ(SxFilterRegionsByArea(d.data(), 4, 4, 2, 0), 0);
  EXPECT_TRUE(images_equal(d, image<uint8_t>(4, 4, 0)));
  // Non-binary values count as 1 and come back as 1.
  image<uint8_t> nb(3, 3, 0);
  nb.at(1, 1) = 200;
  nb.at(1, 2) = 7;
  ASSERT_EQ(SxFilterRegionsByArea(nb.data(), 3, 3, 2, 0), 0);
  EXPECT_TRUE(images_equal(nb, primkit::make_points<uint8_t>(3, 3, 0, 1, {{1, 1}, {1, 2}})));
}

TEST_F(RegionFilterTest, AreaSumCases) {
  // 8-connected regions of 7, 8 and 20 pixels.
  image<uint8_t> m(12, 20, 0);
  // In row order the regions are the bar of 7, the diagonal of 8 and the block of 4 * 5 = 20. With
  // minArea 8 the bar goes and 8 + 20 = 28 is added to the counter.
  rect(m, 0, 0, 1, 7);
  for (int i = 0; i < 8; ++i) m.at(3 + i, i) = 1;  // a diagonal: one region only under 8-connectivity
  rect(m, 6, 10, 4, 5);
  // The reference confirms the drawing before the filter is judged: the diagonal must count as one
  // region of 8 and must not touch the block.
  const auto refs = bfs_regions(m, true);
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[1].area, 8);
  image<uint8_t> a = m;
  uint16_t kept = 100;
  ASSERT_EQ(SxFilterRegionsByAreaSum(a.data(), m.rows, m.cols, 8, 0, &kept), 0);
  EXPECT_EQ(kept, 128);  // 28 added, the counter not reset
  image<uint8_t> want = m;
  rect(want, 0, 0, 1, 7, 0);
  EXPECT_TRUE(images_equal(a, want));
  // keepLargest keeps only the 20 but still adds 28.
  a = m;
  kept = 0;
  ASSERT_EQ(SxFilterRegionsByAreaSum(a.data(), m.rows, m.cols, 8, 1, &kept), 0);
  EXPECT_EQ(kept, 28);
  image<uint8_t> only20(12, 20, 0);
  rect(only20, 6, 10, 4, 5);
  EXPECT_TRUE(images_equal(a, only20));
  // Two regions of 8 with minArea 8: the largest is not above minArea, so
  // keep-largest does not apply and both stay.
  image<uint8_t> two(6, 12, 0);
  rect(two, 0, 0, 2, 4);
  rect(two, 4, 6, 2, 4);
  image<uint8_t> b = two;
  kept = 0;
  ASSERT_EQ(SxFilterRegionsByAreaSum(b.data(), 6, 12, 8, 1, &kept), 0);
  EXPECT_TRUE(images_equal(b, two));
  EXPECT_EQ(kept, 16);
  // The counter wraps modulo 65536.
  image<uint8_t> big(100, 100, 1);
  kept = 65530;
  ASSERT_EQ(SxFilterRegionsByAreaSum(big.data(), 100, 100, 1, 0, &kept), 0);
  // 65530 + 10000 = 75530, which leaves 9994 in 16 bits.
  EXPECT_EQ(kept, static_cast<uint16_t>(65530 + 10000));
}

TEST_F(RegionFilterTest, AreaFiltersMatchTheReferenceOnSeededMasks) {
  for (uint64_t seed = 100; seed < 124; ++seed) {
    // This generator supplies the sizes, the density and minArea, while random_mask builds its own
    // from the same seed. The order of the draws is part of each case: moving or adding one
    // changes the cases that follow from a given seed.
    primkit::rng g(seed);
    const int rows = static_cast<int>(g.uniform(1, 40)), cols = static_cast<int>(g.uniform(1, 40));
    const image<uint8_t> m = random_mask(seed, rows, cols, 0.3 + 0.4 * g.unit());
    const int minArea = static_cast<int>(g.uniform(0, 12));
    for (int keep = 0; keep < 2; ++keep) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " minArea " + std::to_string(minArea) + " keep " +
                   std::to_string(keep));
      uint32_t refKept = 0;
      image<uint8_t> a = m;
      ASSERT_EQ(SxFilterRegionsByArea(a.data(), rows, cols, minArea, keep), 0);
      // The last flag is what sets the two filters apart. The plain area filter is 4-connected and
      // keeps the largest even at exactly minArea; the sum filter is 8-connected and needs an area
      // above it. refKept is cleared between the two calls because the reference adds to it.
      EXPECT_TRUE(images_equal(a, ref_area_filter(m, false, minArea, keep != 0, true, &refKept)));
      refKept = 0;
      uint16_t kept = 0;
      image<uint8_t> s = m;
      ASSERT_EQ(SxFilterRegionsByAreaSum(s.data(), rows, cols, static_cast<uint32_t>(minArea), keep, &kept), 0);
      EXPECT_TRUE(images_equal(s, ref_area_filter(m, true, minArea, keep != 0, false, &refKept)));
      EXPECT_EQ(kept, static_cast<uint16_t>(refKept));
    }
  }
}

TEST_F(RegionFilterTest, LabelLimitsLeaveTheRestUnfiltered) {
  // 300 single pixels: the first 254 are judged (and dropped below minArea
  // 2), the last 46 stay.
  image<uint8_t> big(40, 30, 0);
  // 20 rows of 15 isolated pixels make 300 regions, and 300 - 254 = 46 remain unjudged. Being last
  // in row order, they include (38, 28), while (0, 0) is judged and removed.
  for (int y = 0; y < 40; y += 2)
    for (int x = 0; x < 30; x += 2) big.at(y, x) = 1;  // 300 pixels
  const auto count_ones = [](const image<uint8_t>& im) {
    int n = 0;
    for (auto p : im.px) n += p;
    return n;
  };
  image<uint8_t> a = big;
  ASSERT_EQ(SxFilterRegionsByArea(a.data(), a.rows, a.cols, 2, 0), 0);
  EXPECT_EQ(count_ones(a), 46);
  EXPECT_EQ(a.at(38, 28), 1);
  EXPECT_EQ(a.at(0, 0), 0);
  // Keep-largest: the first (area 1, at least minArea 1) alone.
  a = big;
  // All areas are 1, so the first pixel wins the tie. The 46 unjudged pixels are cleared as well,
  // unlike in the run without keep-largest.
  ASSERT_EQ(SxFilterRegionsByArea(a.data(), a.rows, a.cols, 1, 1), 0);
  EXPECT_EQ(count_ones(a), 1);
  EXPECT_EQ(a.at(0, 0), 1);
  // The shape filters report the label range's end.
  for (auto* f : {&SxFilterRegionsByShape, &SxFilterRegionsByShape2}) {
    a = big;
    uint16_t end = 0;
    ASSERT_EQ(f(a.data(), a.rows, a.cols, 2, 0, 0, nullptr, &end), 0);
    // The reported value is the next label after the last one used. No region gives 2, one gives
    // 3, and 254 regions give 256, the first value that no longer fits in a byte.
    EXPECT_EQ(end, 256);
    EXPECT_EQ(count_ones(a), 46);
    image<uint8_t> none(5, 5, 0);
    ASSERT_EQ(f(none.data(), 5, 5, 2, 0, 0, nullptr, &end), 0);
    EXPECT_EQ(end, 2);
  }
  // The 16-bit filter labels up to 700: of 800 pixels, the last 101 stay.
  image<uint8_t> huge(40, 80, 0);
  for (int y = 0; y < 40; y += 2)
    for (int x = 0; x < 80; x += 2) huge.at(y, x) = 1;
  // Labels 2 to 700 cover 699 regions, so 800 - 699 = 101 pixels stay. The outputs start at 9, and
  // since count_ones adds up values, any pixel left unwritten would push the sum far above 101.
  image<uint8_t> outA(40, 80, 9), outB(40, 80, 9);
  ASSERT_EQ(SxFilterRegionsByShape_u16(huge.data(), 40, 80, 2, 0, 0, outA.data(), outB.data()), 0);
  EXPECT_EQ(count_ones(outA), 101);
  EXPECT_TRUE(images_equal(outA, outB));
}

// ---- shape filters ----

TEST_F(RegionFilterTest, ShapeVerdicts) {
  // Each shape alone on a 200 x 200 mask; minArea 20, spanLimit 20, edgeLimit 30.
  struct shape {
    const char* name;
    void (*draw)(image<uint8_t>&);
    bool a, b, uA, uB;  // kept by rule set A, B, and the 16-bit filter's two outputs
  };
  // Each shape is drawn as a single region clear of the image border. Take height and width from
  // the drawing call, since the names don't keep to one order. The two 80-pixel lines differ only
  // in direction yet get different verdicts, so the rules do not treat rows and columns alike.
  const std::vector<shape> shapes = {
      {"solid 40 x 40", [](image<uint8_t>& m) { rect(m, 10, 10, 40, 40); }, true, true, true, true},
      {"vertical line 1 x 80", [](image<uint8_t>& m) { rect(m, 10, 10, 80, 1); }, false, false, false, false},
      {"solid 100 x 100", [](image<uint8_t>& m) { rect(m, 10, 10, 100, 100); }, false, false, false, false},
      {"hollow frame 95 x 30", [](image<uint8_t>& m) { frame(m, 10, 10, 95, 30); }, false, true, true, false},
      {"comb of 21 teeth",
       [](image<uint8_t>& m) {
         // A bar of 3 x 41 pixels with teeth on every second column. Each of the 21 teeth is open
         // above, left and right and so counts as a spur. Counted as in ref_stat, the shape has 86
         // edge pixels, which gives 86 / 21 = 4 per spur.
         rect(m, 51, 10, 3, 41);
         for (int x = 10; x <= 50; x += 2) m.at(50, x) = 1;
       },
       true, false, false, false},
      {"horizontal line 1 x 80", [](image<uint8_t>& m) { rect(m, 10, 10, 1, 80); }, true, true, true, false},
      {"horizontal line 1 x 25 (few edge pixels)", [](image<uint8_t>& m) { rect(m, 10, 10, 1, 25); }, false, false,
       false, false},
      {"solid 15 x 15 (small spans)", [](image<uint8_t>& m) { rect(m, 10, 10, 15, 15); }, false, false, false, false},
      {"solid 4 x 4 (below minArea)", [](image<uint8_t>& m) { rect(m, 10, 10, 4, 4); }, false, false, false, false},
      {"narrow 5 x 95", [](image<uint8_t>& m) { rect(m, 10, 10, 95, 5); }, false, false, false, false},
      {"hollow frame 160 x 12", [](image<uint8_t>& m) { frame(m, 10, 10, 160, 12); }, false, false, false, false},
  };
  for (const auto& s : shapes) {
    image<uint8_t> m(200, 200, 0);
    s.draw(m);
    const image<uint8_t> empty(200, 200, 0);
    uint16_t end = 0;
    image<uint8_t> a = m;
    ASSERT_EQ(SxFilterRegionsByShape(a.data(), 200, 200, 20, 0, 20, nullptr, &end), 0);
    // One region was labelled 2, so the next label is 3. That holds for rejected shapes too: the
    // value counts regions labelled, not regions kept.
    EXPECT_EQ(end, 3) << s.name;
    EXPECT_TRUE(images_equal(a, s.a ? m : empty)) << s.name << " (A)";
    image<uint8_t> b = m;
    ASSERT_EQ(SxFilterRegionsByShape2(b.data(), 200, 200, 20, 0, 20, nullptr, &end), 0);
    EXPECT_TRUE(images_equal(b, s.b ? m : empty)) << s.name << " (B)";
    // The 7s make sure that both outputs are written in full, zeros included, when a shape is
    // rejected. The 16-bit filter gives both verdicts in one call and leaves its input as it was,
    // whereas the byte filters work in place.
    image<uint8_t> outA(200, 200, 7), outB(200, 200, 7);
    const image<uint8_t> before = m;
    ASSERT_EQ(SxFilterRegionsByShape_u16(m.data(), 200, 200, 20, 20, 30, outA.data(), outB.data()), 0);
    EXPECT_TRUE(images_equal(m, before)) << "the input mask stays";
    EXPECT_TRUE(images_equal(outA, s.uA ? m : empty)) << s.name << " (16-bit A)";
    EXPECT_TRUE(images_equal(outB, s.uB ? m : empty)) << s.name << " (16-bit B)";
  }
}

TEST_F(RegionFilterTest, ShapeFiltersKeepLargestAndEmptyMasks) {
  image<uint8_t> m(120, 120, 0);
  // The squares have 900 and 1600 pixels and both pass minArea 50. The larger one comes second in
  // row order, so a filter that simply kept the first survivor would fail here.
  rect(m, 5, 5, 30, 30);
  rect(m, 50, 50, 40, 40);
  image<uint8_t> want(120, 120, 0);
  rect(want, 50, 50, 40, 40);
  uint16_t end = 0;
  image<uint8_t> a = m;
  ASSERT_EQ(SxFilterRegionsByShape(a.data(), 120, 120, 50, 1, 20, nullptr, &end), 0);
  EXPECT_TRUE(images_equal(a, want));
  EXPECT_EQ(end, 4);
  // Nothing survives: all zero.
  a = m;
  ASSERT_EQ(SxFilterRegionsByShape2(a.data(), 120, 120, 5000, 1, 20, nullptr, &end), 0);
  EXPECT_TRUE(images_equal(a, image<uint8_t>(120, 120, 0)));
  // Without any 1-pixel both 16-bit outputs come back all zero.
  const image<uint8_t> zero(7, 9, 0);
  image<uint8_t> outA(7, 9, 3), outB(7, 9, 3);
  ASSERT_EQ(SxFilterRegionsByShape_u16(zero.data(), 7, 9, 50, 20, 30, outA.data(), outB.data()), 0);
  EXPECT_TRUE(images_equal(outA, zero));
  EXPECT_TRUE(images_equal(outB, zero));
}

TEST_F(RegionFilterTest, BadArgumentsLeaveEverythingUntouched) {
  image<uint8_t> m(4, 4, 1);
  const image<uint8_t> before = m;
  // The counter, both outputs and the mask get recognisable contents, so the comparisons after the
  // loop show any write made by a refused call.
  uint16_t v = 77;
  image<uint8_t> outA(4, 4, 5), outB(4, 4, 5);
  const image<uint8_t> outBefore = outA;
  EXPECT_EQ(SxFilterRegionsByArea(nullptr, 4, 4, 1, 0), -1);
  EXPECT_EQ(SxFilterRegionsByAreaSum(m.data(), 4, 4, 1, 0, nullptr), -1);
  EXPECT_EQ(SxFilterRegionsByShape(m.data(), 4, 4, 1, 0, 1, nullptr, nullptr), -1);
  EXPECT_EQ(SxFilterRegionsByShape_u16(m.data(), 4, 4, 1, 1, 1, nullptr, outB.data()), -1);
  EXPECT_EQ(SxFilterRegionsByShape_u16(m.data(), 4, 4, 1, 1, 1, outA.data(), nullptr), -1);
  // -4 x -4 has a positive product of 16, so checking the product alone would let it through.
  // 65537 exceeds the 16-bit side limit. 30000 x 30000 passes that limit on each side and has to
  // be refused for its total of 900 million pixels.
  for (auto [r, c] : std::vector<std::pair<int, int>>{{-1, 4}, {4, -1}, {-4, -4}, {65537, 1}, {30000, 30000}}) {
    EXPECT_EQ(SxFilterRegionsByArea(m.data(), r, c, 1, 0), -1) << r << "x" << c;
    EXPECT_EQ(SxFilterRegionsByAreaSum(m.data(), r, c, 1, 0, &v), -1);
    EXPECT_EQ(SxFilterRegionsByShape(m.data(), r, c, 1, 0, 1, nullptr, &v), -1);
    EXPECT_EQ(SxFilterRegionsByShape2(m.data(), r, c, 1, 0, 1, nullptr, &v), -1);
    EXPECT_EQ(SxFilterRegionsByShape_u16(m.data(), r, c, 1, 1, 1, outA.data(), outB.data()), -1);
    EXPECT_EQ(SxLabelBorderRegions_u8(m.data(), r, c), -1);
  }
  EXPECT_TRUE(images_equal(m, before));
  EXPECT_TRUE(images_equal(outA, outBefore));
  EXPECT_TRUE(images_equal(outB, outBefore));
  EXPECT_EQ(v, 77);
  // Empty masks are done at once (the shape filters still report label 2).
  uint16_t end = 0;
  EXPECT_EQ(SxFilterRegionsByShape(m.data(), 0, 4, 1, 0, 1, nullptr, &end), 0);
  EXPECT_EQ(end, 2);
  EXPECT_EQ(SxFilterRegionsByArea(m.data(), 4, 0, 1, 0), 0);
  EXPECT_TRUE(images_equal(m, before));
}

TEST_F(RegionFilterTest, EveryAllocationFailureLeavesTheMaskAndNoBlock) {
  image<uint8_t> m = random_mask(5, 30, 30, 0.5);
  const auto untouched_on_failure = [&](auto run) {
    // The returned lambda is run many times, so each run filters its own copy of m. It takes run
    // by value because that parameter is gone once the outer lambda returns, while m outlives all
    // runs. A result of -2 means an allocation failed and the mask must be unchanged; the only
    // other result accepted is 0.
    return [&m, run]() {
      image<uint8_t> work = m;
      const int rc = run(work);
      if (rc == -2) {
        EXPECT_TRUE(images_equal(work, m)) << "a failed filter wrote the mask";
      } else {
        EXPECT_EQ(rc, 0);
      }
      return rc == 0;
    };
  };
  uint64_t n = 0;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(
      untouched_on_failure([](image<uint8_t>& w) { return SxFilterRegionsByArea(w.data(), w.rows, w.cols, 3, 1); }),
      primkit::on_fault::must_fail, &n));
  // This pins the number of allocations. When a filter gains or loses a buffer, this count has to
  // change with it.
  EXPECT_EQ(n, 3u);  // copy, stack, counts
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(untouched_on_failure([](image<uint8_t>& w) {
    uint16_t k = 0;
    return SxFilterRegionsByAreaSum(w.data(), w.rows, w.cols, 3, 0, &k);
  })));
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(
      untouched_on_failure([](image<uint8_t>& w) {
        uint16_t e = 0;
        return SxFilterRegionsByShape2(w.data(), w.rows, w.cols, 3, 0, 2, nullptr, &e);
      }),
      primkit::on_fault::must_fail, &n));
  EXPECT_EQ(n, 4u);  // and the region table
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(
      untouched_on_failure([](image<uint8_t>& w) { return SxLabelBorderRegions_u8(w.data(), w.rows, w.cols); })));
  // This filter writes to separate outputs and not to the mask, so it can't use the wrapper above.
  // A failed run must leave outA at its starting value of 4.
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&m]() {
    image<uint8_t> outA(m.rows, m.cols, 4), outB(m.rows, m.cols, 4);
    const int rc = SxFilterRegionsByShape_u16(m.data(), m.rows, m.cols, 3, 2, 4, outA.data(), outB.data());
    if (rc != 0) {
      EXPECT_TRUE(images_equal(outA, image<uint8_t>(m.rows, m.cols, 4)));
    }
    return rc == 0;
  }));
}

}  // namespace
