// Border index modes, border fills, reflect padding and the integral image.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "SxImgProc.h"
#include "image_filters.h"
#include "support/prim/kit.h"

namespace {

using primkit::image;
using primkit::images_equal;
using primkit::lib_log_capture;

// Checks the border index function, the padding fills built on the same numbered modes, and the
// integral table, against hand-worked values and the references in primkit::ref. The index table
// fixes what modes 0 to 4 mean, and the later fill tests use those numbers to say which source row
// or column a padded pixel comes from. Fills of several pixel types share one table and one
// signature through int32 images, so a single loop can compare them with the reference pad.
// Destinations are prefilled, so a pixel that a fill skips or must leave alone shows in the
// comparison. The integral tests depend on a caller-prepared first row and column.
class BorderIndexTest : public primkit::prim_test {};

// Takes extreme and degenerate positions as well as near ones. For p = -12 and len 5, mode 2 has
// period 10, so -12 becomes 8 and folds to 9 - 8 = 1; mode 3 has period 5 and gives 3; mode 4 has
// period 8 and gives 4. With len 1 the mode 4 period 2 * (len - 1) is zero, yet the answer must
// still be 0.
TEST_F(BorderIndexTest, ModesAsATable) {
  struct row {
    int p, len;
    // A position inside the line maps to itself in every mode. Outside it, mode 0 gives -1, 1
    // clamps to the nearer end, 2 mirrors with the end element repeated, 3 wraps round and 4
    // mirrors without repeating the end.
    std::array<int, 5> want;  // modes 0..4
  };
  const std::vector<row> table = {
      {-2, 5, {-1, 0, 1, 3, 2}},    {-1, 5, {-1, 0, 0, 4, 1}},   {5, 5, {-1, 4, 4, 0, 3}},
      {6, 5, {-1, 4, 3, 1, 2}},     {0, 5, {0, 0, 0, 0, 0}},     {4, 5, {4, 4, 4, 4, 4}},
      {7, 3, {-1, 2, 1, 1, 1}},     {-12, 5, {-1, 0, 1, 3, 4}},  {9, 1, {-1, 0, 0, 0, 0}},
      {-9, 1, {-1, 0, 0, 0, 0}},    {-1, 2, {-1, 0, 0, 1, 1}},   {2, 2, {-1, 1, 1, 0, 0}},
      {1000, 7, {-1, 6, 6, 6, 4}},  {-1000, 7, {-1, 0, 5, 1, 4}},
      {INT_MAX, 5, {-1, 4, 2, 2, 1}}, {INT_MIN, 5, {-1, 0, 2, 2, 0}},
  };
  for (const auto& r : table) {
    for (int mode = 0; mode < 5; ++mode) {
      EXPECT_EQ(SxBorderIndex(r.p, r.len, mode), r.want[static_cast<size_t>(mode)])
          << "p " << r.p << " len " << r.len << " mode " << mode;
      // The reference folds step by step; only sensible for moderate p.
      if (r.p > -100000 && r.p < 100000) {
        EXPECT_EQ(primkit::ref::border_index(r.p, r.len, mode), r.want[static_cast<size_t>(mode)])
            << "reference: p " << r.p << " len " << r.len << " mode " << mode;
      }
    }
  }
  // Codes outside the table return p, inside or out.
  EXPECT_EQ(SxBorderIndex(9, 1, 7), 9);
  EXPECT_EQ(SxBorderIndex(-3, 5, 5), -3);
  EXPECT_EQ(SxBorderIndex(-3, 5, -1), -3);
  EXPECT_EQ(SxBorderIndex(2, 5, 7), 2);
  // No line, no index.
  for (int mode = 0; mode < 5; ++mode) {
    EXPECT_EQ(SxBorderIndex(3, 0, mode), -1);
    EXPECT_EQ(SxBorderIndex(3, -5, mode), -1);
  }
}

// Mode 5 is included in the dense sweep so that the pass-through of unknown codes is compared with
// the reference too.
TEST_F(BorderIndexTest, AgreesWithTheStepwiseFoldEverywhere) {
  for (int len = 1; len <= 9; ++len)
    for (int mode = 0; mode <= 5; ++mode)
      for (int p = -200; p <= 200; ++p) {
        // ASSERT stops at the first mismatch; the sweep makes over 21000 comparisons, and one
        // wrong fold would otherwise print thousands of failures.
        ASSERT_EQ(SxBorderIndex(p, len, mode), primkit::ref::border_index(p, len, mode))
            << "p " << p << " len " << len << " mode " << mode;
      }
  // Far positions make the fold cross the line many times, and 65537 is just past the 16-bit
  // range. Modes 1 to 4 are the ones that bring an outside position back into the line.
  for (int p : {-1000003, -65537, 65537, 1000003})
    for (int len : {1, 2, 3, 64, 255})
      for (int mode = 1; mode <= 4; ++mode)
        EXPECT_EQ(SxBorderIndex(p, len, mode), primkit::ref::border_index(p, len, mode))
            << "p " << p << " len " << len << " mode " << mode;
}

// ---- fills ----

// One fill under test, called on a destination prefilled with a sentinel.
struct fill_case {
  const char* name;
  // rowMode picks the source row for each band row and colMode the source column for each side
  // column. With -1 the reference expects the prefilled value to survive there.
  int rowMode, colMode;  // the rules it must follow (-1 keep)
  // The caller sizes and prefills dst with (rows + 2 * padRows) x (cols + 2 * padCols) pixels. The
  // result is the fill's own return code, or 0 for wrappers round fills that return nothing.
  std::function<int(const image<int32_t>& src, int padRows, int padCols, image<int32_t>* dst)> run;
};

// Runs a fill of typed pixels through int32 images (the noise stays in
// range of every source type).
template <typename S, typename D, class Fn>
std::function<int(const image<int32_t>&, int, int, image<int32_t>*)> typed(Fn fn) {
  // fn is captured by value because the std::function outlives the call to typed that made it.
  return [fn](const image<int32_t>& src, int pr, int pc, image<int32_t>* dst) {
    const auto s = primkit::convert<S>(src);
    // The prefilled destination is converted as well, not just allocated, so that the sentinel
    // reaches the typed buffer and pixels the fill leaves alone come back unchanged.
    auto d = primkit::convert<D>(*dst);
    const int r = fn(s.data(), src.rows, src.cols, pr, pc, d.data());
    *dst = primkit::convert<int32_t>(d);
    return r;
  };
}

std::vector<fill_case> fill_cases() {
  using F = fill_case;
  return {
      F{"SxMirrorFill_u8", 2, 2, typed<uint8_t, uint8_t>(SxMirrorFill_u8)},
      F{"SxMirrorFill_s32", 2, 2, typed<int32_t, int32_t>(SxMirrorFill_s32)},
      F{"SxMirrorFill_u8s32", 2, 2, typed<uint8_t, int32_t>(SxMirrorFill_u8s32)},
      F{"SxMirrorFill_u16s32", 2, 2, typed<uint16_t, int32_t>(SxMirrorFill_u16s32)},
      F{"SxReplicateFill_u8", 1, 1, typed<uint8_t, uint8_t>(SxReplicateFill_u8)},
      F{"SxRowReplicateFill_u16", 1, -1,
        typed<uint16_t, uint16_t>([](const uint16_t* s, int r, int c, int pr, int pc, uint16_t* d) {
          // This fill takes the column pad before the row pad, the reverse of the others, so pc
          // and pr are swapped here to keep the common signature.
          return SxRowReplicateFill_u16(s, r, c, pc, pr, d);
        })},
      F{"SxPadImage_u8", 2, 2, typed<uint8_t, uint8_t>([](const uint8_t* s, int r, int c, int pr, int pc, uint8_t* d) {
          SxPadImage_u8(s, r, c, pr, pc, d);
          // SxPadImage_u8 returns no status, so a constant 0 satisfies the common check and a
          // failure would show in the pixels instead.
          return 0;
        })},
      F{"SxPadImage_s32 fill 1", 2, 2,
        typed<int32_t, int32_t>([](const int32_t* s, int r, int c, int pr, int pc, int32_t* d) {
          SxPadImage_s32(s, r, c, pr, pc, d, 1);
          return 0;
        })},
      F{"SxPadImage_s32 fill 0", -1, -1,
        typed<int32_t, int32_t>([](const int32_t* s, int r, int c, int pr, int pc, int32_t* d) {
          // With a last argument of 0 the source is still copied to the middle but the border is
          // left alone, hence the -1 modes of this entry; the entry above passes 1 and gets a
          // reflected border.
          SxPadImage_s32(s, r, c, pr, pc, d, 0);
          return 0;
        })},
  };
}

// Lies just above the noise range of 0 to 200, so an untouched pixel cannot pass for a copied one,
// and still fits in uint8_t, so it survives the conversions in typed.
constexpr int32_t kSentinel = 201;

class FillTest : public primkit::prim_test {};

TEST_F(FillTest, EveryFillMatchesTheDefinition) {
  struct dims {
    int rows, cols;
  };
  const std::vector<dims> sizes = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {5, 8}, {13, 9}};
  uint64_t seed = 1;
  for (const auto& fc : fill_cases())
    for (const auto& sz : sizes) {
      // Pads inside the limits, one-sided, and far beyond the image.
      const std::vector<std::pair<int, int>> pads = {
          {0, 0}, {1, 0}, {0, 1}, {1, 1}, {sz.rows, sz.cols}, {2, 3}, {sz.rows + 2, sz.cols + 3}, {3 * sz.rows + 1, 1}};
      // The larger pads need more than one fold: 5 rows with a pad of 3 * 5 + 1 = 16 reach beyond
      // the reflect period of 10.
      for (auto [pr, pc] : pads) {
        SCOPED_TRACE(std::string(fc.name) + " " + std::to_string(sz.rows) + "x" + std::to_string(sz.cols) + " pads " +
                     std::to_string(pr) + "," + std::to_string(pc));
        const auto src = primkit::make_noise<int32_t>(seed++, sz.rows, sz.cols, 0, 200);
        image<int32_t> dst(sz.rows + 2 * pr, sz.cols + 2 * pc, kSentinel);
        ASSERT_EQ(fc.run(src, pr, pc, &dst), 0);
        // The last two arguments are the constant for mode 0, which no entry uses, and the value
        // expected wherever a mode is -1.
        EXPECT_TRUE(images_equal(dst, primkit::ref::pad<int32_t>(src, pr, pc, fc.rowMode, fc.colMode, 0, kSentinel)));
      }
    }
}

TEST_F(FillTest, GenericFillUnderEveryMode) {
  const auto src = primkit::make_noise<uint8_t>(42, 6, 5, 0, 255);
  for (int mode = 0; mode <= 4; ++mode)
    for (auto [pr, pc] : std::vector<std::pair<int, int>>{{2, 3}, {5, 4}, {9, 11}}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " pads " + std::to_string(pr) + "," + std::to_string(pc));
      image<uint8_t> dst(6 + 2 * pr, 5 + 2 * pc, 1);
      // The value 77 matters under mode 0 alone; the other modes take every border pixel from the
      // source.
      ASSERT_EQ(SxBorderFill(src.data(), 6, 5, pr, pc, dst.data(), mode, mode, uint8_t{77}), 0);
      EXPECT_TRUE(images_equal(dst, primkit::ref::pad<uint8_t>(src, pr, pc, mode, mode, 77)));
    }
  // Mixed rules: replicated rows, mirrored columns.
  image<uint8_t> dst(6 + 4, 5 + 6);
  ASSERT_EQ(SxBorderFill(src.data(), 6, 5, 2, 3, dst.data(), BORDER_MODE_REPLICATE, BORDER_MODE_REFLECT101), 0);
  // Modes 1 and 4 are the numbers behind the replicate and reflect-101 names in the call.
  // Different rules per axis would expose a fill that swaps them.
  EXPECT_TRUE(images_equal(dst, primkit::ref::pad<uint8_t>(src, 2, 3, 1, 4)));
}

TEST_F(FillTest, WorkedExamples) {
  // a b / c d by 1 and 1 under reflect.
  const image<uint8_t> sq = {2, 2, {1, 2, 3, 4}};
  image<uint8_t> out(4, 4);
  ASSERT_EQ(SxMirrorFill_u8(sq.data(), 2, 2, 1, 1, out.data()), 0);
  // Positions -1, 0, 1, 2 fold to 0, 0, 1, 1 on both axes, so every source pixel becomes a 2 x 2
  // block.
  EXPECT_EQ(out.px, (std::vector<uint8_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
  image<uint8_t> pad(4, 4);
  SxPadImage_u8(sq.data(), 2, 2, 1, 1, pad.data());
  EXPECT_EQ(pad.px, out.px);

  // a b c d by 2 columns: reflect, reflect-101.
  const image<int32_t> row = {1, 4, {10, 20, 30, 40}};
  image<int32_t> r8(1, 8);
  ASSERT_EQ(SxMirrorFill_s32(row.data(), 1, 4, 0, 2, r8.data()), 0);
  EXPECT_EQ(r8.px, (std::vector<int32_t>{20, 10, 10, 20, 30, 40, 40, 30}));
  ASSERT_EQ(SxBorderFill(row.data(), 1, 4, 0, 2, r8.data(), BORDER_MODE_REFLECT101, BORDER_MODE_REFLECT101), 0);
  // Position -2 folds to 2 and gives 30, where plain reflect folded it to 1 and gave 20. The end
  // values 10 and 40 now appear once each.
  EXPECT_EQ(r8.px, (std::vector<int32_t>{30, 20, 10, 20, 30, 40, 30, 20}));

  // a b c by 2 under replicate: the band does not depend on the pad width.
  const image<uint8_t> abc = {1, 3, {7, 8, 9}};
  image<uint8_t> r7(1, 7);
  ASSERT_EQ(SxReplicateFill_u8(abc.data(), 1, 3, 0, 2, r7.data()), 0);
  EXPECT_EQ(r7.px, (std::vector<uint8_t>{7, 7, 7, 8, 9, 9, 9}));

  // Widening is zero extension.
  const uint8_t b255 = 255;
  const uint16_t w65535 = 65535;
  std::vector<int32_t> wide(9, -1);
  // A 1 x 1 source with pads of 1 fills all nine pixels from index 0. Sign extension of 255 would
  // give -1, which is also the prefill.
  ASSERT_EQ(SxMirrorFill_u8s32(&b255, 1, 1, 1, 1, wide.data()), 0);
  EXPECT_EQ(wide, std::vector<int32_t>(9, 255));
  ASSERT_EQ(SxMirrorFill_u16s32(&w65535, 1, 1, 1, 1, wide.data()), 0);
  EXPECT_EQ(wide, std::vector<int32_t>(9, 65535));

  // Row replicate leaves the side columns as they were, band rows included.
  const image<uint16_t> two = {2, 2, {0x8001, 2, 3, 0xFFFF}};
  image<uint16_t> r(2 + 2, 2 + 4);
  // The 2 is the column pad and the 1 the row pad, giving 4 rows of 6 with source rows 0, 0, 1, 1
  // in the middle two columns.
  ASSERT_EQ(SxRowReplicateFill_u16(two.data(), 2, 2, 2, 1, r.data()), 0);
  EXPECT_EQ(r.px, (std::vector<uint16_t>{0, 0, 0x8001, 2, 0, 0, 0, 0, 0x8001, 2, 0, 0,  //
                                         0, 0, 3, 0xFFFF, 0, 0, 0, 0, 3, 0xFFFF, 0, 0}));
}

TEST_F(FillTest, RefusalsWriteNothingAndNameTheFill) {
  const image<uint8_t> src(3, 4, 5);
  struct row {
    int rows, cols, pr, pc;
    bool null_src, null_dst;
  };
  // The cases with a zero side are refused because their pads ask for pixels that have no source.
  // In the last one the padded width is 4 + 2 * 1073741823 = 2147483650, three more than INT_MAX.
  const std::vector<row> bad = {
      {3, 4, 1, 1, true, false}, {3, 4, 1, 1, false, true}, {-1, 4, 1, 1, false, false}, {3, -4, 1, 1, false, false},
      {3, 4, -1, 1, false, false}, {3, 4, 1, -1, false, false}, {3, 0, 1, 2, false, false}, {0, 4, 2, 1, false, false},
      {3, 4, 1, INT_MAX / 2, false, false},
  };
  for (const auto& b : bad) {
    // A new capture for each case keeps earlier records out of the exact list compared below.
    lib_log_capture log(2);
    std::vector<uint8_t> dst(64, 0xEE);
    const uint8_t* s = b.null_src ? nullptr : src.data();
    uint8_t* d = b.null_dst ? nullptr : dst.data();
    EXPECT_EQ(SxMirrorFill_u8(s, b.rows, b.cols, b.pr, b.pc, d), -1);
    EXPECT_EQ(SxReplicateFill_u8(s, b.rows, b.cols, b.pr, b.pc, d), -1);
    SxPadImage_u8(s, b.rows, b.cols, b.pr, b.pc, d);
    EXPECT_EQ(dst, std::vector<uint8_t>(64, 0xEE));
    const std::string args = "bad arguments, rows = " + std::to_string(b.rows) + ", cols = " + std::to_string(b.cols) +
                             ", padRows = " + std::to_string(b.pr) + ", padCols = " + std::to_string(b.pc);
    // The list is compared in order, so it must follow the order of the three calls above. For
    // SxPadImage_u8, which returns nothing, the record is the only positive sign of the refusal.
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"SxMirrorFill_u8..." + args, "SxReplicateFill_u8..." + args,
                                                     "SxPadImage_u8..." + args}));
  }
  // The one fill whose refusal the callers test.
  std::vector<uint16_t> d16(16);
  const uint16_t s16[4] = {};
  EXPECT_EQ(SxRowReplicateFill_u16(nullptr, 2, 2, 1, 1, d16.data()), -1);
  EXPECT_EQ(SxRowReplicateFill_u16(s16, 2, 2, 1, 1, nullptr), -1);
  // An empty image with pads only along the empty side has nothing to write.
  std::vector<uint8_t> dst(8, 0xEE);
  // No rows and no row pad make an output of zero rows, so the column pad of 2 asks for nothing
  // and the call succeeds.
  EXPECT_EQ(SxMirrorFill_u8(src.data(), 0, 4, 0, 2, dst.data()), 0);
  EXPECT_EQ(dst, std::vector<uint8_t>(8, 0xEE));
  // The constant rule can fill around an empty image.
  EXPECT_EQ(SxBorderFill(src.data(), 0, 2, 1, 0, dst.data(), BORDER_MODE_CONSTANT, BORDER_MODE_REFLECT, uint8_t{3}), 0);
  // Zero rows with a row pad of 1 give a 2 x 2 output: four bytes take the constant 3 and the four
  // after them must stay.
  EXPECT_EQ(dst, (std::vector<uint8_t>{3, 3, 3, 3, 0xEE, 0xEE, 0xEE, 0xEE}));
  // SxBorderIndex passes p through for mode 5, but the fill refuses that code.
  EXPECT_EQ(SxBorderFill(src.data(), 3, 4, 1, 1, dst.data(), 5, 2), -1);
}

TEST_F(FillTest, RecordsOfImageFiltersNameTheirFile) {
  lib_log_capture log(1);
  SxPadImage_s32(nullptr, 2, 2, 1, 1, nullptr, 1);
  const auto recs = log.records();
  // Must be an ASSERT, since recs[0] is read next and would be out of range on an empty list.
  ASSERT_EQ(recs.size(), 1u);
  primkit::error_form e;
  ASSERT_TRUE(primkit::parse_error_record(recs[0].text, &e)) << recs[0].text;
  EXPECT_EQ(e.func, "SxPadImage_s32");
  EXPECT_EQ(e.source, "../src/image_filters");
}

// ---- integral image ----

class IntegralTest : public primkit::prim_test {};

TEST_F(IntegralTest, WorkedExamples) {
  const int32_t src[4] = {1, 2, 3, 4};
  // The table has one more row and column than the source. The function does not clear them, so
  // the caller zeroes both to get plain sums.
  std::vector<int32_t> t(9, 0);
  SxIntegralImageNoClear_s32(src, 2, 2, t.data());
  EXPECT_EQ(t, (std::vector<int32_t>{0, 0, 0, 0, 1, 3, 0, 4, 10}));
  // A non-zero row 0 is carried into every later row; column 0 stays.
  t = {5, 5, 5, 0, 0, 0, 0, 0, 0};
  SxIntegralImageNoClear_s32(src, 2, 2, t.data());
  // Each entry is the row 0 value above it plus the source sum: 5 + 1 = 6, 5 + 1 + 2 = 8, 5 + 1 +
  // 3 = 9 and 5 + 10 = 15.
  EXPECT_EQ(t, (std::vector<int32_t>{5, 5, 5, 0, 6, 8, 0, 9, 15}));
  // Nothing written for an empty source or missing buffers.
  std::vector<int32_t> untouched(9, -7);
  SxIntegralImageNoClear_s32(src, 0, 2, untouched.data());
  SxIntegralImageNoClear_s32(src, 2, 0, untouched.data());
  SxIntegralImageNoClear_s32(nullptr, 2, 2, untouched.data());
  EXPECT_EQ(untouched, std::vector<int32_t>(9, -7));
  // With no table to inspect, this checks just that the call returns.
  SxIntegralImageNoClear_s32(src, 2, 2, nullptr);
}

TEST_F(IntegralTest, MatchesTheDefinitionAndWraps) {
  struct row {
    int rows, cols;
    double lo, hi;
  };
  // The last rows sum far beyond 32 bits: the table wraps modulo 2^32.
  const std::vector<row> table = {{1, 1, -9, 9},       {1, 12, -100, 100}, {12, 1, 0, 255},
                                  {7, 9, 0, 65535},     {16, 16, -1e9, 1e9}, {5, 33, 2e9, 2.1e9}};
  uint64_t seed = 100;
  for (const auto& r : table) {
    SCOPED_TRACE(std::to_string(r.rows) + "x" + std::to_string(r.cols));
    const auto src = primkit::make_noise<int32_t>(seed++, r.rows, r.cols, r.lo, r.hi);
    // Random starting values, one per table column including column 0, test the carry from row 0
    // together with the wrapping.
    const auto row0 = primkit::make_noise<int32_t>(seed++, 1, r.cols + 1, -1e9, 1e9).px;
    // Column 0 below the first row relies on the image starting at zero, because the function
    // leaves it as it finds it.
    image<int32_t> t(r.rows + 1, r.cols + 1);
    for (int x = 0; x <= r.cols; ++x) t.at(0, x) = row0[static_cast<size_t>(x)];
    // The width goes before the height here, unlike in the fills; the non-square sizes would
    // reveal a swap.
    SxIntegralImageNoClear_s32(src.data(), r.cols, r.rows, t.data());
    EXPECT_TRUE(images_equal(t, primkit::ref::integral(src, row0)));
  }
}

}  // namespace
