// Consistency RANSAC of matched point pairs and the least-squares rigid fit.
#define SX_LOG_FILE "../src/SxImgProc"
#include <cmath>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "SxImgProc.h"
#include "SxImgProc/ransac_points.h"
#include "SxImgProc/scratch.h"
#include "SxLog.h"

using sxransac::angle_at;
using sxransac::dist;

// ===================== least-squares rigid fit =====================

namespace {

// The centred sums of a fit: D = k sum(q.r) - sum qx sum rx - sum qy sum ry
// and C = k sum(q x r) - (sum qx sum ry - sum qy sum rx), accumulated in Acc:
// integer points exactly in 64 bits (which hold every design input and
// more), float points in single precision.
template <class Acc, class P>
void centred_sums(const P* ref, const P* test, const uint16_t* list, uint16_t k, float* D, float* C) {
  Acc sqx = 0, sqy = 0, srx = 0, sry = 0, sdot = 0, scross = 0;
  for (uint16_t i = 0; i < k; ++i) {
    const Acc rx = static_cast<Acc>(ref[list[i]].x), ry = static_cast<Acc>(ref[list[i]].y);
    const Acc qx = static_cast<Acc>(test[list[i]].x), qy = static_cast<Acc>(test[list[i]].y);
    sqx += qx;
    sqy += qy;
    srx += rx;
    sry += ry;
    sdot += qx * rx + qy * ry;
    scross += qx * ry - qy * rx;
  }
  const Acc kk = static_cast<Acc>(k);
  *D = static_cast<float>(kk * sdot - sqx * srx - sqy * sry);
  *C = static_cast<float>(kk * scross - (sqx * sry - sqy * srx));
}

template <class P>
int estimate(const char* func, float* dx, float* dy, float* dtheta, const P* ref, const P* test, const uint16_t* list,
             uint16_t k) {
  if (dx == nullptr || dy == nullptr || dtheta == nullptr) {
    SX_LOGE_FN(func, "%s...(dx == NULL) || (dy == NULL) || (dtheta == NULL)", func);
    return -1;
  }
  if (list == nullptr || k == 0) {
    SX_LOGE_FN(func, "%s...(consensusSetIndex == NULL) || (consensusSetNums == 0)", func);
    return -1;
  }
  if (ref == nullptr || test == nullptr) {
    SX_LOGE_FN(func, "%s...(refSet == NULL) || (testSet == NULL)", func);
    return -1;
  }
  float D = 0, C = 0;
  centred_sums<std::conditional_t<std::is_same_v<P, ST_PointS16>, int64_t, float>>(ref, test, list, k, &D, &C);
  const float theta = SxFastAtan2(D, C);
  const float s = std::sin(theta), c = std::cos(theta);
  float sx = 0, sy = 0;
  for (uint16_t i = 0; i < k; ++i) {
    const P& r = ref[list[i]];
    const sxransac::mapped m = sxransac::map_point(test[list[i]], c, s, 0.0f, 0.0f);
    sx += sxransac::coord(r.x) - m.x;
    sy += sxransac::coord(r.y) - m.y;
  }
  *dx = sx / static_cast<float>(k);
  *dy = sy / static_cast<float>(k);
  *dtheta = theta;
  return k;
}

}  // namespace

int SxEstimateRotParms(float* dx, float* dy, float* dtheta, const ST_PointS16* refSet, const ST_PointS16* testSet,
                       const uint16_t* consensusSetIndex, uint16_t consensusSetNums) {
  return estimate(__func__, dx, dy, dtheta, refSet, testSet, consensusSetIndex, consensusSetNums);
}

int SxEstimateRotParms_32f(float* dx, float* dy, float* dtheta, const ST_MatchPoint* refSet,
                           const ST_MatchPoint* testSet, const uint16_t* consensusSetIndex, uint16_t consensusSetNums) {
  return estimate(__func__, dx, dy, dtheta, refSet, testSet, consensusSetIndex, consensusSetNums);
}

// ===================== consistency RANSAC =====================

namespace {

// The pair test inside a candidate list and the inlier test of one entry.
enum class pair_rule { angle, edge };
enum class inlier_rule { rounded, box, manhattan };

struct rules {
  pair_rule pair;
  float pairTol;  // degrees (angle) or pixels (edge lengths)
  inlier_rule inlier;
  bool logRows;   // a failed row is named in its own record
};

// The n x n 0/1 consistency matrix as n rows, left as the heap hands them
// out: the distance-consistency fill writes every entry before anything
// reads one (and a round clears the rows it reuses). The row pointers start
// cleared, so that a failed row leaves nothing to free beyond it.
class consistency_matrix {
 public:
  explicit consistency_matrix(uint16_t n) : n_(n), rows_(n) {}
  ~consistency_matrix() {
    if (rows_.get() == nullptr) return;
    for (uint16_t i = 0; i < n_; ++i) SxSafeFree(rows_.get()[i]);
  }
  consistency_matrix(const consistency_matrix&) = delete;
  consistency_matrix& operator=(const consistency_matrix&) = delete;

  bool has_pointers() const { return static_cast<bool>(rows_); }
  // Allocates row i; false when the heap refuses.
  bool make_row(uint16_t i) {
    rows_.get()[i] = static_cast<uint8_t*>(sx_safe_alloc_unfilled(n_));
    return rows_.get()[i] != nullptr;
  }
  uint8_t* operator[](uint16_t i) const { return rows_.get()[i]; }

 private:
  uint16_t n_;
  SxWorkBlock<uint8_t*> rows_;
};

template <class P>
bool pair_consistent(const rules& rl, const P* ref, const P* test, uint16_t anchor, uint16_t a, uint16_t b) {
  if (rl.pair == pair_rule::angle) {
    const float ar = angle_at(ref[a], ref[anchor], ref[b]);
    const float at = angle_at(test[a], test[anchor], test[b]);
    return std::fabs(ar - at) < rl.pairTol;
  }
  // Same turning direction at the anchor, then the edge a-b of equal length.
  const auto cross = [anchor, a, b](const P* s) {
    const float px = sxransac::diff(s[anchor].x, s[a].x), py = sxransac::diff(s[anchor].y, s[a].y);
    const float qx = sxransac::diff(s[anchor].x, s[b].x), qy = sxransac::diff(s[anchor].y, s[b].y);
    return px * qy - py * qx;
  };
  if (cross(ref) * cross(test) < 0.0f) return false;
  return std::fabs(dist(ref[a], ref[b]) - dist(test[a], test[b])) < rl.pairTol;
}

// Half away from zero into an int; false when the value cannot be a pixel
// coordinate (beyond 16 bits, or not a number).
bool round_coord(float v, int32_t* out) {
  const float r = v >= 0.0f ? v + 0.5f : v - 0.5f;
  if (!(std::fabs(r) < 32768.0f)) return false;
  *out = static_cast<int32_t>(r);
  return true;
}

template <class P>
bool inlier(const rules& rl, const P& r, const P& q, float c, float s, float tx, float ty) {
  const sxransac::mapped m = sxransac::map_point(q, c, s, tx, ty);
  if (rl.inlier == inlier_rule::rounded) {
    int32_t xi = 0, yi = 0;
    if (!round_coord(m.x, &xi) || !round_coord(m.y, &yi)) return false;
    const int32_t ex = xi - static_cast<int32_t>(sxransac::coord(r.x));
    const int32_t ey = yi - static_cast<int32_t>(sxransac::coord(r.y));
    return ex >= -1 && ex <= 1 && ey >= -1 && ey <= 1;
  }
  const float ex = std::fabs(m.x - sxransac::coord(r.x));
  const float ey = std::fabs(m.y - sxransac::coord(r.y));
  if (rl.inlier == inlier_rule::box) return ex < 1.2f && ey < 1.2f;
  return ex + ey < 2.5f;
}

int fit(const ST_PointS16* ref, const ST_PointS16* test, const uint16_t* list, uint16_t k, float* tx, float* ty,
        float* th) {
  return SxEstimateRotParms(tx, ty, th, ref, test, list, k);
}
int fit(const ST_MatchPoint* ref, const ST_MatchPoint* test, const uint16_t* list, uint16_t k, float* tx, float* ty,
        float* th) {
  return SxEstimateRotParms_32f(tx, ty, th, ref, test, list, k);
}

// Whether the distances of pair i to pair j agree on both sides.
template <class P>
bool distances_agree(const P& ri, const P& ti, const P& rj, const P& tj) {
  return std::fabs(dist(ri, rj) - dist(ti, tj)) < 2.0f;
}

#if defined(__SSE2__)
// dist(a, b[k]) for k = 0..3, lane by lane the same single-precision
// operations in the same order (SSE lanes round as its scalar operations
// do, square root included).
__m128 dist4(const ST_MatchPoint& a, const ST_MatchPoint* b) {
  const __m128 xy01 = _mm_unpacklo_ps(_mm_loadu_ps(&b[0].x), _mm_loadu_ps(&b[1].x));
  const __m128 xy23 = _mm_unpacklo_ps(_mm_loadu_ps(&b[2].x), _mm_loadu_ps(&b[3].x));
  const __m128 dx = _mm_sub_ps(_mm_set1_ps(a.x), _mm_movelh_ps(xy01, xy23));
  const __m128 dy = _mm_sub_ps(_mm_set1_ps(a.y), _mm_movehl_ps(xy23, xy01));
  return _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)));
}

// distances_agree(ri, ti, ref[k], test[k]) for k = 0..3, in bit k.
int distances_agree4(const ST_MatchPoint& ri, const ST_MatchPoint& ti, const ST_MatchPoint* ref,
                     const ST_MatchPoint* test) {
  const __m128 d = _mm_andnot_ps(_mm_set1_ps(-0.0f), _mm_sub_ps(dist4(ri, ref), dist4(ti, test)));
  return _mm_movemask_ps(_mm_cmplt_ps(d, _mm_set1_ps(2.0f)));
}
#endif

// The 8-bit sum of the n bytes at p (each 0 or 1): four bytes a word, at
// most 63 words a chunk so that no lane nor the sum of the four passes 255,
// the lanes folded by one multiply. Sums modulo 256 add up chunk by chunk,
// so this is the byte loop's wrapped sum to the bit.
uint8_t row_sum(const uint8_t* p, uint16_t n) {
  uint32_t total = 0;
  uint16_t j = 0;
  while (j + 4 <= n) {
    uint32_t lanes = 0;
    for (int w = 0; w < 63 && j + 4 <= n; ++w, j = static_cast<uint16_t>(j + 4)) {
      uint32_t v;
      std::memcpy(&v, p + j, sizeof v);
      lanes += v;
    }
    total += (lanes * 0x01010101u) >> 24;
  }
  for (; j < n; ++j) total += p[j];
  return static_cast<uint8_t>(total);
}

// One round around anchor over its candidate list L (m entries, room for one
// more). The matrix rows are reused with list positions as indices. Returns
// the accepted count (the passing entries at the front of L, the anchor
// last) with the final fit, or 0.
template <class P>
uint16_t run_round(const rules& rl, const P* ref, const P* test, const consistency_matrix& D, uint8_t* importance,
                   uint16_t anchor, uint16_t* L, uint16_t m, float* tx, float* ty, float* th) {
  if (m == 0) return 0;
  for (uint16_t a = 0; a < m; ++a) std::memset(D[a], 0, m);
  for (uint16_t a = 0; a < m; ++a) {
    D[a][a] = 1;
    if (L[a] == anchor) continue;
    for (uint16_t b = static_cast<uint16_t>(a + 1); b < m; ++b) {
      if (L[b] == anchor) continue;
      if (pair_consistent(rl, ref, test, anchor, L[a], L[b])) D[a][b] = D[b][a] = 1;
    }
  }
  // Second importance (8-bit counts); the first largest wins.
  std::memset(importance, 0, m);
  uint16_t best = 0;
  for (uint16_t a = 0; a < m; ++a) {
    const uint8_t sum = row_sum(D[a], m);
    importance[a] = sum;
    if (sum > importance[best]) best = a;
  }
  if (m < 3) return 0;
  uint16_t k = 0;
  for (uint16_t c = 0; c < m; ++c)
    if (D[best][c] == 1 && importance[c] >= 4) L[k++] = L[c];
  L[k] = anchor;
  if (k + 1 < 5) return 0;

  float t1x = 0, t1y = 0, t1 = 0;
  fit(ref, test, L, k, &t1x, &t1y, &t1);
  const float c = std::cos(t1), s = std::sin(t1);
  uint16_t pass = 0;
  for (uint16_t i = 0; i <= k; ++i)
    if (inlier(rl, ref[L[i]], test[L[i]], c, s, t1x, t1y)) L[pass++] = L[i];
  if (pass < 5) return 0;
  fit(ref, test, L, pass, tx, ty, th);
  // Accepted when every entry passed, which is when the anchor (last) did.
  if (pass != k + 1 && L[pass - 1] != anchor) return 0;
  return pass;
}

template <class P>
uint16_t consensus_ransac(const char* func, const rules& rl, const P* ref, const P* test, uint16_t n, ST_HMatrix* hMatrix,
                          uint16_t* consensusSetIndex) {
  if (ref == nullptr || test == nullptr) {
    SX_LOGE_FN(func, "SxRansacNew...(refSet == NULL) || (testSet == NULL)");
    return 0;
  }
  if (n < 3) {
    SX_LOGD("SxRansacNew...setLength < 3");
    return 0;
  }
  consistency_matrix D(n);
  if (!D.has_pointers()) {
    SX_LOGE_FN(func, "SxRansacNew...pDArray == NULL");
    return 0;
  }
  for (uint16_t i = 0; i < n; ++i) {
    if (D.make_row(i)) continue;
    if (rl.logRows) SX_LOGE_FN(func, "SxRansacNew...pDArray[%d] == NULL", i);
    return 0;
  }
  // Each written before it is read, so none is cleared first.
  SxWorkBlock<uint8_t> importance(n, SxFill::none);
  if (!importance) {
    SX_LOGE_FN(func, "SxRansacNew...pImportance == NULL");
    return 0;
  }
  // One entry beyond n for the anchor appended to a full list.
  SxWorkBlock<uint16_t> list1(n + 1, SxFill::none);
  if (!list1) {
    SX_LOGE_FN(func, "SxRansacNew...pConsTmp1 == NULL");
    return 0;
  }
  SxWorkBlock<uint16_t> list2(n + 1, SxFill::none);
  if (!list2) {
    SX_LOGE_FN(func, "SxRansacNew...pConsTmp2 == NULL");
    return 0;
  }

  // Distance consistency of every two pairs: both entries of a pair are
  // stored whichever way the test goes, so every entry is written and no
  // branch waits on the test; pair i is held apart from the byte stores.
  for (uint16_t i = 0; i < n; ++i) {
    uint8_t* const row = D[i];
    row[i] = 1;
    const P ri = ref[i], ti = test[i];
    uint16_t j = static_cast<uint16_t>(i + 1);
#if defined(__SSE2__)
    // Float points four at a time: the square roots are most of the fill.
    if constexpr (std::is_same_v<P, ST_MatchPoint>) {
      for (; j + 4 <= n; j = static_cast<uint16_t>(j + 4)) {
        const int agree = distances_agree4(ri, ti, ref + j, test + j);
        for (uint16_t k = 0; k < 4; ++k) {
          const uint8_t near = static_cast<uint8_t>((agree >> k) & 1);
          row[j + k] = near;
          D[static_cast<uint16_t>(j + k)][i] = near;
        }
      }
    }
#endif
    for (; j < n; ++j) {
      const uint8_t near = distances_agree(ri, ti, ref[j], test[j]) ? 1 : 0;
      row[j] = near;
      D[j][i] = near;
    }
  }
  // Importance (8-bit row sums) and the two best-connected pairs.
  uint8_t* imp = importance.get();
  uint16_t first = 0, second = 0;
  uint8_t firstVal = 0, secondVal = 0;
  for (uint16_t i = 0; i < n; ++i) {
    const uint8_t sum = row_sum(D[i], n);
    imp[i] = sum;
    if (sum > firstVal) {
      second = first;
      secondVal = firstVal;
      first = i;
      firstVal = sum;
    } else if (sum > secondVal) {
      second = i;
      secondVal = sum;
    }
  }
  // Both candidate lists come from this matrix, before a round reuses it.
  const auto candidates = [&](uint16_t anchor, uint16_t* L) {
    uint16_t m = 0;
    for (uint16_t j = 0; j < n; ++j)
      if (D[anchor][j] == 1 && imp[j] >= 5) L[m++] = j;
    return m;
  };
  const uint16_t m1 = candidates(first, list1.get());
  const uint16_t m2 = candidates(second, list2.get());

  const struct {
    uint16_t anchor;
    uint16_t* L;
    uint16_t m;
  } rounds[2] = {{first, list1.get(), m1}, {second, list2.get(), m2}};
  for (const auto& r : rounds) {
    float tx = 0, ty = 0, th = 0;
    const uint16_t count = run_round(rl, ref, test, D, imp, r.anchor, r.L, r.m, &tx, &ty, &th);
    if (count == 0) continue;
    if (consensusSetIndex != nullptr) std::memcpy(consensusSetIndex, r.L, sizeof(uint16_t) * count);
    if (hMatrix != nullptr) sxransac::write_hmatrix(hMatrix, tx, ty, th);
    return count;
  }
  return 0;
}

constexpr rules kRulesNew{pair_rule::angle, 3.0f, inlier_rule::rounded, true};
constexpr rules kRulesAngle{pair_rule::angle, 3.0f, inlier_rule::box, false};
constexpr rules kRulesEdge{pair_rule::edge, 1.0f, inlier_rule::box, false};
constexpr rules kRulesEdge4164{pair_rule::edge, 2.0f, inlier_rule::manhattan, false};

}  // namespace

uint16_t SxRansacNew(const ST_PointS16* refSet, const ST_PointS16* testSet, uint16_t setLength, ST_HMatrix* hMatrix,
                     uint16_t* consensusSetIndex) {
  return consensus_ransac(__func__, kRulesNew, refSet, testSet, setLength, hMatrix, consensusSetIndex);
}

uint16_t SxRansacAngle_32f(const ST_MatchPoint* refSet, const ST_MatchPoint* testSet, uint16_t setLength,
                           ST_HMatrix* hMatrix, uint16_t* consensusSetIndex) {
  return consensus_ransac(__func__, kRulesAngle, refSet, testSet, setLength, hMatrix, consensusSetIndex);
}

uint16_t SxRansacEdage_32f(const ST_MatchPoint* refSet, const ST_MatchPoint* testSet, uint16_t setLength,
                           ST_HMatrix* hMatrix, uint16_t* consensusSetIndex) {
  return consensus_ransac(__func__, kRulesEdge, refSet, testSet, setLength, hMatrix, consensusSetIndex);
}

uint16_t SxRansacEdage_32f_SX4164(const ST_MatchPoint* refSet, const ST_MatchPoint* testSet, uint16_t setLength,
                                  ST_HMatrix* hMatrix, uint16_t* consensusSetIndex) {
  return consensus_ransac(__func__, kRulesEdge4164, refSet, testSet, setLength, hMatrix, consensusSetIndex);
}
