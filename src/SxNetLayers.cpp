// Float32 layer kernels of the classifier networks.
#include "SxNetLayers.h"

#include <cstring>

#include "SxImgProc.h"

namespace {

constexpr float kLeakySlope = 0.01f;
constexpr float kPoolStart = -10000000.0f;

// Elements of a c x h x w map in 64 bits; negative for a negative size.
int64_t volume(int c, int h, int w) {
  // The -1 is refused by set_count, so initialisers that size a map need no sign check of their
  // own.
  if (c < 0 || h < 0 || w < 0) return -1;
  // Casting c first makes both products 64-bit: 1 x 50000 x 50000 gives 2500000000, which an int
  // product could not hold.
  return static_cast<int64_t>(c) * h * w;
}

// Sets count and bytes; false when count floats do not fit one block.
bool set_count(int64_t count, int32_t* countField, int32_t* bytesField) {
  // The limit is 536870911 floats, or 2147483644 bytes, the largest whole number of floats whose
  // byte size still fits int32_t. On refusal neither field is written.
  if (count < 0 || count > INT32_MAX / 4) return false;
  *countField = static_cast<int32_t>(count);
  *bytesField = static_cast<int32_t>(count * 4);
  return true;
}

// A zero-filled output of the record's bytes; false when it cannot be had.
bool alloc_out(int32_t bytes, float** out) {
  *out = static_cast<float*>(SxSafeAlloc(bytes));
  // A null result is stored as well, so after a failed allocation the record's out is null, which
  // the kernels that write through out test for before running.
  return *out != nullptr;
}

// Does an output of outLen positions with window k and stride s stay inside
// a line of len elements?
bool window_fits(int outLen, int k, int s, int len) {
  if (outLen < 1 || k < 1) return true;
  // The last window starts at (outLen - 1) * s and covers k elements; with s at least 1 all
  // earlier ones end sooner. Three positions with k = 3 and s = 2 need 2 * 2 + 3 = 7 elements, so
  // len 7 passes and len 6 does not.
  return static_cast<int64_t>(outLen - 1) * s + k <= len;
}

// One plane of window sums: every out[r*outW + q] gets (accumulate) or is
// set to the sum over kh (outer), kw (inner) from 0.0.
void correlate_plane(const float* in, int64_t inStride, int outH, int outW, const float* k, int kH, int kW, int sH,
                     int sW, float* out, bool accumulate) {
  // Nothing here checks bounds: the caller must make sure that every window lies inside the plane
  // and that out holds outH * outW floats.
  for (int r = 0; r < outH; ++r) {
    float* o = out + static_cast<int64_t>(r) * outW;
    // Input rows lie inStride floats apart, whatever the window width. With inStride 8 and both
    // strides 2, output (1, 2) starts reading at 1 * 2 * 8 + 2 * 2 = 20.
    const float* top = in + static_cast<int64_t>(r) * sH * inStride;
    for (int q = 0; q < outW; ++q) {
      // The window is summed on its own and reaches o[q] as one addition. Adding each product
      // straight to o[q] would round differently and change the results slightly.
      float sum = 0.0f;
      const float* at = top + static_cast<int64_t>(q) * sW;
      for (int kh = 0; kh < kH; ++kh) {
        const float* row = at + kh * inStride;
        const float* w = k + static_cast<int64_t>(kh) * kW;
        for (int kw = 0; kw < kW; ++kw) sum += row[kw] * w[kw];
      }
      o[q] = accumulate ? o[q] + sum : sum;
    }
  }
}

// Max over k x k windows of one plane (rows inStride apart) into an outH x
// outW plane.
void pool_plane(const float* in, int64_t inStride, float* out, int outH, int outW, int k, int s) {
  for (int r = 0; r < outH; ++r) {
    for (int q = 0; q < outW; ++q) {
      // The comparison below is strict and false for NaN, so a NaN in the window never becomes the
      // maximum.
      float best = kPoolStart;
      const float* at = in + static_cast<int64_t>(r) * s * inStride + static_cast<int64_t>(q) * s;
      for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j)
          if (at[i * inStride + j] > best) best = at[i * inStride + j];
      out[static_cast<int64_t>(r) * outW + q] = best;
    }
  }
}

// x = (x - mean) * scale + beta over n values.
void affine(float* x, int64_t n, float scale, float mean, float beta) {
  for (int64_t i = 0; i < n; ++i) x[i] = (x[i] - mean) * scale + beta;
}

void leaky(float* x, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (x[i] < 0.0f) x[i] = x[i] * kLeakySlope;
}

// Leaves l->out alone: for a view the kernel sets it on each run.
int init_view(SxNetLayer* l, int64_t count) { return set_count(count, &l->count, &l->bytes) ? 0 : -1; }

int init_hw(SxNetLayer* l, int inH, int inW, int outC, int outH, int outW) {
  // The plane sizes are stored before the size check, so they are set even when the call returns
  // -1. SxNetMaxPool2d later uses outHw as the distance between output planes.
  l->inHw = inH * inW;
  l->outHw = outH * outW;
  return init_view(l, volume(outC, outH, outW));
}

int init_owned(SxNetLayer* l, int inH, int inW, int outC, int outH, int outW) {
  // Sizes must come first, because the allocation below takes its length from l->bytes.
  if (init_hw(l, inH, inW, outC, outH, outW) != 0) return -1;
  return alloc_out(l->bytes, &l->out) ? 0 : -1;
}

}  // namespace

// ===================== initialisers =====================

int SxNetInitInput(SxNetLayer* l, int /*inC*/, int /*inH*/, int /*inW*/, int outC, int /*outH*/, int /*outW*/) {
  // Only the channel count is recorded, so a 3 x 224 x 224 input has count 3, not its number of
  // floats. SxNetInput does not read it.
  return init_view(l, outC);
}

int SxNetInitConv2d(SxNetConvLayer* l, const float* W, const float* bias, int /*inC*/, int inH, int inW, int outC,
                    int outH, int outW) {
  // Weights and bias are kept as pointers, not copied, so the table must outlive the record.
  l->W = W;
  l->bias = bias;
  l->inHw = inH * inW;
  l->outHw = outH * outW;
  if (!set_count(volume(outC, outH, outW), &l->count, &l->bytes)) return -1;
  return alloc_out(l->bytes, &l->out) ? 0 : -1;
}

int SxNetInitBatchNorm2d(SxNetBnLayer* l, const float* scale, const float* mean, const float* beta, int /*inC*/,
                         int inH, int inW, int outC, int outH, int outW) {
  l->scale = scale;
  l->mean = mean;
  l->beta = beta;
  l->inHw = inH * inW;
  l->outHw = outH * outW;
  return set_count(volume(outC, outH, outW), &l->count, &l->bytes) ? 0 : -1;
}

int SxNetInitLeakyRelu2d(SxNetLayer* l, int /*inC*/, int inH, int inW, int outC, int outH, int outW) {
  return init_hw(l, inH, inW, outC, outH, outW);
}

int SxNetInitConcat(SxNetLayer* l, float** outA, float** outB, int aC, int aH, int aW, int /*bC*/, int /*bH*/,
                    int /*bW*/, int C, int H, int W) {
  // Also the offset of B's part: A's floats come first in the join and B's follow directly.
  const int64_t aCount = volume(aC, aH, aW);
  if (outA == nullptr || outB == nullptr || aCount < 0) return -1;
  // Keeping aCount within count keeps joined + aCount inside the block or just at its end. B's
  // shape is not read, so C x H x W must have room for both producers.
  if (!set_count(volume(C, H, W), &l->count, &l->bytes) || aCount > l->count) return -1;
  float* joined = nullptr;
  // Allocating before anything is freed lets a failure return with both producers still holding
  // their buffers.
  if (!alloc_out(l->bytes, &joined)) return -1;
  // The old contents are dropped, not copied, so this belongs to building the network, before any
  // producer has run. Afterwards the block has one owner, this record: *outA and *outB only point
  // into it and must not be freed through the producers. If A is 16 x 10 x 10, B's output starts
  // at float 1600.
  SxSafeFree(*outA);
  SxSafeFree(*outB);
  l->out = joined;
  *outA = joined;
  *outB = joined + aCount;
  return 0;
}

int SxNetInitGlobalAvgPool(SxNetLayer* l, int /*inC*/, int inH, int inW, int outC, int outH, int outW) {
  return init_owned(l, inH, inW, outC, outH, outW);
}

int SxNetInitMaxPool2d(SxNetLayer* l, int inC, int inH, int inW, int outC, int outH, int outW) {
  return SxNetInitGlobalAvgPool(l, inC, inH, inW, outC, outH, outW);
}

int SxNetInitSqueeze(SxNetLayer* l, int /*inC*/, int /*inH*/, int /*inW*/, int n) { return init_view(l, n); }

int SxNetInitFlatten(SxNetLayer* l, int inC, int inH, int inW, int n) { return SxNetInitSqueeze(l, inC, inH, inW, n); }

int SxNetInitUnsqueeze(SxNetLayer* l, int /*n*/, int outC, int outH, int outW) {
  return init_view(l, volume(outC, outH, outW));
}

int SxNetInitFullyConnected(SxNetFcLayer* l, const float* W, const float* bias, int /*n*/, int m) {
  l->W = W;
  l->bias = bias;
  if (!set_count(m, &l->count, &l->bytes)) return -1;
  return alloc_out(l->bytes, &l->out) ? 0 : -1;
}

int SxNetInitLeakyRelu1d(SxNetLayer* l, int /*n*/, int m) { return init_view(l, m); }

int SxNetInitBatchNorm1d(SxNetBnLayer* l, const float* scale, const float* mean, const float* beta, int /*n*/, int m) {
  l->scale = scale;
  l->mean = mean;
  l->beta = beta;
  return set_count(m, &l->count, &l->bytes) ? 0 : -1;
}

int SxNetInitChannelScale(SxNetScaleLayer* l, int /*sC*/, int /*sH*/, int /*sW*/, int /*inC*/, int inH, int inW,
                          int outC, int outH, int outW) {
  l->inHw = inH * inW;
  l->outHw = outH * outW;
  return set_count(volume(outC, outH, outW), &l->count, &l->bytes) ? 0 : -1;
}

int SxNetInitMul(SxNetLayer* l, int /*sizeA*/, int /*sizeB*/, int n) { return init_view(l, n); }

int SxNetInitCopy(SxNetLayer* l, int /*n*/, int m) {
  if (init_view(l, m) != 0) return -1;
  return alloc_out(l->bytes, &l->out) ? 0 : -1;
}

// ===================== kernels =====================

int SxNetInput(const float* /*unused*/, SxNetLayer* l, const float* buffer, int /*inC*/, int /*inH*/, int /*inW*/,
               int /*outC*/, int /*outH*/, int /*outW*/) {
  // The stem only reads its input; the view never writes the caller's map.
  l->out = const_cast<float*>(buffer);
  return 0;
}

int SxNetConv2d(const float* in, SxNetConvLayer* l, int inC, int inH, int inW, int outC, int outH, int outW, int kH,
                int kW, int groups, int strideH, int strideW, int padH, int padW) {
  // A null out here means that the initialiser did not get its buffer.
  if (in == nullptr || l->out == nullptr) return -1;
  if (inC < 1 || inH < 1 || inW < 1 || outC < 1 || outH < 1 || outW < 1) return -1;
  if (groups < 1 || inC % groups != 0 || strideH < 1 || strideW < 1 || padH < 0 || padW < 0) return -1;
  const int64_t paddedH = static_cast<int64_t>(inH) + 2 * static_cast<int64_t>(padH);
  const int64_t paddedW = static_cast<int64_t>(inW) + 2 * static_cast<int64_t>(padW);
  // window_fits takes the line length as an int, so the padded sizes must fit one before the casts
  // below.
  if (paddedH > INT32_MAX || paddedW > INT32_MAX) return -1;
  if (!window_fits(outH, kH, strideH, static_cast<int>(paddedH)) ||
      !window_fits(outW, kW, strideW, static_cast<int>(paddedW)))
    return -1;
  const int64_t plane = static_cast<int64_t>(outH) * outW;
  // Checked before the first write, so a shape larger than the one the record was built for leaves
  // the buffer untouched.
  if (volume(outC, outH, outW) > l->count) return -1;
  const int cpg = inC / groups;
  // A kernel without rows or columns reads no weights, so W may then be null and each output value
  // is just the bias, or 0.0 without one.
  const bool taps = kH >= 1 && kW >= 1;
  if (taps && l->W == nullptr) return -1;

  const float* src = in;
  float* padded = nullptr;
  if (padH > 0 || padW > 0) {
    const int64_t n = static_cast<int64_t>(inC) * paddedH * paddedW;
    // Same limit as in set_count, so that n * 4 fits the int passed to the allocator.
    if (n > INT32_MAX / 4) return -1;
    padded = static_cast<float*>(SxSafeAlloc(static_cast<int>(n * 4)));
    if (padded == nullptr) return -1;
    // Only the real rows are copied; the border keeps the 0.0 of the fresh block. With padH = padW
    // = 1 and inW = 4, a padded row is 6 wide and the first input value lands at (0 + 1 + 0) * 6 +
    // 1 = 7.
    for (int c = 0; c < inC; ++c)
      for (int r = 0; r < inH; ++r)
        std::memcpy(padded + (c * paddedH + padH + r) * paddedW + padW, in + (static_cast<int64_t>(c) * inH + r) * inW,
                    static_cast<size_t>(inW) * sizeof(float));
    src = padded;
  }
  // Without padding these equal the input's own sizes, so the loop below serves both the copy and
  // the original.
  const int64_t srcPlane = paddedH * paddedW;
  // Weights of one output channel: 32 input channels in one group with a 3 x 3 kernel give 32 * 9
  // = 288.
  const int64_t wPerOut = static_cast<int64_t>(cpg) * (taps ? kH * kW : 0);
  for (int oc = 0; oc < outC; ++oc) {
    float* o = l->out + oc * plane;
    // correlate_plane adds to what is there, and the buffer still holds the previous prediction,
    // so each plane must be cleared first.
    std::memset(o, 0, static_cast<size_t>(plane) * sizeof(float));
    if (taps) {
      // Groups are taken in turn: with groups = 2 and outC = 4, outputs 0 and 2 read group 0, and
      // outputs 1 and 3 read group 1. The weights must be stored in that output order.
      const int g = oc % groups;
      for (int j = 0; j < cpg; ++j) {
        const float* w = l->W + oc * wPerOut + static_cast<int64_t>(j) * kH * kW;
        correlate_plane(src + (static_cast<int64_t>(g) * cpg + j) * srcPlane, paddedW, outH, outW, w, kH, kW, strideH,
                        strideW, o, true);
      }
    }
    if (l->bias != nullptr)
      for (int64_t i = 0; i < plane; ++i) o[i] += l->bias[oc];
  }
  SxSafeFree(padded);
  return 0;
}

int SxNetBatchNorm2d(float* x, SxNetBnLayer* l, int /*inC*/, int /*inH*/, int /*inW*/, int outC, int outH, int outW) {
  const int64_t plane = static_cast<int64_t>(outH) * outW;
  // Works from the shape passed in, not from l->count, and overwrites the previous layer's output.
  // A branch that needs the values from before this step must have its own copy, as SxNetCopy
  // makes.
  for (int c = 0; c < outC; ++c) affine(x + c * plane, plane, l->scale[c], l->mean[c], l->beta[c]);
  l->out = x;
  return 0;
}

int SxNetLeakyRelu2d(float* x, SxNetLayer* l, int /*inC*/, int /*inH*/, int /*inW*/, int /*outC*/, int /*outH*/,
                     int /*outW*/) {
  // The two zeros are never read: the 1d kernel takes its length from l->count, which for a map
  // covers all channels.
  return SxNetLeakyRelu1d(x, l, 0, 0);
}

int SxNetLeakyRelu1d(float* x, SxNetLayer* l, int /*n*/, int /*m*/) {
  if (x == nullptr) return -1;
  leaky(x, l->count);
  l->out = x;
  return 0;
}

int SxNetConcat(const float* /*unused*/, SxNetLayer* /*l*/, int /*aC*/, int /*aH*/, int /*aW*/, int /*bC*/, int /*bH*/,
                int /*bW*/, int /*C*/, int /*H*/, int /*W*/) {
  // The join is complete once both producers have run, because SxNetInitConcat pointed their
  // outputs into l->out. That pointer stays the same from run to run.
  return 0;
}

int SxNetGlobalAvgPool(const float* in, SxNetLayer* l, int /*inC*/, int inH, int inW, int outC, int /*outH*/,
                       int /*outW*/) {
  // One float is written per channel, so count must be at least outC.
  if (in == nullptr || l->out == nullptr || outC > l->count) return -1;
  const int64_t plane = static_cast<int64_t>(inH) * inW;
  for (int c = 0; c < outC; ++c) {
    float sum = 0.0f;
    for (int64_t i = 0; i < plane; ++i) sum += in[c * plane + i];
    l->out[c] = sum / static_cast<float>(plane);
  }
  return 0;
}

int SxNetSqueeze(float* in, SxNetLayer* l, int /*inC*/, int /*inH*/, int /*inW*/, int /*n*/) {
  // The view shares memory with its input, so a later in-place layer changes the producer's output
  // too.
  l->out = in;
  return 0;
}

int SxNetUnsqueeze(float* in, SxNetLayer* l, int /*n*/, int /*outC*/, int /*outH*/, int /*outW*/) {
  l->out = in;
  return 0;
}

int SxNetFlatten(float* in, SxNetLayer* l, int /*inC*/, int /*inH*/, int /*inW*/, int /*n*/) {
  l->out = in;
  return 0;
}

int SxNetFullyConnected(const float* x, SxNetFcLayer* l, int n, int m) {
  if (x == nullptr || l->out == nullptr || m > l->count || (n > 0 && l->W == nullptr)) return -1;
  for (int i = 0; i < m; ++i) {
    float sum = 0.0f;
    // A row is n weights long: with n = 128, output 2 starts at weight 256. With n at 0 or below
    // the offset stays 0, the inner loop does not run, and the output is the bias alone or 0.0.
    const float* w = l->W + static_cast<int64_t>(i) * (n > 0 ? n : 0);
    for (int j = 0; j < n; ++j) sum += w[j] * x[j];
    l->out[i] = l->bias != nullptr ? sum + l->bias[i] : sum;
  }
  return 0;
}

int SxNetBatchNorm1d(float* x, SxNetBnLayer* l, int /*n*/, int m) {
  for (int i = 0; i < m; ++i) x[i] = (x[i] - l->mean[i]) * l->scale[i] + l->beta[i];
  l->out = x;
  return 0;
}

int SxNetChannelScale(const float* s, SxNetScaleLayer* l, float* map, int /*sC*/, int /*sH*/, int /*sW*/, int /*inC*/,
                      int /*inH*/, int /*inW*/, int outC, int outH, int outW) {
  const int64_t plane = static_cast<int64_t>(outH) * outW;
  for (int c = 0; c < outC; ++c) {
    float* p = map + c * plane;
    // s[c] is read again for each value, so s must not lie inside map, or a factor could change
    // while its channel is being scaled.
    for (int64_t i = 0; i < plane; ++i) p[i] = p[i] * s[c];
  }
  l->out = map;
  return 0;
}

int SxNetMul(const float* /*unused*/, SxNetLayer* l, float* a, const float* b, int /*sizeA*/, int /*sizeB*/, int n) {
  // The product replaces a, while b is only read.
  for (int i = 0; i < n; ++i) a[i] = a[i] * b[i];
  l->out = a;
  return 0;
}

int SxNetCopy(const float* in, SxNetLayer* l, int n) {
  if (in == nullptr || l->out == nullptr || n < 0 || n > l->count) return -1;
  // Gives the values a buffer of their own, so in-place layers working on one side leave the other
  // unchanged. The two must not overlap.
  std::memcpy(l->out, in, static_cast<size_t>(n) * sizeof(float));
  return 0;
}

int SxNetMaxPool2d(const float* in, SxNetLayer* l, int inC, int inH, int inW, int outC, int outH, int outW, int ceil,
                   int k, int s) {
  if (in == nullptr || l->out == nullptr) return -1;
  // Output channel c pools input channel c, so there cannot be more outputs than inputs.
  if (inC < 1 || inH < 1 || inW < 1 || outC < 1 || outH < 1 || outW < 1 || outC > inC || s < 1) return -1;
  // Output planes lie outHw floats apart inside the record's buffer.
  const int64_t plane = static_cast<int64_t>(outH) * outW;
  // The last plane starts at (outC - 1) * outHw and must end within count.
  if (plane > l->outHw || static_cast<int64_t>(outC - 1) * l->outHw + plane > l->count) return -1;
  // Odd sizes grow by one in ceil mode and shrink by one in floor mode.
  const auto effective = [ceil](int n) { return n % 2 == 0 ? n : (ceil != 0 ? n + 1 : n - 1); };
  // An inH of 7 becomes 8 in ceil mode and 6 in floor mode, so k = 2 and s = 2 allow 4 or 3 output
  // rows. A size of 1 becomes 0 in floor mode, and a window of k >= 1 is then refused.
  const int H = effective(inH);
  const int W = effective(inW);
  if (!window_fits(outH, k, s, H) || !window_fits(outW, k, s, W)) return -1;

  const float* src = in;
  // The strides keep the real input sizes even when floor mode made H or W smaller: the dropped
  // row or column is still in memory and has to be stepped over.
  int64_t srcStride = inW;
  int64_t srcPlane = static_cast<int64_t>(inH) * inW;
  float* grown = nullptr;
  // True only for an odd size in ceil mode; otherwise the input is pooled directly, without a
  // copy.
  if (H > inH || W > inW) {
    const int64_t n = volume(inC, H, W);
    if (n > INT32_MAX / 4) return -1;
    grown = static_cast<float*>(SxSafeAlloc(static_cast<int>(n * 4)));
    if (grown == nullptr) return -1;
    // The extra row and column stay 0.0: a ceil-mode edge window takes the
    // maximum with zeros.
    for (int c = 0; c < inC; ++c)
      for (int r = 0; r < inH; ++r)
        std::memcpy(grown + (static_cast<int64_t>(c) * H + r) * W, in + (static_cast<int64_t>(c) * inH + r) * inW,
                    static_cast<size_t>(inW) * sizeof(float));
    src = grown;
    srcStride = W;
    srcPlane = static_cast<int64_t>(H) * W;
  }
  // The source advances by srcPlane, which differs between the input and the grown copy, and the
  // output by the record's outHw.
  for (int c = 0; c < outC; ++c)
    pool_plane(src + c * srcPlane, srcStride, l->out + static_cast<int64_t>(c) * l->outHw, outH, outW, k, s);
  SxSafeFree(grown);
  return 0;
}

// ===================== toolkit operations =====================

int SxNetBlockCopy(const float* src, float* dst, int rowOff, int colOff, int h, int w, int dstRows, int dstCols,
                   int n) {
  if (src == nullptr || dst == nullptr || h < 0 || w < 0 || n < 0 || rowOff < 0 || colOff < 0) return -1;
  // The sums are 64-bit so that a large offset cannot wrap around and pass the test.
  if (static_cast<int64_t>(rowOff) + h > dstRows || static_cast<int64_t>(colOff) + w > dstCols) return -1;
  // Source planes are packed h x w, while the destination advances by whole dstRows x dstCols
  // planes; values outside the window are left as they were.
  for (int k = 0; k < n; ++k)
    for (int r = 0; r < h; ++r)
      std::memcpy(dst + (static_cast<int64_t>(k) * dstRows + rowOff + r) * dstCols + colOff,
                  src + (static_cast<int64_t>(k) * h + r) * w, static_cast<size_t>(w) * sizeof(float));
  return 0;
}

int SxNetCorrelate2d(const float* in, const float* kernel, int inStride, int outH, int outW, int kH, int kW,
                     int strideH, int strideW, float* out) {
  if (in == nullptr || kernel == nullptr || out == nullptr || strideH < 1 || strideW < 1) return -1;
  // With accumulate false each output is overwritten, so out need not be cleared. Whether the
  // windows stay inside the input is up to the caller.
  correlate_plane(in, inStride, outH, outW, kernel, kH, kW, strideH, strideW, out, false);
  return 0;
}

int SxNetMaxPool2dOld(const float* in, float* out, int inStride, int outH, int outW, int k, int s) {
  if (in == nullptr || out == nullptr || s < 1) return -1;
  pool_plane(in, inStride, out, outH, outW, k, s);
  return 0;
}

int SxNetAffine(float* x, const void* /*unused*/, int64_t count, float scale, float mean, float beta) {
  // A null x is accepted when count is 0 or less, because the loop then touches nothing.
  if (x == nullptr && count > 0) return -1;
  affine(x, count, scale, mean, beta);
  return 0;
}
