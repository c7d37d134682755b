// Layer kernels: convolution and max pool against naive references in the
// kernels' own summation order (so bit-exact), the documented edge cases,
// refusals, and allocation failures inside a run.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "SxImgProc.h"
#include "SxNetLayers.h"
#include "nn_kit.h"

namespace {

using primkit::every_alloc_failure_cleans_up;
using primkit::heap_watch;

// One row of n values, so a test can read the flat vector in whatever shape it needs. Tests give
// input, weights and bias different seeds.
std::vector<float> noise(uint64_t seed, size_t n, double lo = -1, double hi = 1) {
  return nnkit::make_map({seed, lo, hi}, 1, static_cast<int>(n));
}

struct conv_case {
  // Cases are written as positional lists, so the order of these fields is part of every table
  // below: channels and sizes, kernel, groups, strides, padding, with rows before columns.
  int inC, inH, inW, outC, kH, kW, groups, sH, sW, pH, pW;
  // Integer division drops a last step that does not fit: 40 rows, padding 1, kernel 3, stride 2
  // give (40 + 2 - 3) / 2 + 1 = 19 + 1 = 20. The stride must not be 0.
  int outH() const { return (inH + 2 * pH - kH) / sH + 1; }
  int outW() const { return (inW + 2 * pW - kW) / sW + 1; }
  std::string name() const {
    return std::to_string(inC) + "x" + std::to_string(inH) + "x" + std::to_string(inW) + " -> " + std::to_string(outC) +
           " k" + std::to_string(kH) + "x" + std::to_string(kW) + " g" + std::to_string(groups) + " s" +
           std::to_string(sH) + "," + std::to_string(sW) + " p" + std::to_string(pH) + "," + std::to_string(pW);
  }
};

// Per output channel: for each of its input channels in order, every
// position's window sum (rows outer) from 0.0f added to the plane; bias last.
std::vector<float> conv_reference(const conv_case& c, const std::vector<float>& in, const std::vector<float>& W,
                                  const float* bias) {
  const int oh = c.outH(), ow = c.outW(), cpg = c.inC / c.groups;
  std::vector<float> out(static_cast<size_t>(c.outC * oh * ow), 0.0f);
  for (int oc = 0; oc < c.outC; ++oc) {
    // The modulo picks the group an output channel reads. With one group it is always 0; in the
    // depthwise cases, where groups equals both channel counts, output 2 gets g = 2, cpg = 1 and
    // so input channel 2 alone.
    const int g = oc % c.groups;
    for (int j = 0; j < cpg; ++j) {
      const int ic = g * cpg + j;
      for (int r = 0; r < oh; ++r)
        for (int q = 0; q < ow; ++q) {
          // The window is summed in its own accumulator and only then added to the plane. Float
          // addition depends on order, so adding each product straight to out could change the
          // last bits and break the exact comparisons.
          float s = 0.0f;
          for (int kh = 0; kh < c.kH; ++kh)
            for (int kw = 0; kw < c.kW; ++kw) {
              // Position in the unpadded input. With padding 1, the first window starts at y = 0 +
              // 0 - 1 = -1, which the next line turns into a zero instead of a read.
              const int y = r * c.sH + kh - c.pH, x = q * c.sW + kw - c.pW;
              const float v = (y < 0 || x < 0 || y >= c.inH || x >= c.inW) ? 0.0f : in[(ic * c.inH + y) * c.inW + x];
              // Weights are stored by output channel, then channel within the group, then kernel
              // row and column. With cpg 2 and a 3 x 3 kernel, output 1 starts at (1 * 2 + 0) * 9
              // = 18.
              s += v * W[((oc * cpg + j) * c.kH + kh) * c.kW + kw];
            }
          out[(oc * oh + r) * ow + q] += s;
        }
    }
    if (bias != nullptr)
      for (int i = 0; i < oh * ow; ++i) out[oc * oh * ow + i] += bias[oc];
  }
  return out;
}

// A built convolution record, freed on scope exit.
struct conv_layer {
  SxNetConvLayer l{};
  // The weights are given here and not again to run(), so the caller's vectors must outlive the
  // layer. The check is an EXPECT because a constructor cannot use the returning ASSERT macros.
  conv_layer(const conv_case& c, const float* W, const float* bias) {
    EXPECT_EQ(SxNetInitConv2d(&l, W, bias, c.inC, c.inH, c.inW, c.outC, c.outH(), c.outW()), 0);
  }
  // The record owns its output buffer. Tests keep the layer as a local and do not copy it, as each
  // copy would free the same pointer.
  ~conv_layer() { SxSafeFree(l.out); }
  // The kernel takes the whole geometry again on every call, which is what lets the refusal test
  // below hand one built record sizes that do not match it.
  int run(const conv_case& c, const float* in) {
    return SxNetConv2d(in, &l, c.inC, c.inH, c.inW, c.outC, c.outH(), c.outW(), c.kH, c.kW, c.groups, c.sH, c.sW, c.pH,
                       c.pW);
  }
};

class LayersTest : public nnkit::nn_test {};

TEST_F(LayersTest, ConvolutionMatchesTheReference) {
  // The last case leaves input unused: rows give (7 - 2) / 2 + 1 = 3 windows, starting at 0, 2 and
  // 4, so row 6 is never read, while columns give (9 + 4 - 4) / 3 + 1 = 4.
  const std::vector<conv_case> cases = {
      {2, 5, 4, 3, 1, 1, 1, 1, 1, 0, 0},     // pointwise
      {2, 6, 5, 2, 3, 3, 1, 1, 1, 1, 1},     // 3 x 3 keeps the size
      {4, 40, 40, 4, 3, 3, 4, 2, 2, 1, 1},   // depthwise stride 2: 20 x 20
      {1, 120, 40, 4, 5, 3, 1, 3, 1, 1, 1},  // the 5 x 3 stem of net B
      {1, 160, 40, 4, 5, 3, 1, 2, 1, 2, 1},  // and of net C
      {4, 80, 40, 8, 3, 1, 1, 2, 1, 1, 0},   // 3 x 1 with padding on rows only
      {3, 7, 9, 5, 2, 4, 1, 2, 3, 0, 2},     // uneven kernel, strides, padding
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name());
    const auto in = noise(1, static_cast<size_t>(c.inC * c.inH * c.inW));
    // Each output channel has weights only for the channels of its group: the depthwise case needs
    // 4 * 1 * 3 * 3 = 36 floats, not 144.
    const auto W = noise(2, static_cast<size_t>(c.outC * (c.inC / c.groups) * c.kH * c.kW));
    const auto bias = noise(3, static_cast<size_t>(c.outC));
    // The cast gives both list entries the same type, without which the loop's list could not be
    // deduced. Each pass builds a fresh layer, so no output carries over from the run without
    // bias.
    for (const float* b : {static_cast<const float*>(nullptr), bias.data()}) {
      conv_layer layer(c, W.data(), b);
      ASSERT_EQ(layer.run(c, in.data()), 0);
      const auto ref = conv_reference(c, in, W, b);
      EXPECT_EQ(std::vector<float>(layer.l.out, layer.l.out + ref.size()), ref) << (b ? "bias" : "no bias");
    }
  }
  // Kernel and reference both take their size from outH(), so a mistake there would go unnoticed
  // by the loop. This checks the formula against a literal.
  EXPECT_EQ((conv_case{4, 40, 40, 4, 3, 3, 4, 2, 2, 1, 1}.outH()), 20);
}

TEST_F(LayersTest, PointwiseReadsInPlaceAndPaddedAllocatesOneCopy) {
  const conv_case pw{2, 5, 4, 3, 1, 1, 1, 1, 1, 0, 0}, padded{2, 6, 5, 2, 3, 3, 1, 1, 1, 1, 1};
  // Sized for the larger case: the padded layer needs 2 * 6 * 5 = 60 inputs and 2 * 2 * 9 = 36
  // weights, and the pointwise one reads the first 40 and 6 of them.
  const auto in = noise(4, 60), W = noise(5, 36);
  conv_layer a(pw, W.data(), nullptr), b(padded, W.data(), nullptr);
  // Started after both layers are built, so their output buffers are not counted and only what the
  // runs allocate shows up.
  heap_watch w;
  ASSERT_EQ(a.run(pw, in.data()), 0);
  EXPECT_EQ(w.allocations(), 0u);
  ASSERT_EQ(b.run(padded, in.data()), 0);
  // The count runs from the start of the watch. The pointwise run added nothing, so this one
  // belongs to the padded run, and the zero net blocks below show it was released again.
  EXPECT_EQ(w.allocations(), 1u);
  EXPECT_EQ(w.new_blocks(), 0);
}

TEST_F(LayersTest, DepthwiseAppliesBlockOcToChannelOcOnly) {
  const conv_case c{3, 4, 4, 3, 3, 3, 3, 1, 1, 1, 1};
  const auto W = noise(6, 27);
  for (int k = 0; k < 3; ++k) {
    std::vector<float> in(48, 0.0f);
    // Offset 5 is row 1, column 1 of a 4 x 4 plane. With padding 1 the impulse falls in the
    // windows of rows 0 to 2 and columns 0 to 2, so nine outputs each pick up one weight.
    in[static_cast<size_t>(k * 16 + 5)] = 1.0f;  // an impulse in channel k
    conv_layer layer(c, W.data(), nullptr);
    ASSERT_EQ(layer.run(c, in.data()), 0);
    for (int oc = 0; oc < 3; ++oc) {
      float energy = 0;
      // Absolute values, so that positive and negative outputs cannot cancel to a false zero.
      for (int i = 0; i < 16; ++i) energy += std::fabs(layer.l.out[oc * 16 + i]);
      if (oc == k)
        EXPECT_GT(energy, 0.0f);
      else
        EXPECT_EQ(energy, 0.0f) << "channel " << k << " reached output " << oc;
    }
  }
}

TEST_F(LayersTest, BiasIsAddedOnceAfterAllChannels) {
  const conv_case c{3, 4, 5, 2, 3, 3, 1, 1, 1, 1, 1};
  const auto in = noise(7, 60), W = noise(8, 54);
  const float bias[2] = {0.25f, -3.0f};
  conv_layer plain(c, W.data(), nullptr), biased(c, W.data(), bias);
  ASSERT_EQ(plain.run(c, in.data()), 0);
  ASSERT_EQ(biased.run(c, in.data()), 0);
  // Each output plane has 4 * 5 = 20 values, so i / 20 is its channel. Exact equality needs the
  // bias to be the last addition; adding it per input channel would count it three times.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(biased.l.out[i], plain.l.out[i] + bias[i / 20]) << i;
  // No taps: the output is the bias alone.
  SxNetConvLayer l{};
  // The null weights are accepted because the run below uses a kernel of 0 rows and so has none to
  // read. The output is 2 planes of 4 x 3, hence i / 12 for the channel.
  ASSERT_EQ(SxNetInitConv2d(&l, nullptr, bias, 3, 4, 5, 2, 4, 3), 0);
  ASSERT_EQ(SxNetConv2d(in.data(), &l, 3, 4, 5, 2, 4, 3, 0, 3, 1, 1, 1, 0, 0), 0);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(l.out[i], bias[i / 12]);
  SxSafeFree(l.out);
}

TEST_F(LayersTest, ConvolutionRefusesWithoutWriting) {
  const conv_case c{2, 6, 5, 2, 3, 3, 1, 1, 1, 1, 1};
  const auto in = noise(9, 60), W = noise(10, 36);
  conv_layer layer(c, W.data(), nullptr);
  // A marker in the output buffer. It is checked once at the end, after every refused call, so a
  // kernel that wrote the first output before validating would be caught.
  layer.l.out[0] = 42.0f;
  // Output sizes are spelled out here rather than derived as in conv_case, since several rows ask
  // for a size that the geometry does not give.
  struct refusal {
    const char* what;
    int inC, inH, inW, outC, outH, outW, kH, kW, groups, sH, sW, pH, pW;
  };
  // Each row departs from the valid case in one respect. Padded rows number 6 + 2 = 8, so 6
  // windows fit and a seventh would need row 8; 3 output channels would need 90 floats where the
  // record has 60. The negative padding row asks for 2 x 1, which would fit, so only the padding
  // can be the cause.
  const std::vector<refusal> table = {
      {"groups not dividing the channels", 2, 6, 5, 2, 6, 5, 3, 3, 3, 1, 1, 1, 1},
      {"window past the padded input", 2, 6, 5, 2, 7, 5, 3, 3, 1, 1, 1, 1, 1},
      {"output past the record", 2, 6, 5, 3, 6, 5, 3, 3, 1, 1, 1, 1, 1},
      {"stride 0", 2, 6, 5, 2, 6, 5, 3, 3, 1, 0, 1, 1, 1},
      {"negative padding", 2, 6, 5, 2, 2, 1, 3, 3, 1, 1, 1, -1, 1},
      {"empty input", 0, 6, 5, 2, 6, 5, 3, 3, 1, 1, 1, 1, 1},
  };
  for (const auto& r : table) {
    EXPECT_EQ(SxNetConv2d(in.data(), &layer.l, r.inC, r.inH, r.inW, r.outC, r.outH, r.outW, r.kH, r.kW, r.groups, r.sH,
                          r.sW, r.pH, r.pW),
              -1)
        << r.what;
  }
  EXPECT_EQ(layer.run(c, nullptr), -1);
  // Weights are set so that they cannot be the reason for the refusal: what is left is the zeroed
  // record with no output buffer.
  SxNetConvLayer unbuilt{};
  unbuilt.W = W.data();
  EXPECT_EQ(SxNetConv2d(in.data(), &unbuilt, 2, 6, 5, 2, 6, 5, 3, 3, 1, 1, 1, 1, 1), -1);
  EXPECT_EQ(layer.l.out[0], 42.0f);
}

TEST_F(LayersTest, ConvolutionAllocationFailureReturnsMinusOne) {
  const conv_case c{2, 6, 5, 2, 3, 3, 1, 1, 1, 1, 1};
  const auto in = noise(11, 60), W = noise(12, 36);
  conv_layer layer(c, W.data(), nullptr);
  // The layer is built outside the lambda, so the failures hit the run alone. The padded case is
  // used because it allocates a copy; a pointwise run would have nothing to fail.
  EXPECT_TRUE(every_alloc_failure_cleans_up([&] { return layer.run(c, in.data()) == 0; }));
}

// ---- max pool ----

struct pool_layer {
  SxNetLayer l{};
  int C, outH, outW;
  // Pooling keeps the channel count, so c is passed for both input and output.
  pool_layer(int c, int h, int w, int oh, int ow) : C(c), outH(oh), outW(ow) {
    EXPECT_EQ(SxNetInitMaxPool2d(&l, c, h, w, c, oh, ow), 0);
  }
  ~pool_layer() { SxSafeFree(l.out); }
  std::vector<float> out() const { return std::vector<float>(l.out, l.out + C * outH * outW); }
};

TEST_F(LayersTest, MaxPoolFloorAndCeil) {
  // Floor on 10 x 10: 5 x 5 maxima of the 2 x 2 windows.
  const auto in = noise(13, 2 * 100);
  pool_layer p(2, 10, 10, 5, 5);
  // The last three arguments are ceil mode, window size and stride.
  ASSERT_EQ(SxNetMaxPool2d(in.data(), &p.l, 2, 10, 10, 2, 5, 5, 0, 2, 2), 0);
  for (int c = 0; c < 2; ++c)
    for (int r = 0; r < 5; ++r)
      for (int q = 0; q < 5; ++q) {
        // Top left of the window; at[10] is the value one row below. Channel 1, row 2, column 3
        // gives 100 + 40 + 6 = 146.
        const float* at = in.data() + c * 100 + 2 * r * 10 + 2 * q;
        EXPECT_EQ(p.l.out[c * 25 + r * 5 + q], std::max(std::max(at[0], at[1]), std::max(at[10], at[11])));
      }

  // 5 x 5, all negative: ceil mode gives 3 x 3 whose last row and column
  // windows meet the zero padding; floor mode gives 2 x 2 and never reads
  // the last row and column.
  std::vector<float> neg(25);
  // Values fall from -1 to -25 in row order, so the maximum of a window is its top left value
  // unless a padding zero beats it.
  for (int i = 0; i < 25; ++i) neg[static_cast<size_t>(i)] = -1.0f - static_cast<float>(i);
  pool_layer ceil(1, 5, 5, 3, 3);
  ASSERT_EQ(SxNetMaxPool2d(neg.data(), &ceil.l, 1, 5, 5, 1, 3, 3, 1, 2, 2), 0);
  // Window (0, 2) holds -5, -10 and two padding zeros, so its maximum is 0. The four windows
  // wholly inside the input keep -1, -3, -11 and -13.
  EXPECT_EQ(ceil.out(), (std::vector<float>{-1, -3, 0, -11, -13, 0, 0, 0, 0}));
  // Indices 24 and 4 are both in the last column. A floor-mode run that read them would return
  // 100, so the unchanged maxima below show it does not.
  neg[24] = 100.0f;
  neg[4] = 100.0f;
  pool_layer floor(1, 5, 5, 2, 2);
  ASSERT_EQ(SxNetMaxPool2d(neg.data(), &floor.l, 1, 5, 5, 1, 2, 2, 0, 2, 2), 0);
  EXPECT_EQ(floor.out(), (std::vector<float>{-1, -3, -11, -13}));
}

TEST_F(LayersTest, MaxPoolStartsBelowEveryValue) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // None of these replaces the starting maximum of -1e7: three are lower, and comparisons with NaN
  // are false. The result is therefore the start value itself.
  const std::vector<float> low = {-2e7f, nan, -1e8f, -std::numeric_limits<float>::infinity()};
  pool_layer p(1, 2, 2, 1, 1);
  ASSERT_EQ(SxNetMaxPool2d(low.data(), &p.l, 1, 2, 2, 1, 1, 1, 0, 2, 2), 0);
  EXPECT_EQ(p.l.out[0], -1e7f);
  const std::vector<float> ones(4, 1.0f);
  ASSERT_EQ(SxNetMaxPool2d(ones.data(), &p.l, 1, 2, 2, 1, 1, 1, 0, 0, 2), 0);  // k 0: nothing read
  EXPECT_EQ(p.l.out[0], -1e7f);
  // The old single-plane form agrees.
  float one = 0;
  // The target starts at 0, which is above -1e7, so the result also shows that the old content is
  // overwritten and not used as a first maximum.
  EXPECT_EQ(SxNetMaxPool2dOld(low.data(), &one, 2, 1, 1, 2, 2), 0);
  EXPECT_EQ(one, -1e7f);
}

TEST_F(LayersTest, MaxPoolRefusalsAndCopyFailure) {
  const auto in = noise(14, 25);
  pool_layer p(1, 5, 5, 3, 3);
  EXPECT_EQ(SxNetMaxPool2d(nullptr, &p.l, 1, 5, 5, 1, 3, 3, 1, 2, 2), -1);
  // Floor mode fits (5 - 2) / 2 + 1 = 2 windows per side, so a request for 3 is refused although
  // the record could hold it.
  EXPECT_EQ(SxNetMaxPool2d(in.data(), &p.l, 1, 5, 5, 1, 3, 3, 0, 2, 2), -1);  // floor: only 2 x 2 fit
  // 4 x 3 outputs would need 12 floats and the record was built for 9.
  EXPECT_EQ(SxNetMaxPool2d(in.data(), &p.l, 1, 5, 5, 1, 4, 3, 1, 2, 2), -1);  // past the record
  EXPECT_EQ(SxNetMaxPool2d(in.data(), &p.l, 1, 5, 5, 1, 3, 3, 1, 2, 0), -1);  // stride 0
  SxNetLayer unbuilt{};
  EXPECT_EQ(SxNetMaxPool2d(in.data(), &unbuilt, 1, 5, 5, 1, 3, 3, 1, 2, 2), -1);
  uint64_t n = 0;
  EXPECT_TRUE(
      every_alloc_failure_cleans_up([&] { return SxNetMaxPool2d(in.data(), &p.l, 1, 5, 5, 1, 3, 3, 1, 2, 2) == 0; },
                                    primkit::on_fault::must_fail, &n));
  EXPECT_EQ(n, 1u);  // the ceil-mode copy
}

// ---- element-wise layers ----

TEST_F(LayersTest, LeakyReluBatchNormScaleAndProduct) {
  std::vector<float> x = {-2.0f, 0.0f, 3.0f, -0.5f};
  SxNetLayer act{};
  SxNetInitLeakyRelu2d(&act, 1, 2, 2, 1, 2, 2);
  EXPECT_EQ(act.count, 4);
  ASSERT_EQ(SxNetLeakyRelu2d(x.data(), &act, 1, 2, 2, 1, 2, 2), 0);
  // The expected values are computed in float exactly as written, to allow exact comparison; the
  // near check below ties the slope to a plain number.
  EXPECT_EQ(x, (std::vector<float>{-2.0f * 0.01f, 0.0f, 3.0f, -0.5f * 0.01f}));
  // Nothing to free here: the layer works in place and its out points at the caller's array, which
  // must live as long as out is used.
  EXPECT_EQ(act.out, x.data());
  EXPECT_NEAR(x[0], -0.02f, 1e-9);
  EXPECT_EQ(SxNetLeakyRelu1d(nullptr, &act, 4, 4), -1);

  // Batch norm per channel: (x - mean) * scale + beta, in place.
  std::vector<float> map = noise(15, 2 * 6);
  const auto orig = map;
  const float scale[2] = {2.0f, 0.5f}, mean[2] = {0.1f, -0.3f}, beta[2] = {1.0f, -1.0f};
  SxNetBnLayer bn{};
  SxNetInitBatchNorm2d(&bn, scale, mean, beta, 2, 2, 3, 2, 2, 3);
  ASSERT_EQ(SxNetBatchNorm2d(map.data(), &bn, 2, 2, 3, 2, 2, 3), 0);
  // A plane is 2 * 3 = 6 values, so i / 6 is the channel. The saved copy is needed because the
  // layer has overwritten its input.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(map[i], (orig[i] - mean[i / 6]) * scale[i / 6] + beta[i / 6]) << i;
  EXPECT_EQ(bn.out, map.data());
  std::vector<float> vec = {1.0f, 2.0f};
  SxNetInitBatchNorm1d(&bn, scale, mean, beta, 2, 2);
  ASSERT_EQ(SxNetBatchNorm1d(vec.data(), &bn, 2, 2), 0);
  // In the 1d form element i uses entry i of each array. The second mean is -0.3, so subtracting
  // it appears as adding 0.3.
  EXPECT_EQ(vec, (std::vector<float>{(1.0f - 0.1f) * 2.0f + 1.0f, (2.0f + 0.3f) * 0.5f - 1.0f}));

  // Channel scale and product.
  map = orig;
  SxNetScaleLayer sl{};
  SxNetInitChannelScale(&sl, 2, 1, 1, 2, 2, 3, 2, 2, 3);
  EXPECT_EQ(sl.count, 12);
  // The per-channel factors come first and the map is scaled in place, which is why it was
  // restored from orig above.
  ASSERT_EQ(SxNetChannelScale(scale, &sl, map.data(), 2, 1, 1, 2, 2, 3, 2, 2, 3), 0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(map[i], orig[i] * scale[i / 6]);
  std::vector<float> a = {1, 2, 3}, b = {4, 5, 6};
  SxNetLayer mul{};
  SxNetInitMul(&mul, 3, 3, 2);
  ASSERT_EQ(SxNetMul(nullptr, &mul, a.data(), b.data(), 3, 3, 2), 0);
  // The size of 2 limits the product to the first two elements, 1 * 4 and 2 * 5; the third keeps
  // its 3.
  EXPECT_EQ(a, (std::vector<float>{4, 10, 3}));
  EXPECT_EQ(mul.out, a.data());
  std::vector<float> affine = {1.0f, -1.0f};
  EXPECT_EQ(SxNetAffine(affine.data(), nullptr, 2, 2.0f, 0.5f, 1.0f), 0);
  // Scale 2, mean 0.5 and beta 1 give (1 - 0.5) * 2 + 1 = 2 and (-1 - 0.5) * 2 + 1 = -2.
  EXPECT_EQ(affine, (std::vector<float>{2.0f, -2.0f}));
}

TEST_F(LayersTest, PoolingFullyConnectedAndCopy) {
  // Global average pool: a channel of ones gives exactly 1.
  std::vector<float> map(3 * 7 * 5, 1.0f);
  // Channel 1 holds 0 to 34, which sum to 595; divided by 35 positions that is exactly 17.
  for (int i = 35; i < 70; ++i) map[static_cast<size_t>(i)] = static_cast<float>(i - 35);
  SxNetLayer gap{};
  ASSERT_EQ(SxNetInitGlobalAvgPool(&gap, 3, 7, 5, 3, 1, 1), 0);
  ASSERT_EQ(SxNetGlobalAvgPool(map.data(), &gap, 3, 7, 5, 3, 1, 1), 0);
  EXPECT_EQ(gap.out[0], 1.0f);
  EXPECT_EQ(gap.out[1], 17.0f);  // 0..34
  SxSafeFree(gap.out);

  // Fully connected: row i of W times x, plus bias[i]; n <= 0 gives the bias.
  const auto W = noise(16, 3 * 4), x = noise(17, 4);
  const float bias[3] = {1.0f, 2.0f, 3.0f};
  SxNetFcLayer fc{};
  ASSERT_EQ(SxNetInitFullyConnected(&fc, W.data(), bias, 4, 3), 0);
  EXPECT_EQ(fc.count, 3);
  EXPECT_EQ(fc.bytes, 12);
  ASSERT_EQ(SxNetFullyConnected(x.data(), &fc, 4, 3), 0);
  for (int i = 0; i < 3; ++i) {
    float s = 0.0f;
    for (int j = 0; j < 4; ++j) s += W[static_cast<size_t>(i * 4 + j)] * x[static_cast<size_t>(j)];
    EXPECT_EQ(fc.out[i], s + bias[i]);
  }
  // Run on the same record as before, so this also shows that outputs are replaced and not added
  // to.
  ASSERT_EQ(SxNetFullyConnected(x.data(), &fc, 0, 3), 0);
  EXPECT_EQ(std::vector<float>(fc.out, fc.out + 3), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(SxNetFullyConnected(x.data(), &fc, 4, 4), -1);  // more outputs than the record holds
  SxSafeFree(fc.out);

  SxNetLayer copy{};
  ASSERT_EQ(SxNetInitCopy(&copy, 4, 4), 0);
  ASSERT_EQ(SxNetCopy(x.data(), &copy, 4), 0);
  EXPECT_EQ(std::vector<float>(copy.out, copy.out + 4), x);
  EXPECT_EQ(SxNetCopy(x.data(), &copy, 5), -1);
  SxSafeFree(copy.out);
}

TEST_F(LayersTest, ConcatenationJoinsBothProducers) {
  float* a = static_cast<float*>(SxSafeAlloc(4 * 2 * 3 * 3));
  float* b = static_cast<float*>(SxSafeAlloc(4 * 2 * 3 * 3));
  // The watch starts with both producer buffers already allocated, so releasing them counts as -2
  // and the joined buffer as +1.
  heap_watch w;
  SxNetLayer cat{};
  // The producers are passed by address because the join frees their buffers and points them into
  // the new one. Producer a takes the first 2 * 3 * 3 = 18 floats and b the next 18.
  ASSERT_EQ(SxNetInitConcat(&cat, &a, &b, 2, 3, 3, 2, 3, 3, 4, 3, 3), 0);
  EXPECT_EQ(a, cat.out);
  EXPECT_EQ(b, cat.out + 18);
  EXPECT_EQ(cat.count, 36);
  EXPECT_EQ(w.new_blocks(), -1);  // two producer buffers gave way to one joined buffer
  // Only the joined buffer is freed. Here a and b point into it and own nothing any more.
  SxSafeFree(cat.out);

  // A failed join leaves the producers their own buffers.
  float* c = static_cast<float*>(SxSafeAlloc(8));
  float* d = static_cast<float*>(SxSafeAlloc(8));
  // Makes the next allocation fail; the later call with 0 turns this off so that nothing after it
  // is affected.
  trusty::host::heap_fail_nth(1);
  SxNetLayer failed{};
  EXPECT_EQ(SxNetInitConcat(&failed, &c, &d, 2, 1, 1, 2, 1, 1, 4, 1, 1), -1);
  trusty::host::heap_fail_nth(0);
  EXPECT_NE(c, nullptr);
  EXPECT_NE(d, nullptr);
  SxSafeFree(c);
  SxSafeFree(d);
}

TEST_F(LayersTest, InitialiserCounts) {
  SxNetLayer l{};
  SxNetInitInput(&l, 1, 40, 40, 1, 40, 40);
  EXPECT_EQ(l.count, 1);  // the input layer counts channels
  SxNetInitSqueeze(&l, 8, 1, 1, 8);
  EXPECT_EQ(l.count, 8);
  SxNetInitFlatten(&l, 8, 5, 5, 200);
  EXPECT_EQ(l.count, 200);
  EXPECT_EQ(l.bytes, 800);
  SxNetInitUnsqueeze(&l, 8, 8, 1, 1);
  EXPECT_EQ(l.count, 8);
  SxNetConvLayer c{};
  EXPECT_EQ(SxNetInitConv2d(&c, nullptr, nullptr, 1, 40, 40, 8, 40, 40), 0);
  EXPECT_EQ(c.count, 12800);
  EXPECT_EQ(c.inHw, 1600);
  // Freed before the record is initialised again, since the next call sets out anew.
  SxSafeFree(c.out);
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(SxNetInitConv2d(&c, nullptr, nullptr, 1, 40, 40, 8, 40, 40), -1);
  trusty::host::heap_fail_nth(0);
  EXPECT_EQ(c.out, nullptr);
}

TEST_F(LayersTest, ToolkitOperations) {
  // Block copy: plane k's (r, q) to ((k rows + rowOff + r) cols + colOff + q).
  const std::vector<float> src = {1, 2, 3, 4, 5, 6, 7, 8};  // two 2 x 2 planes
  std::vector<float> dst(2 * 3 * 4, 0.0f);
  // Row offset 1 and column offset 2, with 3 x 4 destination planes: the first value goes to 1 * 4
  // + 2 = 6, and the last, in plane 1, to (3 + 1 + 1) * 4 + 3 = 23. A row offset of 2 would need a
  // fourth row.
  ASSERT_EQ(SxNetBlockCopy(src.data(), dst.data(), 1, 2, 2, 2, 3, 4, 2), 0);
  EXPECT_EQ(dst[6], 1);
  EXPECT_EQ(dst[7], 2);
  EXPECT_EQ(dst[10], 3);
  EXPECT_EQ(dst[12 + 11], 8);
  EXPECT_EQ(SxNetBlockCopy(src.data(), dst.data(), 2, 2, 2, 2, 3, 4, 2), -1);  // would leave the plane

  // One-plane correlation equals a one-channel convolution without padding.
  const conv_case c{1, 9, 8, 1, 3, 2, 1, 2, 3, 0, 0};
  const auto in = noise(18, 72), k = noise(19, 6);
  std::vector<float> out(static_cast<size_t>(c.outH() * c.outW()));
  // The input height is not an argument, so the caller must pick an outH that stays inside: here 4
  // windows end at row 3 * 2 + 2 = 8, the last of 9.
  ASSERT_EQ(SxNetCorrelate2d(in.data(), k.data(), 8, c.outH(), c.outW(), 3, 2, 2, 3, out.data()), 0);
  EXPECT_EQ(out, conv_reference(c, in, k, nullptr));
  EXPECT_EQ(SxNetCorrelate2d(in.data(), nullptr, 8, 1, 1, 3, 2, 1, 1, out.data()), -1);
}

}  // namespace
