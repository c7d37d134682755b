// The four convolutional classifiers: geometry, build, free and forward pass.
#define SX_LOG_FILE "../src/SxNetModels"
#include "SxNetModels.h"

#include <cstring>

#include "SxImgProc.h"
#include "SxLog.h"

// Builds, runs and frees four fixed networks held in static records, each fed from one flat table
// of floats. Compile-time specs give the layer shapes, and builds and runs both walk them, so a
// change in layer order has to be made in geometry, build and run together. A build moves a cursor
// through the table while filling records; a run then passes each layer's out pointer to the next,
// ending in mlp.fc3.out. Three networks share one set of functions, while net D has its own
// because two maps go through one stem and trunk.
SxNonFingerNetA gNonFingerNetA;
SxNonFingerNetB gNonFingerNetB;
SxFakeFingerNet gFakeFingerNet;
SxTrueFalseFingerNet gTrueFalseFingerNet;

namespace {

// ===================== geometry =====================

struct Shape {
  // Channels, rows and columns, in the order the layer calls take them; 8 x 5 x 5 gives a count of
  // 200.
  int c, h, w;
  constexpr int count() const { return c * h * w; }
};

struct Conv {
  Shape in, out;
  int kH, kW, groups, sH, sW, pH, pW;
  // Each output channel sees in.c / groups input channels, so groups must divide in.c. A depthwise
  // 3 x 3 on 4 channels needs 4 * 1 * 9 = 36 floats, against 144 with one group.
  constexpr int weights() const { return out.c * (in.c / groups) * kH * kW; }
};

// The output size is (in + 2 * pad - kernel) / stride + 1 in integer division. Net C's first
// convolution takes 160 rows to (160 + 4 - 5) / 2 + 1 = 80, the half being cut off.
constexpr Conv conv(Shape in, int outC, int kH, int kW, int groups, int sH, int sW, int pH, int pW) {
  return {in, {outC, (in.h + 2 * pH - kH) / sH + 1, (in.w + 2 * pW - kW) / sW + 1}, kH, kW, groups, sH, sW, pH, pW};
}
constexpr Conv pointwise(Shape in, int outC) { return conv(in, outC, 1, 1, 1, 1, 1, 0, 0); }
// With padding 1, stride 1 keeps the size and stride 2 halves an even one: (40 + 2 - 3) / 2 + 1 =
// 20.
constexpr Conv depthwise(Shape in, int stride) { return conv(in, in.c, 3, 3, in.c, stride, stride, 1, 1); }

constexpr int bn_floats(int channels) { return 3 * channels; }

struct Ghost {
  Conv pw, dw;
  bool act;
  Shape out;
  // Activations take nothing from the table, so act does not enter the sum. With 8 channels in and
  // h = 2 this is 16 + 6 + 18 + 6 = 46.
  constexpr int floats() const { return pw.weights() + bn_floats(pw.out.c) + dw.weights() + bn_floats(dw.out.c); }
};

// h = the channels of each branch; the join has 2h.
constexpr Ghost ghost(Shape in, int h, bool act) {
  const Conv p = pointwise(in, h);
  // The second branch is computed from the first one's output, not from in. Both keep in's rows
  // and columns, which the join by channels relies on.
  const Conv d = depthwise(p.out, 1);
  return {p, d, act, {2 * h, in.h, in.w}};
}

struct Block {
  Ghost expand;
  bool down;
  Conv downConv;
  Shape mid;  // the map squeeze-excitation scales
  Ghost project;
  constexpr int floats() const {
    // Two matrices without bias, mid.c to mid.c / 2 and back; for 4 channels that is 2 * 2 * 4 =
    // 16 floats.
    const int se = 2 * (mid.c / 2) * mid.c;
    return expand.floats() + (down ? downConv.weights() + bn_floats(mid.c) : 0) + se + project.floats();
  }
};

// Every block takes in and gives back this many channels, which lets blocks be chained; the stems
// end on the same number.
constexpr int kTrunkChannels = 8;

constexpr Block block(int size, int h, bool down) {
  const Ghost e = ghost({kTrunkChannels, size, size}, h, true);
  // Worked out for every block, but counted, built and run just where down is true.
  const Conv d = depthwise(e.out, 2);
  const Shape mid = down ? d.out : e.out;
  return {e, down, d, mid, ghost(mid, kTrunkChannels / 2, false)};
}

// The size argument is the block's input, so it has to match what the block before leaves: 40
// stays 40, then becomes 20, then 10. With h = 2 the expanded maps have 4 channels.
constexpr Block kTrunkH2[3] = {block(40, 2, false), block(40, 2, true), block(20, 2, true)};
constexpr Block kTrunkH4[3] = {block(40, 4, false), block(40, 4, true), block(20, 4, true)};

struct Stem {
  Conv c1;
  bool two;
  Conv c2;
  constexpr Shape out() const { return two ? c2.out : c1.out; }
  // One batch norm follows the last convolution and none stands between the two. Net B needs 60 +
  // 32 + 24 = 116 floats.
  constexpr int floats() const { return c1.weights() + (two ? c2.weights() : 0) + bn_floats(out().c); }
};

struct FcStack {
  int n0, n1, n2, n3;  // widths: input, after fc1, after fc2, scores
  // Three layers with bias, the first two with batch norm. Widths 200, 50, 20, 2 give 10200 + 1080
  // + 42 = 11322.
  constexpr int floats() const { return n0 * n1 + n1 + bn_floats(n1) + n1 * n2 + n2 + bn_floats(n2) + n2 * n3 + n3; }
};

// One network's whole geometry.
struct Spec {
  Shape input;
  Stem stem;
  // Points at an array of three blocks, the count the trunk helpers loop over.
  const Block* trunk;
  bool scaleFirst;  // BN arrays stored scale, mean, beta (net B)
  FcStack mlp;
  // Gives the cursor its end. A build receives a bare pointer and cannot test the table's length,
  // so the caller's table must hold this many floats.
  int floats;
};

constexpr Shape kIn40{1, SX_NET_A_ROWS, SX_NET_A_COLS};
constexpr Shape kIn120{1, SX_NET_B_ROWS, SX_NET_B_COLS};
constexpr Shape kIn160{1, SX_NET_C_ROWS, SX_NET_C_COLS};
constexpr Shape kPooled{kTrunkChannels, 5, 5};
constexpr FcStack kSingleMlp{kPooled.count(), 50, 20, SX_NET_SCORES};
// Net D has no pool, so its head reads all 800 trunk values.
constexpr FcStack kPairMlp{kTrunkChannels * 10 * 10, 200, 100, SX_NET_SCORES};

// Stems: net A one 3 x 3 convolution; B 5 x 3 with row stride 3, then 1 x 1;
// C 5 x 3 with row stride 2, then 3 x 1 with row stride 2; D two 3 x 3 with
// row stride 2.
constexpr Stem kStemA{conv(kIn40, 8, 3, 3, 1, 1, 1, 1, 1), false, {}};
// Rows become (120 + 2 - 5) / 3 + 1 = 40, while the columns stay at 40.
constexpr Conv kStemB1 = conv(kIn120, 4, 5, 3, 1, 3, 1, 1, 1);
constexpr Stem kStemB{kStemB1, true, pointwise(kStemB1.out, 8)};
constexpr Conv kStemC1 = conv(kIn160, 4, 5, 3, 1, 2, 1, 2, 1);
// The 80 rows become (80 + 2 - 3) / 2 + 1 = 40; a kernel one column wide keeps the 40 columns
// without padding.
constexpr Stem kStemC{kStemC1, true, conv(kStemC1.out, 8, 3, 1, 1, 2, 1, 1, 0)};
constexpr Shape kInD{1, SX_NET_D_ROWS, SX_NET_D_COLS};
constexpr Conv kStemD1 = conv(kInD, 4, 3, 3, 1, 2, 1, 1, 1);
constexpr Stem kStemD{kStemD1, true, conv(kStemD1.out, 8, 3, 3, 1, 2, 1, 1, 1)};

constexpr Spec kSpecA{kIn40, kStemA, kTrunkH2, false, kSingleMlp, SX_NET_A_FLOATS};
constexpr Spec kSpecB{kIn120, kStemB, kTrunkH2, true, kSingleMlp, SX_NET_B_FLOATS};
constexpr Spec kSpecC{kIn160, kStemC, kTrunkH2, false, kSingleMlp, SX_NET_C_FLOATS};
constexpr Spec kSpecD{kInD, kStemD, kTrunkH4, false, kPairMlp, SX_NET_D_FLOATS};

// For net A: stem 96, blocks 138 + 186 + 186, head 11322, together 11928.
constexpr int table_floats(const Spec& s) {
  return s.stem.floats() + s.trunk[0].floats() + s.trunk[1].floats() + s.trunk[2].floats() + s.mlp.floats();
}

// The layer lists consume exactly the tables' counts, and every stem and
// trunk meets at the sizes the blocks expect.
static_assert(table_floats(kSpecA) == SX_NET_A_FLOATS);
static_assert(table_floats(kSpecB) == SX_NET_B_FLOATS);
static_assert(table_floats(kSpecC) == SX_NET_C_FLOATS);
static_assert(table_floats(kSpecD) == SX_NET_D_FLOATS);
// The trunks have 40 written into them, so a stem ending at another height would otherwise compile
// and pass the kernels shapes that disagree.
static_assert(kSpecA.stem.out().h == 40 && kSpecB.stem.out().h == 40 && kSpecC.stem.out().h == 40 &&
              kSpecD.stem.out().h == 40 && kSpecB.stem.out().w == 40 && kSpecC.stem.out().w == 40);
static_assert(kTrunkH2[2].project.out.h == 10 && kTrunkH4[2].project.out.count() == kPairMlp.n0);

// ===================== table cursor =====================

// Hands out the table's floats in build order.
struct Cursor {
  // Next float not yet handed out; end is one past the last. Layers receive pointers into the
  // table, not copies made here.
  const float* p;
  const float* end;
  bool scaleFirst;

  // The next n floats, or nullptr past the end.
  const float* take(int n) {
    // Comparing the remaining count, rather than forming p + n first, keeps the pointer within the
    // table. A refused request leaves p where it was.
    if (p == nullptr || n < 0 || end - p < n) return nullptr;
    const float* at = p;
    p += n;
    return at;
  }
  // The three BN arrays of n values in the table's order.
  bool take_bn(int n, const float** scale, const float** mean, const float** beta) {
    // Separate statements fix the reading order; as arguments of one call the three takes could
    // run in any order.
    const float* a = take(n);
    const float* b = take(n);
    const float* c = take(n);
    if (a == nullptr || b == nullptr || c == nullptr) return false;
    // Just the naming of the three slices differs; the cursor moves by 3 * n either way.
    if (scaleFirst) {
      *scale = a, *mean = b, *beta = c;
    } else {
      *mean = a, *beta = b, *scale = c;
    }
    return true;
  }
};

// ===================== layer helpers =====================
// Build helpers return 0 or -1; run helpers return the kernel's result.

int build_conv(Cursor& t, SxNetConvLayer& l, const Conv& g) {
  // Floats go to whichever layer asks next, so swapping two build calls would give a layer another
  // layer's weights. A short table stops here, before the record is initialised.
  const float* W = t.take(g.weights());
  if (W == nullptr) return -1;
  return SxNetInitConv2d(&l, W, nullptr, g.in.c, g.in.h, g.in.w, g.out.c, g.out.h, g.out.w);
}
int run_conv(const float* in, SxNetConvLayer& l, const Conv& g) {
  // Kernel size, groups, strides and padding are not given at build, so each run has to pass them
  // from the same geometry.
  return SxNetConv2d(in, &l, g.in.c, g.in.h, g.in.w, g.out.c, g.out.h, g.out.w, g.kH, g.kW, g.groups, g.sH, g.sW, g.pH,
                     g.pW);
}

int build_bn(Cursor& t, SxNetBnLayer& l, Shape s) {
  const float *scale = nullptr, *mean = nullptr, *beta = nullptr;
  if (!t.take_bn(s.c, &scale, &mean, &beta)) return -1;
  return SxNetInitBatchNorm2d(&l, scale, mean, beta, s.c, s.h, s.w, s.c, s.h, s.w);
}
int run_bn(float* x, SxNetBnLayer& l, Shape s) { return SxNetBatchNorm2d(x, &l, s.c, s.h, s.w, s.c, s.h, s.w); }

int build_act(SxNetLayer& l, Shape s) { return SxNetInitLeakyRelu2d(&l, s.c, s.h, s.w, s.c, s.h, s.w); }
int run_act(float* x, SxNetLayer& l, Shape s) { return SxNetLeakyRelu2d(x, &l, s.c, s.h, s.w, s.c, s.h, s.w); }

// FC with (head) or without (squeeze-excitation) bias.
int build_fc(Cursor& t, SxNetFcLayer& l, int n, int m, bool bias) {
  const float* W = t.take(n * m);
  // Taken after the weights, because the bias follows them in the table. Without bias, b stays
  // nullptr and is not treated as a failure.
  const float* b = bias ? t.take(m) : nullptr;
  if (W == nullptr || (bias && b == nullptr)) return -1;
  return SxNetInitFullyConnected(&l, W, b, n, m);
}

void free_buffer(float*& p) {
  // The pointer is taken by reference and nulled, so freeing the same record again does not pass a
  // stale pointer.
  SxSafeFree(p);
  p = nullptr;
}

// ===================== stem =====================

int build_stem(Cursor& t, SxNetStem& s, const Stem& g) {
  // The || chain runs left to right and stops at the first non-zero result, which fixes both the
  // table order and the point where a failing build ends. With g.two false, conv2 takes no floats
  // and keeps its zero record.
  return (build_conv(t, s.conv, g.c1) || (g.two && build_conv(t, s.conv2, g.c2)) || build_bn(t, s.bn, g.out()) ||
          build_act(s.act, g.out()))
             ? -1
             : 0;
}
int run_stem(const float* in, SxNetStem& s, const Stem& g) {
  if (run_conv(in, s.conv, g.c1) != 0 || (g.two && run_conv(s.conv.out, s.conv2, g.c2) != 0)) return -1;
  // Batch norm follows whichever convolution ran last; g.out() makes the same choice for the
  // shape.
  float* x = g.two ? s.conv2.out : s.conv.out;
  return (run_bn(x, s.bn, g.out()) || run_act(s.bn.out, s.act, g.out())) ? -1 : 0;
}
void free_stem(SxNetStem& s) {
  // Just the convolution outputs are released; the bn and act records are cleared later with the
  // whole network.
  free_buffer(s.conv.out);
  free_buffer(s.conv2.out);
}

// ===================== ghost module =====================

int build_ghost(Cursor& t, SxNetGhost& m, const Ghost& g) {
  const Shape a = g.pw.out, b = g.dw.out;
  if (build_conv(t, m.pw, g.pw) || build_bn(t, m.pwBn, a) || (g.act && build_act(m.pwAct, a)) ||
      build_conv(t, m.dw, g.dw) || build_bn(t, m.dwBn, b) || (g.act && build_act(m.dwAct, b)))
    return -1;
  // After both producers: they are moved into the joined buffer.
  return SxNetInitConcat(&m.cat, &m.pw.out, &m.dw.out, a.c, a.h, a.w, b.c, b.h, b.w, g.out.c, g.out.h, g.out.w);
}
int run_ghost(const float* in, SxNetGhost& m, const Ghost& g) {
  const Shape a = g.pw.out, b = g.dw.out;
  if (run_conv(in, m.pw, g.pw) || run_bn(m.pw.out, m.pwBn, a) || (g.act && run_act(m.pwBn.out, m.pwAct, a))) return -1;
  // Without activation pwAct was never built, so the depthwise step has to read the batch norm's
  // output.
  const float* branch = g.act ? m.pwAct.out : m.pwBn.out;
  if (run_conv(branch, m.dw, g.dw) || run_bn(m.dw.out, m.dwBn, b) || (g.act && run_act(m.dwBn.out, m.dwAct, b)))
    return -1;
  // No source is passed, since the join was given both branch pointers at build. It must come
  // last, when both branches hold their results.
  return SxNetConcat(nullptr, &m.cat, a.c, a.h, a.w, b.c, b.h, b.w, g.out.c, g.out.h, g.out.w);
}
void free_ghost(SxNetGhost& m) {
  // Once joined, the branch pointers belong to cat's buffer, and freeing them too would release
  // the same memory twice. They are nulled because that memory is gone.
  if (m.cat.out != nullptr) {
    free_buffer(m.cat.out);
    m.pw.out = m.dw.out = nullptr;
  } else {  // a build that stopped before the join
    free_buffer(m.pw.out);
    free_buffer(m.dw.out);
  }
}

// ===================== squeeze-excitation =====================

int build_se(Cursor& t, SxNetSqueezeExcite& e, Shape s) {
  const int half = s.c / 2;
  // Two of these eight records take floats, fc1 and then fc2; the others need shapes alone.
  return (SxNetInitGlobalAvgPool(&e.gap, s.c, s.h, s.w, s.c, 1, 1) || SxNetInitSqueeze(&e.squeeze, s.c, 1, 1, s.c) ||
          build_fc(t, e.fc1, s.c, half, false) || SxNetInitLeakyRelu1d(&e.act1, half, half) ||
          build_fc(t, e.fc2, half, s.c, false) || SxNetInitLeakyRelu1d(&e.act2, s.c, s.c) ||
          SxNetInitUnsqueeze(&e.unsqueeze, s.c, s.c, 1, 1) ||
          SxNetInitChannelScale(&e.scale, s.c, 1, 1, s.c, s.h, s.w, s.c, s.h, s.w))
             ? -1
             : 0;
}
// Scales map in place.
int run_se(float* map, SxNetSqueezeExcite& e, Shape s) {
  const int half = s.c / 2;
  // A 4-channel map gives 4 means, then 2 values, then 4 again, one factor for each channel. The
  // caller goes on reading the map it passed in.
  return (SxNetGlobalAvgPool(map, &e.gap, s.c, s.h, s.w, s.c, 1, 1) ||
          SxNetSqueeze(e.gap.out, &e.squeeze, s.c, 1, 1, s.c) ||
          SxNetFullyConnected(e.squeeze.out, &e.fc1, s.c, half) || SxNetLeakyRelu1d(e.fc1.out, &e.act1, half, half) ||
          SxNetFullyConnected(e.act1.out, &e.fc2, half, s.c) || SxNetLeakyRelu1d(e.fc2.out, &e.act2, s.c, s.c) ||
          SxNetUnsqueeze(e.act2.out, &e.unsqueeze, s.c, s.c, 1, 1) ||
          SxNetChannelScale(e.unsqueeze.out, &e.scale, map, s.c, 1, 1, s.c, s.h, s.w, s.c, s.h, s.w))
             ? -1
             : 0;
}
void free_se(SxNetSqueezeExcite& e) {
  // The buffers released belong to the steps that change the number of values; the other records
  // are not freed here.
  free_buffer(e.gap.out);
  free_buffer(e.fc1.out);
  free_buffer(e.fc2.out);
}

// ===================== blocks =====================

int build_trunk(Cursor& t, SxNetBlock* blocks, const Block* g) {
  for (int i = 0; i < 3; ++i) {
    SxNetBlock& b = blocks[i];
    // The stride-2 pair sits between expansion and squeeze-excitation in both build and run. The
    // first block has none and takes no floats for it.
    if (build_ghost(t, b.expand, g[i].expand) ||
        (g[i].down && (build_conv(t, b.down, g[i].downConv) || build_bn(t, b.downBn, g[i].mid))) ||
        build_se(t, b.se, g[i].mid) || build_ghost(t, b.project, g[i].project))
      return -1;
  }
  return 0;
}
// The trunk's output is blocks[2].project.cat.out.
int run_trunk(const float* in, SxNetBlock* blocks, const Block* g) {
  for (int i = 0; i < 3; ++i) {
    SxNetBlock& b = blocks[i];
    if (run_ghost(in, b.expand, g[i].expand) != 0) return -1;
    // mid follows the current map: the joined expansion, or the strided result with half the rows
    // and columns. The projection must read it after squeeze-excitation has changed it.
    float* mid = b.expand.cat.out;
    if (g[i].down) {
      if (run_conv(mid, b.down, g[i].downConv) || run_bn(b.down.out, b.downBn, g[i].mid)) return -1;
      mid = b.downBn.out;
    }
    if (run_se(mid, b.se, g[i].mid) || run_ghost(mid, b.project, g[i].project)) return -1;
    in = b.project.cat.out;
  }
  return 0;
}
void free_trunk(SxNetBlock* blocks) {
  for (int i = 0; i < 3; ++i) {
    free_ghost(blocks[i].expand);
    // Still null in a block without the stride-2 step, and after a build that stopped earlier.
    free_buffer(blocks[i].down.out);
    free_se(blocks[i].se);
    free_ghost(blocks[i].project);
  }
}

// ===================== fully connected head =====================

int build_mlp(Cursor& t, SxNetFcStack& m, const FcStack& g) {
  const float *scale = nullptr, *mean = nullptr, *beta = nullptr;
  // take_bn must stand before the batch norm's init in the chain, because it sets the three
  // pointers passed there.
  if (build_fc(t, m.fc1, g.n0, g.n1, true) || !t.take_bn(g.n1, &scale, &mean, &beta) ||
      SxNetInitBatchNorm1d(&m.bn1, scale, mean, beta, g.n1, g.n1) || SxNetInitLeakyRelu1d(&m.act1, g.n1, g.n1))
    return -1;
  if (build_fc(t, m.fc2, g.n1, g.n2, true) || !t.take_bn(g.n2, &scale, &mean, &beta) ||
      SxNetInitBatchNorm1d(&m.bn2, scale, mean, beta, g.n2, g.n2) || SxNetInitLeakyRelu1d(&m.act2, g.n2, g.n2))
    return -1;
  // The last layer has neither norm nor activation, so its outputs are raw scores, not
  // probabilities.
  return build_fc(t, m.fc3, g.n2, g.n3, true);
}
int run_mlp(const float* x, SxNetFcStack& m, const FcStack& g) {
  return (SxNetFullyConnected(x, &m.fc1, g.n0, g.n1) || SxNetBatchNorm1d(m.fc1.out, &m.bn1, g.n1, g.n1) ||
          SxNetLeakyRelu1d(m.bn1.out, &m.act1, g.n1, g.n1) || SxNetFullyConnected(m.act1.out, &m.fc2, g.n1, g.n2) ||
          SxNetBatchNorm1d(m.fc2.out, &m.bn2, g.n2, g.n2) || SxNetLeakyRelu1d(m.bn2.out, &m.act2, g.n2, g.n2) ||
          SxNetFullyConnected(m.act2.out, &m.fc3, g.n2, g.n3))
             ? -1
             : 0;
}
void free_mlp(SxNetFcStack& m) {
  free_buffer(m.fc1.out);
  free_buffer(m.fc2.out);
  free_buffer(m.fc3.out);
}

// ===================== whole networks =====================

Cursor cursor(const float* weights, const Spec& s) { return {weights, weights + s.floats, s.scaleFirst}; }

int free_single(SxNetSingleInputNet& n) {
  free_stem(n.stem);
  free_trunk(n.blocks);
  free_buffer(n.pool.out);
  free_mlp(n.mlp);
  // Also resets built, so later runs are refused, and nulls the pointers that a repeated free
  // would look at.
  std::memset(&n, 0, sizeof n);
  return 0;
}

int build_single(SxNetSingleInputNet& n, const Spec& s, const float* weights) {
  // Freeing first keeps the old buffers from being lost, and a build that then fails, even for a
  // null table, leaves the network unbuilt.
  free_single(n);
  if (weights == nullptr) return -1;
  Cursor t = cursor(weights, s);
  const Shape last = s.trunk[2].project.out;
  const bool ok =
      !(SxNetInitInput(&n.input, s.input.c, s.input.h, s.input.w, s.input.c, s.input.h, s.input.w) ||
        build_stem(t, n.stem, s.stem) || build_trunk(t, n.blocks, s.trunk) || build_act(n.headAct, last) ||
        SxNetInitMaxPool2d(&n.pool, last.c, last.h, last.w, kPooled.c, kPooled.h, kPooled.w) ||
        SxNetInitFlatten(&n.flatten, kPooled.c, kPooled.h, kPooled.w, kPooled.count()) || build_mlp(t, n.mlp, s.mlp));
  // A build has to stop exactly at the table's end: floats left over mean the layers took a
  // different amount than the spec states.
  if (!ok || t.p != t.end) {
    free_single(n);
    return -1;
  }
  // Set last, so no run is let through while records are missing.
  n.built = 1;
  return 0;
}

// Refusals of a run, before any kernel.
int check_run(int32_t built, const float* map, int rows, int cols, Shape in) {
  // Tested first, so an unbuilt network reports its own code even when the map is bad too.
  if (built == 0) return SX_NET_ERR_NOT_BUILT;
  return (map == nullptr || rows != in.h || cols != in.w) ? -1 : 0;
}

int run_single(SxNetSingleInputNet& n, const Spec& s, const float* map, int rows, int cols) {
  const int refused = check_run(n.built, map, rows, cols, s.input);
  if (refused != 0) return refused;
  const Shape last = s.trunk[2].project.out;
  // Just the pointer is taken here; the values are there once run_trunk, earlier in the same
  // chain, has finished.
  float* x = n.blocks[2].project.cat.out;
  return (SxNetInput(nullptr, &n.input, map, s.input.c, s.input.h, s.input.w, s.input.c, s.input.h, s.input.w) ||
          run_stem(n.input.out, n.stem, s.stem) || run_trunk(n.stem.act.out, n.blocks, s.trunk) ||
          run_act(x, n.headAct, last) ||
          SxNetMaxPool2d(n.headAct.out, &n.pool, last.c, last.h, last.w, kPooled.c, kPooled.h, kPooled.w, 0, 2, 2) ||
          SxNetFlatten(n.pool.out, &n.flatten, kPooled.c, kPooled.h, kPooled.w, kPooled.count()) ||
          run_mlp(n.flatten.out, n.mlp, s.mlp))
             ? -1
             : 0;
}

int free_pair(SxTrueFalseFingerNet& n) {
  free_stem(n.stem);
  free_trunk(n.blocks);
  // The two feature copies are buffers of their own; the input, flatten and mul records are just
  // cleared below.
  free_buffer(n.copy.out);
  free_buffer(n.copy2.out);
  free_mlp(n.mlp);
  std::memset(&n, 0, sizeof n);
  return 0;
}

constexpr int kPairFeatures = kPairMlp.n0;

int build_pair(SxTrueFalseFingerNet& n, const float* weights) {
  const Spec& s = kSpecD;
  free_pair(n);
  if (weights == nullptr) return -1;
  // One pass over the table serves both branches, since they share the stem and trunk records and
  // those weights are stored once.
  Cursor t = cursor(weights, s);
  const Shape last = s.trunk[2].project.out;
  const Shape in = s.input;
  const bool ok =
      !(SxNetInitInput(&n.input, in.c, in.h, in.w, in.c, in.h, in.w) || build_stem(t, n.stem, s.stem) ||
        build_trunk(t, n.blocks, s.trunk) || SxNetInitFlatten(&n.flatten, last.c, last.h, last.w, kPairFeatures) ||
        SxNetInitCopy(&n.copy, kPairFeatures, kPairFeatures) ||
        SxNetInitInput(&n.input2, in.c, in.h, in.w, in.c, in.h, in.w) ||
        SxNetInitFlatten(&n.flatten2, last.c, last.h, last.w, kPairFeatures) ||
        SxNetInitCopy(&n.copy2, kPairFeatures, kPairFeatures) ||
        SxNetInitMul(&n.mul, kPairFeatures, kPairFeatures, kPairFeatures) || build_mlp(t, n.mlp, s.mlp));
  if (!ok || t.p != t.end) {
    free_pair(n);
    return -1;
  }
  n.built = 1;
  return 0;
}

// One branch of net D: map through the shared stem and blocks, flattened and
// copied into copy (the next branch overwrites the shared buffers).
int run_branch(SxTrueFalseFingerNet& n, SxNetLayer& input, SxNetLayer& flatten, SxNetLayer& copy, const float* map) {
  const Spec& s = kSpecD;
  const Shape last = s.trunk[2].project.out;
  const Shape in = s.input;
  // The input, flatten and copy records are the branch's own, while stem and blocks are shared.
  return (SxNetInput(nullptr, &input, map, in.c, in.h, in.w, in.c, in.h, in.w) || run_stem(input.out, n.stem, s.stem) ||
          run_trunk(n.stem.act.out, n.blocks, s.trunk) ||
          SxNetFlatten(n.blocks[2].project.cat.out, &flatten, last.c, last.h, last.w, kPairFeatures) ||
          SxNetCopy(flatten.out, &copy, kPairFeatures))
             ? -1
             : 0;
}

int run_pair(SxTrueFalseFingerNet& n, const float* map1, const float* map2, int rows, int cols) {
  // Both maps are checked before either branch runs, so a missing second map costs no forward
  // pass.
  int refused = check_run(n.built, map1, rows, cols, kSpecD.input);
  if (refused == 0) refused = check_run(n.built, map2, rows, cols, kSpecD.input);
  if (refused != 0) return refused;
  // The product needs both copies, so it waits for the second branch: 800 values from each side
  // give 800 for the head.
  return (run_branch(n, n.input, n.flatten, n.copy, map1) || run_branch(n, n.input2, n.flatten2, n.copy2, map2) ||
          SxNetMul(nullptr, &n.mul, n.copy.out, n.copy2.out, kPairFeatures, kPairFeatures, kPairFeatures) ||
          run_mlp(n.mul.out, n.mlp, kSpecD.mlp))
             ? -1
             : 0;
}

}  // namespace

// Error records in the public entry's name.
#define SX_NET_REPORT(r)                      \
  do {                                        \
    if ((r) == SX_NET_ERR_NOT_BUILT)          \
      SX_LOGE_CHECK("net not built");         \
    else if ((r) == SX_NET_ERR_UNAVAILABLE)   \
      SX_LOGE_CHECK("weights not available"); \
    else if ((r) != 0)                        \
      SX_LOGE_CHECK("failed, ret = %d", (r)); \
  } while (0)

// expr is evaluated once, into r_, because the report tests its argument several times; a build
// passed to it directly would run again at each test.
#define SX_NET_RETURN(expr) \
  do {                      \
    const int r_ = (expr);  \
    SX_NET_REPORT(r_);      \
    return r_;              \
  } while (0)

// ---- net A ----

int SxNonFingerNetABuildWith(const float* weights) { SX_NET_RETURN(build_single(gNonFingerNetA, kSpecA, weights)); }

int SxNonFingerNetABuild() {
  // Freed before the table is looked at, because build_single, which also frees, is not reached
  // when there is no table.
  free_single(gNonFingerNetA);
  SX_NET_RETURN(gNonFingerNetAWeights == nullptr ? SX_NET_ERR_UNAVAILABLE
                                                 : build_single(gNonFingerNetA, kSpecA, gNonFingerNetAWeights));
}

int SxNonFingerNetAFree() { return free_single(gNonFingerNetA); }

int SxNonFingerNetARun(const float* map, int rows, int cols) {
  SX_NET_RETURN(run_single(gNonFingerNetA, kSpecA, map, rows, cols));
}

// ---- net B ----

const float* SxNonFingerNetBWeights(int set) {
  if (set == 0) return gNonFingerNetBWeights0;
  if (set == 1) return gNonFingerNetBWeights1;
  return nullptr;
}

int SxNonFingerNetBBuildWith(const float* weights) { SX_NET_RETURN(build_single(gNonFingerNetB, kSpecB, weights)); }

int SxNonFingerNetBBuild(int set) {
  // Freed before set is tested: an unknown set, say 2, leaves net B unbuilt instead of running on
  // its former weights.
  free_single(gNonFingerNetB);
  if (set != 0 && set != 1) {
    // The record is written here, so the plain return below avoids a second one from
    // SX_NET_RETURN.
    SX_LOGE_CHECK("no weight set %d", set);
    return -1;
  }
  const float* weights = SxNonFingerNetBWeights(set);
  SX_NET_RETURN(weights == nullptr ? SX_NET_ERR_UNAVAILABLE : build_single(gNonFingerNetB, kSpecB, weights));
}

int SxNonFingerNetBFree() { return free_single(gNonFingerNetB); }

int SxNonFingerNetBRun(const float* map, int rows, int cols) {
  SX_NET_RETURN(run_single(gNonFingerNetB, kSpecB, map, rows, cols));
}

// ---- net C ----

int SxFakeFingerNetBuildWith(const float* weights) { SX_NET_RETURN(build_single(gFakeFingerNet, kSpecC, weights)); }

int SxFakeFingerNetBuild() {
  // With no table the old network is gone as well, and a later run is refused.
  free_single(gFakeFingerNet);
  SX_NET_RETURN(gFakeFingerNetWeights == nullptr ? SX_NET_ERR_UNAVAILABLE
                                                 : build_single(gFakeFingerNet, kSpecC, gFakeFingerNetWeights));
}

int SxFakeFingerNetFree() { return free_single(gFakeFingerNet); }

int SxFakeFingerNetRun(const float* map, int rows, int cols) {
  SX_NET_RETURN(run_single(gFakeFingerNet, kSpecC, map, rows, cols));
}

// ---- net D ----

int SxTrueFalseFingerNetBuildWith(const float* weights) { SX_NET_RETURN(build_pair(gTrueFalseFingerNet, weights)); }

int SxTrueFalseFingerNetBuild() {
  // Drops the shared records and both feature copies, so a missing table cannot leave answers from
  // earlier weights.
  free_pair(gTrueFalseFingerNet);
  SX_NET_RETURN(gTrueFalseFingerNetWeights == nullptr ? SX_NET_ERR_UNAVAILABLE
                                                      : build_pair(gTrueFalseFingerNet, gTrueFalseFingerNetWeights));
}

int SxTrueFalseFingerNetFree() { return free_pair(gTrueFalseFingerNet); }

int SxTrueFalseFingerNetRun(const float* map1, const float* map2, int rows, int cols) {
  // One size is passed for both maps, and 160 x 40 is the one accepted.
  SX_NET_RETURN(run_pair(gTrueFalseFingerNet, map1, map2, rows, cols));
}
