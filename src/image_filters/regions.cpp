// Flood fills, the hole fill and the region filters of binary masks.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <span>

#include "SxImgProc.h"
#include "SxImgProc/scratch.h"
#include "image_filters.h"

namespace {

// Stack entries hold 16-bit coordinates.
constexpr int kSideMax = 65536;

// An offset to a neighbouring pixel, dx along the columns and dy along the rows.
struct step {
  int dx, dy;
};
// The order right, down, left, up matters to the statistics in flood, which pair opposite sides by
// index. The spreading itself gives the same region in any order.
constexpr std::array<step, 4> k4Steps = {{{1, 0}, {0, 1}, {-1, 0}, {0, -1}}};
constexpr std::array<step, 8> k8Steps = {{{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}}};

// A rows x cols image the fills can address: sides 1..65536 and a pixel
// count the int stack level can reach.
bool fill_size_ok(int rows, int cols) {
  // The product is taken in 64 bits because two sides of 65536 make 2^32, more than an int holds.
  return rows >= 1 && cols >= 1 && rows <= kSideMax && cols <= kSideMax &&
         static_cast<int64_t>(rows) * cols <= INT32_MAX;
}

// Relabels the region of target pixels connected to (x, y), using the caller's stack instead of
// recursion. A pixel gets its label when it is pushed, so it enters the stack once at most and
// rows * cols entries are enough. Eight picks the neighbourhood, Stats fills out, and Thin adds
// the straight-line counts. On a refused argument it returns with buf, *top and out unwritten.
template <typename P, bool Eight, bool Stats, bool Thin>
void flood(P* buf, int rows, int cols, int target, int x, int y, int label, ST_PointU16* stack, int* top,
           ST_RegionStat* out) {
  if (buf == nullptr || stack == nullptr || top == nullptr || !fill_size_ok(rows, cols)) return;
  if (x < 0 || y < 0 || x >= cols || y >= rows) return;
  // A label that reads back as the target would be pushed for ever.
  if (label < 0 || label > static_cast<int>(std::numeric_limits<P>::max()) || label == target) return;
  // Label 0 is refused for statistics because the side test below reads 0 as background, so the
  // region's own pixels would count as background.
  if constexpr (Stats) {
    if (out == nullptr || label == 0) return;
  }
  const P lab = static_cast<P>(label);
  const size_t w = static_cast<size_t>(cols);
  const auto at = [&](int px, int py) -> P& { return buf[static_cast<size_t>(py) * w + static_cast<size_t>(px)]; };
  const auto inside = [&](int px, int py) { return px >= 0 && py >= 0 && px < cols && py < rows; };
  std::span<const step> steps = Eight ? std::span<const step>(k8Steps) : std::span<const step>(k4Steps);

  int n = 0;
  // The seed is relabelled without a look at its old value, so callers check beforehand that it
  // belongs to the region they want.
  at(x, y) = lab;
  stack[n++] = {static_cast<uint16_t>(x), static_cast<uint16_t>(y)};
  int minX = x, maxX = x, minY = y, maxY = y;
  // The counters are 64-bit because the percentages below multiply them by 100, which an int could
  // not hold for a large region.
  int64_t area = 0, edge = 0, degree = 0, thin = 0, spur = 0;
  while (n > 0) {
    const ST_PointU16 p = stack[--n];
    const int px = p.x, py = p.y;
    for (const step s : steps) {
      const int nx = px + s.dx, ny = py + s.dy;
      // The bounds test has to come first, since it guards the read. Comparing as int means a
      // target outside the range of P matches nothing.
      if (!inside(nx, ny) || static_cast<int>(at(nx, ny)) != target) continue;
      // Marking before the push stops a second neighbour from pushing the same pixel again.
      at(nx, ny) = lab;
      stack[n++] = {static_cast<uint16_t>(nx), static_cast<uint16_t>(ny)};
    }
    if constexpr (Stats) {
      minX = std::min(minX, px);
      maxX = std::max(maxX, px);
      minY = std::min(minY, py);
      maxY = std::max(maxY, py);
      ++area;
      // Background after this step's writes: outside, or 0.
      bool bg[4];
      int z = 0;
      for (size_t k = 0; k < 4; ++k) {
        const int nx = px + k4Steps[k].dx, ny = py + k4Steps[k].dy;
        // Any non-zero value counts as foreground here, other regions' labels included. The four
        // sides are tested even when the fill spreads in eight directions.
        bg[k] = !inside(nx, ny) || at(nx, ny) == 0;
        z += bg[k] ? 1 : 0;
      }
      if (z > 0) {
        ++edge;
        degree += z;
        // Three or four open sides mark the end of a one-pixel line or a lone pixel.
        if (z > 2) ++spur;
        // Right/left are steps 0 and 2, down/up 1 and 3.
        if (Thin && z == 2 && ((bg[0] && bg[2]) || (bg[1] && bg[3]))) ++thin;
      }
    }
  }
  *top = 0;
  // The seed is always popped, so area, height and width are at least 1 and the divisions by them
  // are defined. All quotients are cut to whole numbers.
  if constexpr (Stats) {
    const int64_t h = maxY - minY + 1, wd = maxX - minX + 1;
    out->height = static_cast<int>(h);
    out->width = static_cast<int>(wd);
    out->area = static_cast<int>(area);
    out->edgePixels = static_cast<int>(edge);
    out->aspect = static_cast<uint8_t>(std::max(h, wd) / std::min(h, wd));
    // A 3 x 3 block alone in the background has 8 edge pixels out of 9, giving 800 / 9 = 88.
    out->edgePercent = static_cast<uint8_t>(100 * edge / area);
    out->fillPercent = static_cast<uint8_t>(100 * area / (h * wd));
    // This is the mean number of open sides per edge pixel, times 100. In the same 3 x 3 block
    // four corners have 2 and four side pixels have 1, so 100 * 12 / 8 = 150.
    out->edgeDegree = edge > 0 ? static_cast<int>(100 * degree / edge) : 0;
    out->thinPixels = Thin ? static_cast<int>(thin) : 0;
    out->spurPixels = static_cast<int>(spur);
    out->thinSpurPixels = Thin ? static_cast<int>(thin + spur) : 0;
    // A region without spurs gets 0, which shape_drops does not act on because it also asks for
    // more than 15 spurs.
    out->edgePerSpur = spur > 0 ? static_cast<int>(edge / spur) : 0;
  }
}

// Pixels of a rows x cols mask the filters take, or -1: sides 0..65536, and
// the point stack (the largest work block) within one allocation.
int64_t filter_pixels(int rows, int cols) {
  // A side of 0 is accepted and gives 0 pixels, so callers treat an empty mask as success and only
  // a negative result as an error.
  if (rows < 0 || cols < 0 || rows > kSideMax || cols > kSideMax) return -1;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  return SxBlockFits<ST_PointU16>(n) ? n : -1;
}

// The working copy: non-zero pixels become 1, so every value indexes the
// per-label tables.
template <typename P>
void copy_binary(const uint8_t* mask, int64_t n, P* copy) {
  for (int64_t i = 0; i < n; ++i) copy[i] = mask[i] != 0 ? 1 : 0;
}

// Labels the 1-regions of copy in row order with 2..limit through
// fill(x, y, label); returns the label after the last one given.
template <typename P, class Fill>
int label_regions(const P* copy, int rows, int cols, int limit, Fill&& fill) {
  // Labels start at 2 because 0 is background and 1 means not yet labelled. The fill must relabel
  // the whole region, or the scan would meet its remaining 1-pixels and give them new labels. The
  // scan stops once the limit is used up, leaving later regions at 1.
  int label = 2;
  for (int y = 0; y < rows && label <= limit; ++y)
    for (int x = 0; x < cols && label <= limit; ++x)
      if (copy[static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x)] == 1) fill(x, y, label++);
  // The labels given are 2 up to one less than this value, so 2 means no region was found.
  return label;
}

template <typename P>
void count_values(const P* copy, int64_t n, int* counts) {
  // This adds to what counts already holds, so the table has to start at zero and reach the
  // highest value in copy.
  for (int64_t i = 0; i < n; ++i) ++counts[copy[i]];
}

// Sets a, b and c share the size, fill and width rules. Only a tests edgePercent, b and c test the
// spurs instead, and c takes its edge minimum from the caller.
enum class shape_rules { none, a, b, c };

// The shape rules of a rule set; true drops the region.
bool shape_drops(const ST_RegionStat& s, shape_rules set, uint32_t spanLimit, uint32_t edgeLimit) {
  if (set == shape_rules::none) return false;
  const uint32_t edgeMin = set == shape_rules::c ? edgeLimit : 30u;
  // Both sides must be below the limit, so a long thin region passes this rule, and a limit of 0
  // switches it off.
  if (static_cast<uint32_t>(s.height) < spanLimit && static_cast<uint32_t>(s.width) < spanLimit) return true;
  if (static_cast<uint32_t>(s.edgePixels) < edgeMin) return true;
  if (s.height > 90 && s.fillPercent > 90) return true;
  if (set == shape_rules::a && s.height > 90 && s.edgePercent > 50) return true;
  if (s.width <= 2 && s.height > 70) return true;
  // The width rules tighten with height: a region 12 wide and 120 high passes all three, while at
  // 160 high the next one drops it.
  if (s.width > 2 && s.height > 90 && s.width < 10) return true;
  if (s.width > 2 && s.height > 150 && s.width < 15) return true;
  // With 16 spurs, 200 edge pixels give 200 / 16 = 12 and the region is dropped, while 240 give 15
  // and it stays.
  if (set != shape_rules::a && s.spurPixels > 15 && s.edgePerSpur < 15) return true;
  return false;
}

// Settings of one 8-bit filter.
struct filter8 {
  // This is read only when rules is none, as the statistics fill is 4-connected.
  bool eight;          // 8-connected regions (else 4)
  shape_rules rules;   // statistics fill and shape rules, or none
  int64_t minArea;     // drop below
  bool keepAtMin;      // keep-largest applies from minArea (else above it)
  int keepLargest;
  uint32_t spanLimit;
  // The area is added to the value already there and wraps at 16 bits, so the caller sets the
  // start value.
  uint16_t* keptArea;  // area of the regions kept by size, or nullptr
  uint16_t* labelEnd;  // label after the last, or nullptr
};

// Labels a 0/1 copy, measures each region, then clears the rejected ones from mask. Returns 0, -1
// for refused sizes or -2 without memory. The mask is written only after the last allocation, so a
// failure leaves it unchanged.
int run_filter8(uint8_t* mask, int rows, int cols, const filter8& f) {
  const int64_t n = filter_pixels(rows, cols);
  if (n < 0) return -1;
  SxWorkBlock<uint8_t> copyBlock(n);
  SxWorkBlock<ST_PointU16> stackBlock(n);
  std::optional<SxWorkBlock<ST_RegionStat>> tableBlock;
  if (f.rules != shape_rules::none) tableBlock.emplace(SX_REGION_LABEL_MAX_U8 + 1);
  uint8_t* copy = copyBlock.get();
  ST_PointU16* stack = stackBlock.get();
  ST_RegionStat* table = tableBlock ? tableBlock->get() : nullptr;
  if (copy == nullptr || stack == nullptr || (tableBlock && table == nullptr)) return -2;
  if (n == 0) {
    if (f.labelEnd != nullptr) *f.labelEnd = 2;
    return 0;
  }
  copy_binary(mask, n, copy);

  int top = 0;
  const int end = label_regions(copy, rows, cols, SX_REGION_LABEL_MAX_U8, [&](int x, int y, int label) {
    if (f.rules != shape_rules::none) {
      ST_RegionStat s{};
      SxFloodFillStat_u8(copy, rows, cols, 1, x, y, label, stack, &top, &s);
      table[label] = s;
    } else if (f.eight) {
      SxFloodFill2_u8(copy, rows, cols, 1, x, y, label, stack, &top);
    } else {
      SxFloodFill_u8(copy, rows, cols, 1, x, y, label, stack, &top);
    }
  });
  if (f.labelEnd != nullptr) *f.labelEnd = static_cast<uint16_t>(end);
  if (end == 2) {
    std::memset(mask, 0, static_cast<size_t>(n));
    return 0;
  }

  SxWorkBlock<int> countsBlock(SX_REGION_LABEL_MAX_U8 + 1);
  int* counts = countsBlock.get();
  if (counts == nullptr) return -2;
  count_values(copy, n, counts);

  int best = 0;
  uint32_t kept = 0;
  for (int l = 2; l < end; ++l) {
    // A zeroed count marks a dropped region, so counts doubles as the keep table of the final
    // loop.
    if (counts[l] < f.minArea || (table != nullptr && shape_drops(table[l], f.rules, f.spanLimit, 30u))) {
      counts[l] = 0;
      continue;
    }
    // The sum is taken before the keep-largest step, so it includes regions which that step then
    // removes.
    kept += static_cast<uint32_t>(counts[l]);
    // The strict comparison lets the first region in row order win a tie.
    if (best == 0 || counts[l] > counts[best]) best = l;
  }
  if (f.keptArea != nullptr) *f.keptArea = static_cast<uint16_t>(*f.keptArea + kept);
  // The flag matters only when the largest survivor is exactly minArea. With minArea 50 and two
  // regions of 50, keepAtMin leaves just the first, otherwise both stay.
  if (f.keepLargest != 0 && best != 0 && (f.keepAtMin ? counts[best] >= f.minArea : counts[best] > f.minArea)) {
    const int keep = counts[best];
    // Clearing the whole table also zeroes entry 1, so pixels left without a label go too.
    std::fill(counts, counts + SX_REGION_LABEL_MAX_U8 + 1, 0);
    counts[best] = keep;
  }
  // With nothing left this clears the mask, but 1-pixels beyond the label
  // range still stand for themselves.
  for (int64_t i = 0; i < n; ++i) mask[i] = (mask[i] != 0 && counts[copy[i]] != 0) ? 1 : 0;
  return 0;
}

}  // namespace

// ---- flood fills ----

void SxFloodFill_u8(uint8_t* buf, int rows, int cols, int target, int x, int y, int label, ST_PointU16* stack,
                    int* top) {
  flood<uint8_t, false, false, false>(buf, rows, cols, target, x, y, label, stack, top, nullptr);
}

void SxFloodFill2_u8(uint8_t* buf, int rows, int cols, int target, int x, int y, int label, ST_PointU16* stack,
                     int* top) {
  flood<uint8_t, true, false, false>(buf, rows, cols, target, x, y, label, stack, top, nullptr);
}

// Thin is off here, so thinPixels and thinSpurPixels come out as 0; the 16-bit version counts
// them.
void SxFloodFillStat_u8(uint8_t* buf, int rows, int cols, int target, int x, int y, int label, ST_PointU16* stack,
                        int* top, ST_RegionStat* out) {
  flood<uint8_t, false, true, false>(buf, rows, cols, target, x, y, label, stack, top, out);
}

void SxFloodFillStat_u16(uint16_t* buf, int rows, int cols, int target, int x, int y, int label,
                         ST_PointU16* stack, int* top, ST_RegionStat* out) {
  flood<uint16_t, false, true, true>(buf, rows, cols, target, x, y, label, stack, top, out);
}

// ---- hole fill ----

int SxLabelBorderRegions_u8(uint8_t* mask, int rows, int cols) {
  // Fills holes in place: background reachable from the border is labelled, and everything else
  // becomes 1.
  if (mask == nullptr) return -1;
  const int64_t n = filter_pixels(rows, cols);
  if (n < 0) return -1;
  SxWorkBlock<ST_PointU16> stackBlock(n);
  ST_PointU16* stack = stackBlock.get();
  if (stack == nullptr) return -2;
  if (n == 0) return 0;
  // Other non-zero values must become 1 first, or the last loop would take them for border labels.
  for (int64_t i = 0; i < n; ++i) mask[i] = mask[i] != 0 ? 1 : 0;

  int label = 2, top = 0;
  const auto seed = [&](int x, int y) {
    // Foreground and background already reached from another border pixel are both non-zero and
    // skipped, so corners may be seeded twice.
    if (label > SX_REGION_LABEL_MAX_U8 || mask[static_cast<size_t>(y) * static_cast<size_t>(cols) + x] != 0) return;
    // The background spreads in four directions only, so it does not leak through a diagonal
    // foreground line.
    SxFloodFill_u8(mask, rows, cols, 0, x, y, label++, stack, &top);
  };
  for (int x = 0; x < cols; ++x) seed(x, 0);
  for (int x = 0; x < cols; ++x) seed(x, rows - 1);
  for (int y = 0; y < rows; ++y) seed(0, y);
  for (int y = 0; y < rows; ++y) seed(cols - 1, y);
  // Values 0 (enclosed background) and 1 (foreground) become 1, and the border labels from 2 up
  // become 0.
  for (int64_t i = 0; i < n; ++i) mask[i] = mask[i] < 2 ? 1 : 0;
  return 0;
}

// ---- region filters ----

int SxFilterRegionsByArea(uint8_t* mask, int rows, int cols, int minArea, int keepLargest) {
  if (mask == nullptr) return -1;
  return run_filter8(mask, rows, cols, {false, shape_rules::none, minArea, true, keepLargest, 0, nullptr, nullptr});
}

int SxFilterRegionsByAreaSum(uint8_t* mask, int rows, int cols, uint32_t minArea, int keepLargest,
                             uint16_t* keptArea) {
  if (mask == nullptr || keptArea == nullptr) return -1;
  // Unlike SxFilterRegionsByArea, this joins diagonal neighbours into one region.
  return run_filter8(mask, rows, cols, {true, shape_rules::none, minArea, false, keepLargest, 0, keptArea, nullptr});
}

int SxFilterRegionsByShape(uint8_t* mask, int rows, int cols, uint32_t minArea, int keepLargest, uint32_t spanLimit,
                           void* /*ignored*/, uint16_t* labelEnd) {
  if (mask == nullptr || labelEnd == nullptr) return -1;
  return run_filter8(mask, rows, cols,
                     {false, shape_rules::a, minArea, false, keepLargest, spanLimit, nullptr, labelEnd});
}

int SxFilterRegionsByShape2(uint8_t* mask, int rows, int cols, uint32_t minArea, int keepLargest, uint32_t spanLimit,
                            void* /*ignored*/, uint16_t* labelEnd) {
  if (mask == nullptr || labelEnd == nullptr) return -1;
  // This differs from SxFilterRegionsByShape only in its rule set.
  return run_filter8(mask, rows, cols,
                     {false, shape_rules::b, minArea, false, keepLargest, spanLimit, nullptr, labelEnd});
}

// Leaves mask as it is and writes two 0/1 results: outA holds the regions that pass area and
// shape, outB those of them that are not mostly thin lines and spurs.
int SxFilterRegionsByShape_u16(const uint8_t* mask, int rows, int cols, uint32_t minArea, uint32_t spanLimit,
                               uint32_t edgeLimit, uint8_t* outA, uint8_t* outB) {
  if (mask == nullptr || outA == nullptr || outB == nullptr) return -1;
  const int64_t n = filter_pixels(rows, cols);
  if (n < 0) return -1;
  constexpr int kTable = SX_REGION_LABEL_MAX_U16 + 1;
  SxWorkBlock<uint16_t> copyBlock(n);
  SxWorkBlock<ST_PointU16> stackBlock(n);
  SxWorkBlock<ST_RegionStat> tableBlock(kTable);
  uint16_t* copy = copyBlock.get();
  ST_PointU16* stack = stackBlock.get();
  ST_RegionStat* table = tableBlock.get();
  if (copy == nullptr || stack == nullptr || table == nullptr) return -2;
  if (n == 0) return 0;
  copy_binary(mask, n, copy);

  int top = 0;
  const int end = label_regions(copy, rows, cols, SX_REGION_LABEL_MAX_U16, [&](int x, int y, int label) {
    ST_RegionStat s{};
    SxFloodFillStat_u16(copy, rows, cols, 1, x, y, label, stack, &top, &s);
    table[label] = s;
  });
  if (end == 2) {
    std::memset(outA, 0, static_cast<size_t>(n));
    std::memset(outB, 0, static_cast<size_t>(n));
    return 0;
  }
  SxWorkBlock<int> countsBlock(kTable);
  int* counts = countsBlock.get();
  if (counts == nullptr) return -2;
  count_values(copy, n, counts);

  // Unlabelled 1-pixels (value 1) are not filtered; background never shows.
  std::array<uint8_t, kTable> keptA{}, keptB{};
  keptA[1] = keptB[1] = 1;
  for (int l = 2; l < end; ++l) {
    const ST_RegionStat& s = table[l];
    if (counts[l] < static_cast<int64_t>(minArea) || shape_drops(s, shape_rules::c, spanLimit, edgeLimit)) continue;
    keptA[static_cast<size_t>(l)] = 1;
    // The first test also keeps the divisor above zero. With 11 thin or spur pixels, 60 edge
    // pixels give 5 and the region leaves outB, while 66 give 6 and it stays.
    const bool thinSpur = s.thinSpurPixels >= 11 && static_cast<uint16_t>(s.edgePixels / s.thinSpurPixels) <= 5;
    keptB[static_cast<size_t>(l)] = thinSpur ? 0 : 1;
  }
  for (int64_t i = 0; i < n; ++i) {
    const bool on = mask[i] != 0;
    outA[i] = on && keptA[copy[i]] != 0 ? 1 : 0;
    outB[i] = on && keptB[copy[i]] != 0 ? 1 : 0;
  }
  return 0;
}
