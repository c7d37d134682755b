// Float32 layer kernels of the classifier networks.
//
// Each layer of a network is one record in the network's static model block:
// an initialiser fills it once when the network is built (sizes, weight
// pointers into the network's weight table, its own output buffer when it
// needs one) and a kernel runs the layer on every prediction. There is no
// graph: a network's forward function calls the kernels in order, handing
// each the output of the record before it.
//
// Tensors are plain float arrays: a map of C channels, H rows and W columns
// holds element (c, r, q) at (c*H + r)*W + q, with no padding; a vector of n
// values is n consecutive floats. Shapes are passed as three ints in the
// order channels, rows, columns.
//
// Output ownership: convolution, fully connected, global average pool, max
// pool, copy and concatenation records own their `out` (an SxSafeAlloc block
// of `bytes` bytes, zero-filled, released by the network's free). All other
// records are views: their kernel sets `out` on every run to a buffer owned
// elsewhere (the caller's input, or their input transformed in place).
// Concatenation is zero-copy: its initialiser moves both producers' outputs
// into the joined buffer.
//
// Results: 0 on success, -1 on failure. Nothing here logs (the allocator
// records its own failures).
#pragma once
#include <cstdint>

// ===================== records =====================

// Input, activation, concatenation, pooling, squeeze, unsqueeze, flatten,
// product and copy layers.
struct SxNetLayer {
  int32_t inHw;   // input rows x columns
  int32_t outHw;  // output rows x columns
  int32_t count;  // output floats
  int32_t bytes;  // 4 x count
  float* out;     // the layer's output (owned or a view, see above)
};

// Convolution; weights W[oc][ic][kh][kw] (ic < inC / groups).
struct SxNetConvLayer {
  const float* W;     // into the weight table
  const float* bias;  // outC values, or nullptr
  int32_t inHw;
  int32_t outHw;
  int32_t count;
  int32_t bytes;
  float* out;  // owned
};

// Fully connected; W row-major, one row of n inputs per output. Its
// initialiser leaves inHw and outHw unset.
struct SxNetFcLayer {
  const float* W;
  const float* bias;  // m values, or nullptr
  int32_t inHw;
  int32_t outHw;
  int32_t count;
  int32_t bytes;
  float* out;  // owned
};

// Batch normalisation in eval form, y = beta + scale * (x - mean), one
// parameter per channel (maps) or per value (vectors).
struct SxNetBnLayer {
  const float* scale;
  const float* mean;
  const float* beta;
  int32_t inHw;
  int32_t outHw;
  int32_t count;
  int32_t bytes;
  float* out;  // view: the input, changed in place
};

// Channel scale of the squeeze-excitation block.
struct SxNetScaleLayer {
  int32_t reserved;  // set and read by nothing
  int32_t inHw;
  int32_t outHw;
  int32_t count;
  int32_t bytes;
  float* out;  // view: the scaled map
};

// ===================== initialisers =====================
// The record is the first argument. Those that allocate return -1 when the
// allocation fails or the output size does not fit one block (the record's
// out is then left nullptr); the others always return 0. A record given to
// an allocating initialiser must not own a buffer yet (it would be lost).

// count = outC (the network's input layer is a view of the caller's map).
int SxNetInitInput(SxNetLayer* l, int inC, int inH, int inW, int outC, int outH, int outW);
// Allocates out (outC*outH*outW floats). W and bias point into the table.
int SxNetInitConv2d(SxNetConvLayer* l, const float* W, const float* bias, int inC, int inH, int inW, int outC, int outH,
                    int outW);
int SxNetInitBatchNorm2d(SxNetBnLayer* l, const float* scale, const float* mean, const float* beta, int inC, int inH,
                         int inW, int outC, int outH, int outW);
int SxNetInitLeakyRelu2d(SxNetLayer* l, int inC, int inH, int inW, int outC, int outH, int outW);
// Allocates the joined map (joined C*H*W floats), frees the producers' own
// buffers (*outA, *outB, SxSafeAlloc blocks or nullptr) and points them at
// the joined buffer and at A's C*H*W floats past it, so the producers write
// straight into the join. On failure the producers keep their buffers.
int SxNetInitConcat(SxNetLayer* l, float** outA, float** outB, int aC, int aH, int aW, int bC, int bH, int bW, int C,
                    int H, int W);
// Allocates out (outC*outH*outW floats); one body for both.
int SxNetInitGlobalAvgPool(SxNetLayer* l, int inC, int inH, int inW, int outC, int outH, int outW);
int SxNetInitMaxPool2d(SxNetLayer* l, int inC, int inH, int inW, int outC, int outH, int outW);
// count = n.
int SxNetInitSqueeze(SxNetLayer* l, int inC, int inH, int inW, int n);
int SxNetInitFlatten(SxNetLayer* l, int inC, int inH, int inW, int n);
// count = outC*outH*outW.
int SxNetInitUnsqueeze(SxNetLayer* l, int n, int outC, int outH, int outW);
// Allocates out (m floats).
int SxNetInitFullyConnected(SxNetFcLayer* l, const float* W, const float* bias, int n, int m);
int SxNetInitLeakyRelu1d(SxNetLayer* l, int n, int m);
int SxNetInitBatchNorm1d(SxNetBnLayer* l, const float* scale, const float* mean, const float* beta, int n, int m);
// inHw from the in shape, outHw from the out shape, count = outC*outH*outW.
int SxNetInitChannelScale(SxNetScaleLayer* l, int sC, int sH, int sW, int inC, int inH, int inW, int outC, int outH,
                          int outW);
int SxNetInitMul(SxNetLayer* l, int sizeA, int sizeB, int n);
// Allocates out (m floats).
int SxNetInitCopy(SxNetLayer* l, int n, int m);

// ===================== kernels =====================
// Input first, record second. The network passes the shapes its
// initialisers were given; kernels that write through `out` or read with
// strides refuse (-1, nothing written) shapes that would leave the record's
// buffer or the input described by the shape.

// out = buffer (nothing writes through the input view).
int SxNetInput(const float* unused, SxNetLayer* l, const float* buffer, int inC, int inH, int inW, int outC, int outH,
               int outW);

// Convolution with zero padding: output channel oc reads the inC / groups
// input channels of group oc mod groups; for each of them in order every
// output value adds the window sum (kernel rows outer, columns inner, from
// 0.0 in single precision); bias[oc] is added last when bias is set. A
// padded copy of the input (inC x (inH + 2 padH) x (inW + 2 padW)) is
// allocated for the call when a padding is positive. -1 for a null input,
// weights or out, groups not dividing inC, a stride below 1, a negative
// padding, a window that would leave the padded input, an output beyond the
// record's count, or a failed allocation (freed before returning).
int SxNetConv2d(const float* in, SxNetConvLayer* l, int inC, int inH, int inW, int outC, int outH, int outW, int kH,
                int kW, int groups, int strideH, int strideW, int padH, int padW);

// y = (x - mean) * scale + beta per channel of the out shape, in place;
// out = x.
int SxNetBatchNorm2d(float* x, SxNetBnLayer* l, int inC, int inH, int inW, int outC, int outH, int outW);
// Values below 0 times 0.01, over the record's count, in place; out = x; -1
// for a null input.
int SxNetLeakyRelu2d(float* x, SxNetLayer* l, int inC, int inH, int inW, int outC, int outH, int outW);
int SxNetLeakyRelu1d(float* x, SxNetLayer* l, int n, int m);
// Nothing to do: the producers wrote into the joined buffer.
int SxNetConcat(const float* unused, SxNetLayer* l, int aC, int aH, int aW, int bC, int bH, int bW, int C, int H,
                int W);
// out[c] = (sum of channel c's H*W values from 0.0) / (float)(H*W).
int SxNetGlobalAvgPool(const float* in, SxNetLayer* l, int inC, int inH, int inW, int outC, int outH, int outW);
// out = input.
int SxNetSqueeze(float* in, SxNetLayer* l, int inC, int inH, int inW, int n);
int SxNetUnsqueeze(float* in, SxNetLayer* l, int n, int outC, int outH, int outW);
int SxNetFlatten(float* in, SxNetLayer* l, int inC, int inH, int inW, int n);
// out[i] = sum over j < n of W[i*n + j] * x[j] from 0.0, plus bias[i].
int SxNetFullyConnected(const float* x, SxNetFcLayer* l, int n, int m);
// Per value over m values, in place; out = x.
int SxNetBatchNorm1d(float* x, SxNetBnLayer* l, int n, int m);
// map[c][i] *= s[c] over the out shape, in place; out = map.
int SxNetChannelScale(const float* s, SxNetScaleLayer* l, float* map, int sC, int sH, int sW, int inC, int inH, int inW,
                      int outC, int outH, int outW);
// a[i] *= b[i] for i < n; out = a.
int SxNetMul(const float* unused, SxNetLayer* l, float* a, const float* b, int sizeA, int sizeB, int n);
// Copies n floats of in into out.
int SxNetCopy(const float* in, SxNetLayer* l, int n);
// Max pool with a k x k window and stride s on both axes. An odd size
// becomes one larger with ceil set (the extra row or column reads 0.0 from
// a zero-filled copy allocated for the call) and one smaller without it.
// Each output starts from -1e7 and takes every strictly greater value of its
// window, row by row; with k below 1 every output is -1e7. -1 for a null
// input or out, a stride below 1, a window leaving the effective map, an
// output beyond the record's count or a failed copy allocation.
int SxNetMaxPool2d(const float* in, SxNetLayer* l, int inC, int inH, int inW, int outC, int outH, int outW, int ceil,
                   int k, int s);

// ===================== toolkit operations (no network uses them) =====================

// Copies n planes of h x w words into n planes of dstRows x dstCols: plane
// k's (r, q) goes to ((k*dstRows + rowOff + r)*dstCols + colOff + q). 0; -1
// for null buffers or a window that does not fit the destination plane.
int SxNetBlockCopy(const float* src, float* dst, int rowOff, int colOff, int h, int w, int dstRows, int dstCols, int n);
// One plane, no padding or bias: out[r*outW + q] = sum over kh < kH, kw < kW
// of in[(r*strideH + kh)*inStride + q*strideW + kw] * kernel[kh*kW + kw]
// (kernel rows outer, from 0.0). -1 for a null input, kernel or output or a
// stride below 1, else 0.
int SxNetCorrelate2d(const float* in, const float* kernel, int inStride, int outH, int outW, int kH, int kW,
                     int strideH, int strideW, float* out);
// The max pool of one plane without padding (start -1e7, strict
// replacement); the caller keeps the windows inside the input. -1 for null
// buffers or a stride below 1, else 0.
int SxNetMaxPool2dOld(const float* in, float* out, int inStride, int outH, int outW, int k, int s);
// x = (x - mean) * scale + beta for count values in place; 0 (-1 for null
// values with a positive count).
int SxNetAffine(float* x, const void* unused, int64_t count, float scale, float mean, float beta);
