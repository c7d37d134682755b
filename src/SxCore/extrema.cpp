// Scale-space extrema with sub-pixel interpolation, and the per-feature
// steps that follow detection: the record, the sort order, the scale, the
// undoing of the doubled image and the filter by a pixel map.
#define SX_LOG_FILE "../src/SxCore"
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "SxCore.h"
#include "SxImgProc/image_access.h"
#include "SxImgProc/scratch.h"
#include "SxLog.h"

namespace {

// Border per interval; an interval's search and every interpolated point of
// it stay this far inside the octave.
constexpr int kBorder[6] = {5, 7, 8, 10, 13, 16};
static_assert(SX_MAX_INTVLS + 2 < 6, "the border table covers every interval an interpolation may reach");
constexpr int kInterpSteps = 5;
// Offsets beyond this lie outside any image; they are not converted.
constexpr float kOffsetLimit = 1.0e6f;

// A candidate on its way through interpolation.
struct candidate {
  int r, c, intv;
  float xi, xr, xc;
};

inline float px(const ST_Image* img, int r, int c) { return sx_row<const float>(img, r)[c]; }

// The DoG levels 0 .. intvls + 1 of an octave exist and share one size.
bool octave_searchable(ST_Image* const* D, int intvls) {
  if (D == nullptr || !sx_image_usable(D[0], DEPTH_32F, 4)) return false;
  for (int i = 1; i <= intvls + 1; ++i) {
    if (!sx_image_usable(D[i], DEPTH_32F, 4) || D[i]->width != D[0]->width || D[i]->height != D[0]->height)
      return false;
  }
  return true;
}

// v at (r, c) of level l against its 26 neighbours: a maximum when v > 0
// and none is greater, a minimum when v <= 0 and none is smaller.
// The answer does not depend on the order of the comparisons: the pixel's
// own row, the likeliest to refute it, goes first.
bool is_extremum(ST_Image* const* D, int l, int r, int c, float v) {
  const float* own = sx_row<const float>(D[l], r) + c;
  const auto beats = [v](float n) { return v > 0 ? n > v : n < v; };
  if (beats(own[-1]) || beats(own[1])) return false;
  for (int k = l - 1; k <= l + 1; ++k) {
    for (int dr = -1; dr <= 1; ++dr) {
      if (k == l && dr == 0) continue;
      const float* row = sx_row<const float>(D[k], r + dr) + c;
      if (beats(row[-1]) || beats(row[0]) || beats(row[1])) return false;
    }
  }
  return true;
}

#if defined(__arm__)
// fn(c) for every column c in [c0, c1) of row r of level l whose value is
// above p, left to right; false as soon as fn returns false. 32-bit Arm's
// NEON is not IEEE, so the quick test below would not vectorise there and
// only add work.
template <class Fn>
bool for_each_candidate(ST_Image* const* D, int l, int r, int c0, int c1, float p, Fn fn) {
  const float* row = sx_row<const float>(D[l], r);
  for (int c = c0; c < c1; ++c)
    if (std::fabs(row[c]) > p && !fn(c)) return false;
  return true;
}
#else
// Pixels per run of the quick test below, read back eight marks a word.
constexpr int kBlock = 64;
static_assert(kBlock % 8 == 0 && std::endian::native == std::endian::little, "mark k is byte k of its word");

// The quick test every extremum passes, for the n pixels from (r, c0) of
// level l: |v| above p, and v beats the pixels left, right, above and
// below it and those at its place in the levels beside it (the sign of v
// says which way, as in is_extremum). Written as one loop without
// branches (the answers are near random) so that it vectorises; the full
// test then runs only where out[k] is set.
void mark_candidates(ST_Image* const* D, int l, int r, int c0, int n, float p, uint8_t* out) {
  const float* m = sx_row<const float>(D[l], r) + c0;
  const float* up = sx_row<const float>(D[l], r - 1) + c0;
  const float* down = sx_row<const float>(D[l], r + 1) + c0;
  const float* lower = sx_row<const float>(D[l - 1], r) + c0;
  const float* upper = sx_row<const float>(D[l + 1], r) + c0;
  for (int k = 0; k < n; ++k) {
    const float v = m[k];
    const int above = (m[k - 1] > v) | (m[k + 1] > v) | (up[k] > v) | (down[k] > v) | (lower[k] > v) | (upper[k] > v);
    const int below = (m[k - 1] < v) | (m[k + 1] < v) | (up[k] < v) | (down[k] < v) | (lower[k] < v) | (upper[k] < v);
    const int pos = v > 0;
    out[k] = static_cast<uint8_t>((std::fabs(v) > p) & ((pos & (above ^ 1)) | ((pos ^ 1) & (below ^ 1))));
  }
}

// fn(c) for every column c in [c0, c1) of row r of level l that passes
// mark_candidates, left to right; false as soon as fn returns false.
template <class Fn>
bool for_each_candidate(ST_Image* const* D, int l, int r, int c0, int c1, float p, Fn fn) {
  std::array<uint8_t, kBlock> maybe{};
  for (int at = c0; at < c1; at += kBlock) {
    const int n = std::min(kBlock, c1 - at);
    mark_candidates(D, l, r, at, n, p, maybe.data());
    std::fill(maybe.begin() + n, maybe.end(), uint8_t{0});
    // Eight marks a word; each set one, lowest first, is a column.
    for (int w = 0; w < kBlock; w += 8) {
      uint64_t marks = 0;
      std::memcpy(&marks, maybe.data() + w, sizeof marks);
      for (; marks != 0; marks &= marks - 1)
        if (!fn(at + w + (std::countr_zero(marks) >> 3))) return false;
    }
  }
  return true;
}
#endif

// v rounded half away from zero; false for offsets that are not numbers or
// far outside the image.
bool round_offset(float v, int* out) {
  if (!(std::fabs(v) < kOffsetLimit)) return false;
  *out = static_cast<int>(std::round(v));
  return true;
}

// Up to five interpolation steps from the candidate's pixel, then the
// contrast test; true with the final position and offsets in *k.
bool SxInterpExtremum(ST_Image*** dogPyr, int octv, int rows, int cols, int intvls, float contrThr, candidate* k) {
  float xi = 0, xr = 0, xc = 0;
  bool converged = false;
  for (int step = 0; step < kInterpSteps; ++step) {
    SxInterpStep(dogPyr, octv, k->intv, k->r, k->c, &xi, &xr, &xc);
    if (std::fabs(xi) < 0.5f && std::fabs(xr) < 0.5f && std::fabs(xc) < 0.5f) {
      converged = true;
      break;
    }
    int mc = 0, mr = 0, mi = 0;
    const bool numeric = round_offset(xc, &mc) && round_offset(xr, &mr) && round_offset(xi, &mi);
    if (numeric) {
      k->c += mc;
      k->r += mr;
      k->intv += mi;
    }
    if (!numeric || k->intv < 1 || k->intv > intvls || k->c < kBorder[k->intv] || k->r < kBorder[k->intv] ||
        k->c >= cols - kBorder[k->intv] || k->r >= rows - kBorder[k->intv])
      break;
  }
  if (converged) {
    const float contr = SxInterpContr(dogPyr, octv, k->intv, k->r, k->c, xi, xr, xc);
    if (std::fabs(contr) * static_cast<float>(intvls) >= contrThr) {
      k->xi = xi;
      k->xr = xr;
      k->xc = xc;
      return true;
    }
  }
  SX_LOGV("%s...return NULL, intvl = %d, intvls = %d, contrThr = %f", __func__, k->intv, intvls,
          static_cast<double>(contrThr));
  return false;
}

// True when the principal curvatures at (r, c) differ too much (an edge)
// or have opposite signs; a missing image counts as edge-like.
bool SxIsTooEdgeLike(const ST_Image* dog_img, int r, int c, int curvThr) {
  if (dog_img == nullptr) {
    SX_LOGE_CHECK("dog_img == NULL");
    return true;
  }
  const float v = px(dog_img, r, c);
  const float dxx = px(dog_img, r, c + 1) + px(dog_img, r, c - 1) - 2.0f * v;
  const float dyy = px(dog_img, r + 1, c) + px(dog_img, r - 1, c) - 2.0f * v;
  const float dxy = (px(dog_img, r + 1, c + 1) - px(dog_img, r + 1, c - 1) - px(dog_img, r - 1, c + 1) +
                     px(dog_img, r - 1, c - 1)) *
                    0.25f;
  const float tr = dxx + dyy;
  const float det = dxx * dyy - dxy * dxy;
  const float t = static_cast<float>(curvThr);
  // Written so that a value that is not a number rejects too.
  if (!(det > 0.0f)) return true;
  return !(t * tr * tr < (t + 1.0f) * (t + 1.0f) * det);
}

// Frees the detection data of every feature and empties the sequence.
void drop_features(ST_Seq* features) {
  SxForEachSeqElem(features, [](uint8_t* p) {
    auto* f = reinterpret_cast<ST_RawFeature*>(p);
    SxSafeFree(f->ddata);
    f->ddata = nullptr;
  });
  SxClearSeq(features);
}

// A sequence of ST_RawFeature records, or a record naming func.
bool feature_seq(const char* func, const ST_Seq* features) {
  if (features == nullptr) {
    SX_LOGE_FN(func, "%s...features == NULL", func);
    return false;
  }
  if (features->elemSize != static_cast<int32_t>(sizeof(ST_RawFeature))) {
    SX_LOGE_FN(func, "%s...features->elemSize = %d", func, features->elemSize);
    return false;
  }
  return true;
}

template <class Fn>
void for_each_feature(ST_Seq* features, Fn fn) {
  SxForEachSeqElem(features, [&](uint8_t* p) { fn(reinterpret_cast<ST_RawFeature*>(p)); });
}

}  // namespace

int SxExtremaBorder(int intv) {
  if (intv < 0 || intv >= static_cast<int>(sizeof kBorder / sizeof kBorder[0])) return -1;
  return kBorder[intv];
}

int SxScaleSpaceExtrema(ST_Image*** dogPyr, int octvs, int intvls, int curvThr, float contrThr, ST_Seq** out,
                        ST_MemStorage* storage) {
  if (intvls < 1 || intvls > SX_MAX_INTVLS || dogPyr == nullptr || out == nullptr || storage == nullptr) {
    SX_LOGE_CHECK("input error");
    return -1;
  }
  ST_Seq* features = SxCreateSeq(static_cast<int>(sizeof(ST_Seq)), static_cast<int>(sizeof(ST_RawFeature)), storage);
  if (features == nullptr) {
    SX_LOGE_CHECK("(features1 == NULL) || (features2 == NULL)");
    return -2;
  }
  SX_LOGV("%s...SxCreateSeq sucess!", __func__);

  // One byte per pixel of the largest octave (octave 0), all intervals.
  int64_t mapW = 0, mapH = 0;
  for (int o = 0; o < octvs; ++o) {
    if (!octave_searchable(dogPyr[o], intvls)) continue;
    mapW = std::max<int64_t>(mapW, dogPyr[o][0]->width);
    mapH = std::max<int64_t>(mapH, dogPyr[o][0]->height);
  }
  if (!SxBlockFits<uint8_t>(mapW * mapH)) {
    SX_LOGE_CHECK("featureMat beyond 32 bits, width = %d, height = %d", static_cast<int>(mapW), static_cast<int>(mapH));
    return -1;
  }
  SxWorkBlock<uint8_t> map(mapW * mapH);
  if (!map) {
    SX_LOGE_CHECK("featureMat == NULL");
    return -2;
  }

  const float p = contrThr * 127.5f / static_cast<float>(intvls);
  for (int o = 0; o < octvs; ++o) {
    ST_Image* const* D = dogPyr[o];
    if (!octave_searchable(D, intvls)) continue;
    std::memset(map.get(), 0, static_cast<size_t>(mapW * mapH));
    const int rows = D[0]->height, cols = D[0]->width;
    const float scale = std::ldexp(1.0f, o);
    for (int l = 1; l <= intvls; ++l) {
      const int b = kBorder[l];
      for (int r = b; r < rows - b; ++r) {
        const float* row = sx_row<const float>(D[l], r);
        const bool pushed = for_each_candidate(D, l, r, b, cols - b, p, [&](int c) {
          const float v = row[c];
          if (!is_extremum(D, l, r, c, v)) return true;
          candidate k{r, c, l, 0, 0, 0};
          if (!SxInterpExtremum(dogPyr, o, rows, cols, intvls, contrThr, &k)) return true;

          // A candidate lost to an exhausted heap would be a silent gap in
          // the features: the detection fails instead.
          ST_RawFeature* feat = SxNewFeature();
          if (feat == nullptr || feat->ddata == nullptr) {
            SxSafeFree(feat);
            return false;
          }
          feat->x = (static_cast<float>(k.c) + k.xc) * scale;
          feat->y = (static_cast<float>(k.r) + k.xr) * scale;
          *feat->ddata = ST_DetectionData{k.r, k.c, o, k.intv, k.xi, 0.0f};
          feat->isMax = v > 0 ? 1 : 0;
          // The count of features so far, never the record's address.
          SX_LOGV("SxInterpExtremum...feats = %d, ddata->octv = %d, ddata->intv = %d", features->total, o, k.intv);

          uint8_t& cell = map.get()[static_cast<size_t>(k.r) * static_cast<size_t>(mapW) + static_cast<size_t>(k.c)];
          const auto bit = static_cast<uint8_t>(1u << (k.intv - 1));
          if (SxIsTooEdgeLike(D[k.intv], k.r, k.c, curvThr) || (cell & bit) != 0) {
            SxSafeFree(feat->ddata);
            SxSafeFree(feat);
            return true;
          }
          feat->response = std::fabs(v);
          if (SxSeqPush(features, feat) == nullptr) {
            SxSafeFree(feat->ddata);
            SxSafeFree(feat);
            return false;
          }
          SxSafeFree(feat);
          cell = static_cast<uint8_t>(cell | bit);
          return true;
        });
        if (!pushed) {
          drop_features(features);
          return -2;
        }
      }
    }
  }
  *out = features;
  return 0;
}

ST_RawFeature* SxNewFeature() {
  auto* feat = static_cast<ST_RawFeature*>(SxSafeAlloc(static_cast<int>(sizeof(ST_RawFeature))));
  if (feat == nullptr) {
    SX_LOGE_CHECK("feat == NULL");
    return nullptr;
  }
  feat->ddata = static_cast<ST_DetectionData*>(SxSafeAlloc(static_cast<int>(sizeof(ST_DetectionData))));
  if (feat->ddata == nullptr) SX_LOGE_CHECK("ddata == NULL");
  return feat;
}

int SxFeatureCmp(const void* a, const void* b, void* /*userData*/) {
  if (a == nullptr || b == nullptr) {
    SX_LOGE_CHECK("(feat1 == NULL) || (feat2 == NULL)");
    return 0;
  }
  float ra = 0, rb = 0;
  std::memcpy(&ra, static_cast<const uint8_t*>(a) + offsetof(ST_RawFeature, response), sizeof ra);
  std::memcpy(&rb, static_cast<const uint8_t*>(b) + offsetof(ST_RawFeature, response), sizeof rb);
  if (ra < rb) return 1;
  if (ra > rb) return -1;
  return 0;
}

void SxCalcFeatureScales(ST_Seq* features, int intvls, float sigma) {
  if (!feature_seq(__func__, features)) return;
  if (intvls < 1) {
    SX_LOGE_CHECK("intvls = %d", intvls);
    return;
  }
  for_each_feature(features, [&](ST_RawFeature* f) {
    if (f->ddata == nullptr) return;
    f->ddata->sclOctv = sigma * std::exp2(static_cast<float>(f->ddata->intv) / static_cast<float>(intvls));
  });
}

void SxAdjustForImgDbl(ST_Seq* features) {
  if (!feature_seq(__func__, features)) return;
  for_each_feature(features, [](ST_RawFeature* f) {
    f->x *= 0.5f;
    f->y *= 0.5f;
  });
}

int SxInValidPixelSet(ST_Seq* features, const uint8_t* map, int height, int width) {
  if (map == nullptr) {
    SX_LOGE_CHECK("features == NULL");
    return -1;
  }
  if (!feature_seq(__func__, features)) return -1;
  int rc = 0;
  const int n = features->total;
  for (int i = 0; i < n; ++i) {
    ST_RawFeature rec;
    SxSeqPopFront(features, &rec);
    // The pixel above and left of the point; one outside the map is not set.
    const float fy = rec.y - 1.0f, fx = rec.x - 1.0f;
    bool keep = false;
    if (fy > -1.0f && fy < static_cast<float>(height) && fx > -1.0f && fx < static_cast<float>(width)) {
      const int64_t bit = static_cast<int64_t>(static_cast<int>(fy)) * width + static_cast<int>(fx);
      keep = ((map[bit >> 3] >> (bit & 7)) & 1) != 0;
    }
    if (!keep) {
      SxSafeFree(rec.ddata);
    } else if (SxSeqPush(features, &rec) == nullptr) {
      SxSafeFree(rec.ddata);
      rc = -2;
    }
  }
  return rc;
}
