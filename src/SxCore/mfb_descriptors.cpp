// The Mfb descriptors: intensity comparisons of fixed point pairs of a
// three-ring sampling pattern, rotated by the feature's orientation.
#define SX_LOG_FILE "../src/SxCore"
#include <array>
#include <cmath>
#include <cstring>

#include "SxCore.h"
#include "SxCore/grad_cache.h"
#include "SxLog.h"

namespace {

#if defined(__arm__)
// v rounded half away from zero; false when it lies beyond any image. The
// truncation and the fraction are exact for every such v (at 2^23 and above
// a float is a whole number), so this is std::round without the call.
bool round_position(float v, int* out) {
  if (!(std::fabs(v) < 2.0e9f)) return false;
  int i = static_cast<int>(v);
  const float frac = v - static_cast<float>(i);
  if (frac >= 0.5f) ++i;
  else if (frac <= -0.5f) --i;
  *out = i;
  return true;
}

// The 45 samples of the pattern around (r, c) of P rotated by theta; -1 for
// a point outside P.
void sample_pattern(const ST_Image* P, int r, int c, float theta, std::array<float, SX_MFB_POINTS>* s) {
  const auto [cosT, sinT] = sx_rotation_of(theta);
  const float fr = static_cast<float>(r), fc = static_cast<float>(c);
  for (int k = 0; k < SX_MFB_POINTS; ++k) {
    const float x = gMfbPattern[k][0], y = gMfbPattern[k][1];
    int col = 0, row = 0;
    const bool placed = round_position(fc + x * cosT + y * sinT, &col) && round_position(fr + y * cosT - x * sinT, &row);
    const bool inside = placed && col >= 0 && col < P->width && row >= 0 && row < P->height;
    (*s)[k] = inside ? sx_fpx(P, row, col) : -1.0f;
  }
}
#else
// v rounded half away from zero, and whether it lies within any image at
// all (else 0 is converted in its place). The truncation and the fraction
// are exact for every such v (at 2^23 and above a float is a whole number),
// so this is std::round without the call or a branch.
struct rounded {
  int value;
  bool placed;
};
inline rounded round_position(float v) {
  const bool placed = std::fabs(v) < 2.0e9f;
  const float u = placed ? v : 0.0f;
  const int i = static_cast<int>(u);
  const float frac = u - static_cast<float>(i);
  return {i + static_cast<int>(frac >= 0.5f) - static_cast<int>(frac <= -0.5f), placed};
}

// The 45 samples of the pattern around (r, c) of P rotated by theta; -1 for
// a point outside P. The places first, in a loop without branches (the
// roundings and the edges are near random), then the reads. (32-bit Arm
// takes the branches: there the selects cost more than they save.)
void sample_pattern(const ST_Image* P, int r, int c, float theta, std::array<float, SX_MFB_POINTS>* s) {
  const auto [cosT, sinT] = sx_rotation_of(theta);
  const float fr = static_cast<float>(r), fc = static_cast<float>(c);
  std::array<int, SX_MFB_POINTS> at;
  for (int k = 0; k < SX_MFB_POINTS; ++k) {
    const float x = gMfbPattern[k][0], y = gMfbPattern[k][1];
    const rounded col = round_position(fc + x * cosT + y * sinT);
    const rounded row = round_position(fr + y * cosT - x * sinT);
    const bool inside = col.placed && row.placed && col.value >= 0 && col.value < P->width && row.value >= 0 &&
                        row.value < P->height;
    // The byte offset of the pixel, as sx_fpx finds it.
    at[static_cast<size_t>(k)] = inside ? row.value * P->rowStep + col.value * static_cast<int>(sizeof(float)) : -1;
  }
  for (int k = 0; k < SX_MFB_POINTS; ++k) {
    const int i = at[static_cast<size_t>(k)];
    (*s)[static_cast<size_t>(k)] = i >= 0 ? *reinterpret_cast<const float*>(P->imageData + i) : -1.0f;
  }
}
#endif

}  // namespace

int SxMfbDescriptors(ST_Seq* features, ST_Feature* out, ST_Image*** gaussPyr) {
  SX_LOGV("SxComputeDescriptors...enter");
  if (features == nullptr || gaussPyr == nullptr || out == nullptr ||
      features->elemSize != static_cast<int>(sizeof(ST_RawFeature))) {
    SX_LOGE("SxComputeDescriptors...(features == NULL) || (gauss_pyr == NULL)");
    return -1;
  }
  int i = 0;
  sx_for_each_raw(features, [&](ST_RawFeature* f) {
    ST_Feature* o = &out[i++];
    std::memset(o->descr, 0, sizeof o->descr);
    const ST_DetectionData* D = f->ddata;
    // Level 4 of the octave, whatever the feature's interval.
    const ST_Image* P = D != nullptr && D->octv >= 0 && gaussPyr[D->octv] != nullptr ? gaussPyr[D->octv][SX_MFB_LEVEL]
                                                                                     : nullptr;
    if (P != nullptr && P->imageData != nullptr && P->depth == DEPTH_32F) {
      std::array<float, SX_MFB_POINTS> s{};
      sample_pattern(P, D->r, D->c, f->ori, &s);
      // A bit is set when both points are inside (not -1) and the first is
      // brighter; a > b >= 0 needs no test of a. The comparisons are near
      // random: a byte is gathered without branches.
      for (int k = 0; k < SX_MFB_PAIRS; k += 8) {
        unsigned bits = 0;
        for (int j = 0; j < 8; ++j) {
          const float a = s[gMfbPairs[k + j][0]], b = s[gMfbPairs[k + j][1]];
          bits |= static_cast<unsigned>((b >= 0.0f) & (a > b)) << j;
        }
        o->descr[k >> 3] = static_cast<uint8_t>(bits);
      }
    }
    o->x = f->x;
    o->y = f->y;
    o->ori = f->ori;
    SxSafeFree(f->ddata);
    f->ddata = nullptr;
  });
  return 0;
}
