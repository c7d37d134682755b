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
  const float cosT = std::cos(theta);
  float sinT = std::sqrt(1.0f - cosT * cosT);
  if (theta < 0.0f) sinT = -sinT;
  const float fr = static_cast<float>(r), fc = static_cast<float>(c);
  for (int k = 0; k < SX_MFB_POINTS; ++k) {
    const float x = gMfbPattern[k][0], y = gMfbPattern[k][1];
    int col = 0, row = 0;
    const bool placed = round_position(fc + x * cosT + y * sinT, &col) && round_position(fr + y * cosT - x * sinT, &row);
    const bool inside = placed && col >= 0 && col < P->width && row >= 0 && row < P->height;
    (*s)[k] = inside ? sx_fpx(P, row, col) : -1.0f;
  }
}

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
