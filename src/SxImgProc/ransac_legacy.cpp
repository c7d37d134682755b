// The older two-point RANSAC of integer pair sets, its helpers, the point
// helpers and the point-consistency votes. No flow of the system calls them;
// they are kept for the tools that compare estimators.
#define SX_LOG_FILE "../src/SxImgProc"
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "SxImgProc.h"
#include "SxImgProc/ransac_points.h"
#include "SxImgProc/scratch.h"
#include "SxLog.h"

namespace {

// Estimates the rotation and shift between two matched integer point sets from two-point
// hypotheses, and also offers point measures and a vote on single matches. The estimator marks in
// a 0/1 matrix which pairs agree in distance, looks there for a triangle, turns one of its edges
// into a motion, collects the pairs that fit and refits on them by least squares. Pairs already
// explained leave before the next round. Matrix, importance list and index list share positions,
// so a removal must touch all three alike. The votes keep a bias flag between calls, so a list has
// to be walked from position 0.
constexpr double kPiD = 3.141592653589793;

// Keeps the rows and columns at the ascending positions keep[0..count-1] of
// a matrix of row stride from, laid out at row stride to (to <= from). In
// place: every read lies at or after the position being written.
void compact_matrix(uint8_t* d, uint16_t from, uint16_t to, const uint16_t* keep, uint16_t count) {
  // With from 4, to 3 and keep {0, 2, 3}, entry (1, 1) is written at offset 4 and read from offset
  // 10. Descending loops would overwrite entries still to be read.
  for (uint16_t p = 0; p < count; ++p)
    for (uint16_t q = 0; q < count; ++q)
      d[static_cast<size_t>(p) * to + q] = d[static_cast<size_t>(keep[p]) * from + keep[q]];
}

// Removes position p (its row and column) from a left x left matrix.
void remove_position(uint8_t* d, uint16_t stride, uint16_t left, uint16_t p) {
  // Closes the column gap in all rows first, then moves the rows below p up by one. The stride
  // stays, so the caller must lower its own count afterwards; the old last row and column keep
  // stale bytes.
  for (uint16_t r = 0; r < left; ++r) {
    uint8_t* row = d + static_cast<size_t>(r) * stride;
    // Source and target overlap within the row, hence memmove; for the last position the length is
    // 0.
    std::memmove(row + p, row + p + 1, static_cast<size_t>(left - p - 1));
  }
  for (uint16_t r = p; r + 1 < left; ++r)
    std::memcpy(d + static_cast<size_t>(r) * stride, d + static_cast<size_t>(r + 1) * stride, left - 1u);
}

// Widened before subtracting: 16-bit coordinates can differ by 65535, and two such squares add up
// to 8589672450, beyond 32 bits.
int64_t square_length(const ST_PointS16& a, const ST_PointS16& b) {
  const int64_t dx = int64_t{a.x} - b.x, dy = int64_t{a.y} - b.y;
  return dx * dx + dy * dy;
}

}  // namespace

// The first largest wins on ties. An n of 0 or 1 and a null list all give 0, so the result alone
// does not tell them apart.
uint16_t SxMaxValueIndex(const int16_t* s, uint16_t n) {
  if (s == nullptr) {
    SX_LOGE_CHECK("s == NULL");
    return 0;
  }
  uint16_t best = 0;
  for (uint16_t i = 1; i < n; ++i)
    if (s[i] > s[best]) best = i;
  return best;
}

// Takes the edge between the two points on either side, gets the angle that turns the test edge
// onto the reference edge, then averages the shift left at both points. Pairs are laid out x0, y0,
// x1, y1; after an input error the outputs are untouched.
void SxCal2PtsRotParms(const int16_t* refPair, const int16_t* testPair, float* dx, float* dy, float* dtheta) {
  if (refPair == nullptr || testPair == nullptr || dx == nullptr || dy == nullptr || dtheta == nullptr) {
    SX_LOGE_CHECK("input error");
    return;
  }
  const int64_t px = int64_t{refPair[0]} - refPair[2], py = int64_t{refPair[1]} - refPair[3];
  const int64_t qx = int64_t{testPair[0]} - testPair[2], qy = int64_t{testPair[1]} - testPair[3];
  const int64_t dot = qx * px + qy * py;
  const int64_t cross = qx * py - qy * px;
  double theta = 0;
  // Equal edges exactly a quarter turn apart have a zero dot product and get their angle directly:
  // test edge (10, 0) against reference edge (0, 10) lands here.
  if (py == qx && px == -qy) {
    theta = 1.5707964f;
  } else if (py == -qx && px == qy) {
    theta = 4.712389f;
  } else {
    // The dot product is a whole number, so the tiny addend matters just when it is 0. Since atan
    // covers half a turn, the two corrections restore the quadrant: cross 1 and dot -1 give -45 +
    // 180 = 135 degrees, cross -1 and dot 1 give -45 + 360 = 315.
    theta = std::atan(static_cast<double>(cross) / (static_cast<double>(dot) + 1e-10));
    if (dot < 0) theta += kPiD;
    if (theta < 0) theta += 2 * kPiD;
  }
  const double c = std::cos(theta), s = std::sin(theta);
  double sx = 0, sy = 0;
  for (int i = 0; i < 4; i += 2) {
    sx += refPair[i] - (c * testPair[i] - s * testPair[i + 1]);
    sy += refPair[i + 1] - (s * testPair[i] + c * testPair[i + 1]);
  }
  *dx = static_cast<float>(sx / 2);
  *dy = static_cast<float>(sy / 2);
  *dtheta = static_cast<float>(theta);
}

// Writes the accepted indices in ascending order, which SxUpdateItems depends on. The out array
// needs room for n entries, as all pairs may fit.
uint16_t SxGetConsensusSet(uint16_t* out, const ST_PointS16* refSet, const ST_PointS16* testSet, uint16_t n, float tx,
                           float ty, float theta) {
  if (out == nullptr || refSet == nullptr || testSet == nullptr) {
    SX_LOGE_CHECK("input error");
    return 0;
  }
  const float c = static_cast<float>(std::cos(static_cast<double>(theta)));
  const float s = static_cast<float>(std::sin(static_cast<double>(theta)));
  uint16_t count = 0;
  for (uint16_t i = 0; i < n; ++i) {
    const sxransac::mapped m = sxransac::map_point(testSet[i], c, s, 0.0f, 0.0f);
    const float ex = std::fabs(static_cast<float>(refSet[i].x) - m.x - tx);
    const float ey = std::fabs(static_cast<float>(refSet[i].y) - m.y - ty);
    // Sum of both axis errors, strictly below 4 pixels: 1.5 + 2.4 is accepted, 2 + 2 is not.
    if (ex + ey < 4.0f) out[count++] = i;
  }
  return count;
}

void SxUpdateItems(int16_t* ptImportance, int16_t* ptIndex, uint16_t stride, uint16_t* leftNum, uint8_t* d,
                   uint16_t consensusNum, const int16_t* consensusIndex) {
  if (ptImportance == nullptr || ptIndex == nullptr || leftNum == nullptr || d == nullptr ||
      (consensusIndex == nullptr && consensusNum > 0)) {
    SX_LOGE_CHECK("input error");
    return;
  }
  const uint16_t left = *leftNum;
  // Allocated before anything changes, so a refusal leaves lists, matrix and count as they were.
  SxWorkBlock<uint16_t> keep(left);
  if (!keep) {
    SX_LOGE_CHECK("newLeftPtIndex == NULL");
    return;
  }
  // Position 0 is never searched; the search resumes after each match.
  uint16_t from = 1;
  // One forward pass over two ascending lists; an index that is not found leaves the starting
  // point alone. With ptIndex {0, 2, 5, 7} and consensus {2, 3, 7}, positions 1 and 3 are marked
  // and {5} remains.
  for (uint16_t c = 0; c < consensusNum; ++c) {
    for (uint16_t j = from; j < left; ++j) {
      if (ptIndex[j] != consensusIndex[c]) continue;
      ptIndex[j] = 0;
      from = static_cast<uint16_t>(j + 1);
      break;
    }
  }
  uint16_t kept = 0;
  // Zero is the removal mark, so an entry that already holds 0 goes as well.
  for (uint16_t j = 0; j < left; ++j)
    if (ptIndex[j] != 0) keep.get()[kept++] = j;
  // Copying forward in place works because keep[i] is never below i. Importances are carried over,
  // not recounted.
  for (uint16_t i = 0; i < kept; ++i) {
    ptIndex[i] = ptIndex[keep.get()[i]];
    ptImportance[i] = ptImportance[keep.get()[i]];
  }
  compact_matrix(d, stride, stride, keep.get(), kept);
  *leftNum = kept;
}

// Starts at the most important position p and tries its neighbours q until some third position
// agrees with both. Success returns 1 with the coordinates of edge p-q; 0 means no triangle is
// left. Either way the lists may have shrunk, and leftNum reports the new size.
int SxFindCandi2Pts(int16_t* initRef2Pts, int16_t* initTest2Pts, const ST_PointS16* refSet,
                    const ST_PointS16* testSet, uint8_t* d, int16_t* ptImportance, uint16_t* ptIndex, uint16_t stride,
                    uint16_t* leftNum) {
  if (initRef2Pts == nullptr || initTest2Pts == nullptr || refSet == nullptr || testSet == nullptr || d == nullptr ||
      ptImportance == nullptr || ptIndex == nullptr || leftNum == nullptr) {
    SX_LOGE_CHECK("input error");
    return 0;
  }
  uint16_t left = *leftNum;
  SxWorkBlock<int16_t> tempImportance(left);
  if (!tempImportance) {
    SX_LOGE_CHECK("tempImportance == NULL");
    return 0;
  }
  SxWorkBlock<uint16_t> tempIndex(left);
  if (!tempIndex) {
    SX_LOGE_CHECK("tempIndex == NULL");
    return 0;
  }
  const auto at = [d, stride](uint16_t r, uint16_t c) { return d[static_cast<size_t>(r) * stride + c]; };
  while (left > 2) {
    const uint16_t p = SxMaxValueIndex(ptImportance, left);
    uint16_t nb = 0;
    for (uint16_t j = 0; j < left; ++j) {
      if (at(p, j) != 1) continue;
      tempImportance.get()[nb] = ptImportance[j];
      tempIndex.get()[nb++] = j;
    }
    // Neighbours by decreasing importance (the first on ties); a tried one
    // is marked below every importance.
    for (uint16_t t = 0; t < nb; ++t) {
      uint16_t pick = 0;
      for (uint16_t i = 1; i < nb; ++i)
        if (tempImportance.get()[i] > tempImportance.get()[pick]) pick = i;
      tempImportance.get()[pick] = INT16_MIN;
      const uint16_t q = tempIndex.get()[pick];
      for (uint16_t k = 0; k < left; ++k) {
        // With a zero diagonal, as SxRansac builds it, k can be neither p nor q, so a hit is a
        // true triangle.
        if (at(p, k) != 1 || at(q, k) != 1) continue;
        // Matrix positions are not pair numbers once entries have been dropped; ptIndex translates
        // them.
        const ST_PointS16 &ra = refSet[ptIndex[p]], &rb = refSet[ptIndex[q]];
        const ST_PointS16 &ta = testSet[ptIndex[p]], &tb = testSet[ptIndex[q]];
        const int16_t ref2[4] = {ra.x, ra.y, rb.x, rb.y};
        const int16_t test2[4] = {ta.x, ta.y, tb.x, tb.y};
        std::memcpy(initRef2Pts, ref2, sizeof ref2);
        std::memcpy(initTest2Pts, test2, sizeof test2);
        *leftNum = left;
        return 1;
      }
    }
    // No triangle through p: drop it.
    std::memmove(ptIndex + p, ptIndex + p + 1, sizeof(uint16_t) * (left - p - 1u));
    std::memmove(ptImportance + p, ptImportance + p + 1, sizeof(int16_t) * (left - p - 1u));
    // Needs the old size, so left is lowered after it.
    remove_position(d, stride, left, p);
    --left;
  }
  *leftNum = left;
  return 0;
}

uint16_t SxRansac(const ST_PointS16* refSet, const ST_PointS16* testSet, int16_t n, ST_HMatrix* hMatrix,
                  uint16_t* consensusIndex) {
  if (refSet == nullptr || testSet == nullptr || hMatrix == nullptr || consensusIndex == nullptr || n < 1) {
    SX_LOGE_CHECK("input error");
    return 0;
  }
  const uint16_t count = static_cast<uint16_t>(n);
  // The fill below stores just the ones, so this block has to start out zero. Since n is a
  // positive 16-bit value, count is at most 32767 and i * count + j stays within int.
  SxWorkBlock<uint8_t> dBlock(int64_t{count} * count);
  if (!dBlock) {
    SX_LOGE_CHECK("d == NULL");
    return 0;
  }
  SxWorkBlock<int16_t> importance(count);
  if (!importance) {
    SX_LOGE_CHECK("ptImportance == NULL");
    return 0;
  }
  SxWorkBlock<uint16_t> index(count);
  if (!index) {
    SX_LOGE_CHECK("ptIndex == NULL");
    return 0;
  }
  SxWorkBlock<int16_t> ref2(4);
  if (!ref2) {
    SX_LOGE_CHECK("initRef2Pts == NULL");
    return 0;
  }
  SxWorkBlock<int16_t> test2(4);
  if (!test2) {
    SX_LOGE_CHECK("initTest2Pts == NULL");
    return 0;
  }
  uint8_t* d = dBlock.get();
  int16_t* imp = importance.get();
  uint16_t* ptIndex = index.get();

  // Distance consistency without the diagonal.
  for (uint16_t i = 0; i < count; ++i)
    for (uint16_t j = static_cast<uint16_t>(i + 1); j < count; ++j) {
      const int64_t st = square_length(testSet[i], testSet[j]), sr = square_length(refSet[i], refSet[j]);
      // Points that coincide on either side give no direction for a hypothesis, so such pairs do
      // not support one another.
      if (st == 0 || sr == 0) continue;
      const double gap = std::sqrt(static_cast<double>(st)) - std::sqrt(static_cast<double>(sr));
      // Distances 50 and 53.9 agree (3 after truncation); 50 and 54 do not.
      if (std::fabs(std::trunc(gap)) < 4) d[i * count + j] = d[j * count + i] = 1;
    }
  const auto row_sums = [d](int16_t* out, uint16_t size, uint16_t stride) {
    for (uint16_t i = 0; i < size; ++i) {
      int16_t s = 0;
      // The zero diagonal limits a sum to count - 1, at most 32766, which fits int16_t.
      for (uint16_t j = 0; j < size; ++j) s = static_cast<int16_t>(s + d[static_cast<size_t>(i) * stride + j]);
      out[i] = s;
    }
  };
  row_sums(imp, count, count);
  uint16_t m = 0;
  for (uint16_t i = 0; i < count; ++i)
    if (imp[i] > 2) ptIndex[m++] = i;
  // This early return leaves hMatrix unwritten.
  if (m < 3) return 0;
  const uint16_t stride = m;
  if (m < count) {
    compact_matrix(d, count, stride, ptIndex, m);
    // Recounted because the dropped pairs no longer lend support.
    row_sums(imp, m, stride);
  }

  uint16_t left = m;
  uint16_t best = 0;
  float tx = 0, ty = 0, th = 0;
  for (int round = 0; round < 10; ++round) {
    if (SxFindCandi2Pts(ref2.get(), test2.get(), refSet, testSet, d, imp, ptIndex, stride, &left) == 0) break;
    float rtx = 0, rty = 0, rth = 0;
    SxCal2PtsRotParms(ref2.get(), test2.get(), &rtx, &rty, &rth);
    // Tested against all pairs, including those already dropped from the matrix.
    const uint16_t c = SxGetConsensusSet(consensusIndex, refSet, testSet, count, rtx, rty, rth);
    // Half of the pairs, rounded down, ends the search at once: 4 of 9 is enough.
    if (c >= (count >> 1)) {
      if (c > 0) SxEstimateRotParms(&tx, &ty, &th, refSet, testSet, consensusIndex, c);
      best = c;
      break;
    }
    // On equal counts the later round replaces the fit.
    if (c >= best) {
      if (c > 0) SxEstimateRotParms(&tx, &ty, &th, refSet, testSet, consensusIndex, c);
      best = c;
    }
    if (left < 2) break;
    // Indices stay below 32767, so the signed view reads the same numbers.
    SxUpdateItems(imp, reinterpret_cast<int16_t*>(ptIndex), stride, &left, d, c,
                  reinterpret_cast<const int16_t*>(consensusIndex));
  }
  // Also reached when no round found a set; the matrix is then written from zero shift and angle.
  sxransac::write_hmatrix(hMatrix, tx, ty, th);
  return best;
}

// ===================== point helpers =====================

float SxCal2PtsDist(const ST_PointS16* a, const ST_PointS16* b) {
  if (a == nullptr || b == nullptr) return 0.0f;
  // The absolute difference is at most 65535, which both uint16_t and float hold exactly.
  const float dx = static_cast<uint16_t>(std::abs(int32_t{a->x} - b->x));
  const float dy = static_cast<uint16_t>(std::abs(int32_t{a->y} - b->y));
  return std::sqrt(dx * dx + dy * dy);
}

int16_t SxCal2PtsDistSquare(const ST_PointS16* a, const ST_PointS16* b) {
  if (a == nullptr || b == nullptr) return 0;
  // Keeps the low 16 bits, read as signed: a distance of 100 gives 10000, one of 200 gives 40000 -
  // 65536 = -25536.
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(square_length(*a, *b)) & 0xFFFFu));
}

float SxCal3PtsAngle(ST_PointS16 a, ST_PointS16 vertex, ST_PointS16 c) { return sxransac::angle_at(a, vertex, c); }

float SxCal3PtsAngle_32f(ST_MatchPoint a, ST_MatchPoint vertex, ST_MatchPoint c) {
  return sxransac::angle_at(a, vertex, c);
}

// ===================== point-consistency votes =====================

namespace {

// One flag per point type, kept between calls, so the integer and float votes do not disturb each
// other. Walks over two lists of the same type must not be interleaved.
uint8_t gConsistencyBiasFlag = 0;
uint8_t gConsistencyBiasFlag32f = 0;

template <class P>
bool same_point(const P& a, const P& b) {
  return a.x == b.x && a.y == b.y;
}

// Returns 1 to keep the match at pos and 0 to reject it; an input error also gives 0. Other
// matches vote when their distance and angle to it agree on both sides, and the verdict falls as
// soon as enough have voted.
template <class P>
int consistency_vote(const char* func, uint8_t& flag, const P* ref, const P* test, uint16_t listLen,
                     const uint16_t* list, const int16_t* excluded, uint16_t count, uint16_t pos) {
  // Cleared before the checks, so even an empty list starts a new walk.
  if (pos == 0) flag = 0;
  if (listLen == 0) return 1;
  if (ref == nullptr || test == nullptr || list == nullptr || excluded == nullptr || pos >= listLen) {
    SX_LOGE_FN(func, "%s...input error", func);
    return 0;
  }
  // A count of 10 asks for 5 votes, a count of 5 or less for 2.
  const uint16_t need = count > 5 ? static_cast<uint16_t>(count / 2) : 2;
  const P& r0 = ref[list[pos]];
  const P& t0 = test[list[pos]];
  int farther = 0, nearer = 0, agree = 0;
  for (uint16_t j = 0; j < listLen; ++j) {
    if (j == pos || excluded[j] == 1) continue;
    const P& rj = ref[list[j]];
    const P& tj = test[list[j]];
    const float dr = sxransac::dist(r0, rj), dt = sxransac::dist(t0, tj);
    if (!(std::fabs(dr - dt) < 5.0f)) continue;
    // The second ray of the angle: the next position, or once biased the
    // nearest earlier position still in the vote.
    int other = -1;
    if (flag == 0) {
      if (j + 1 < listLen) other = j + 1;
    } else {
      for (int k = j - 1; k >= 0; --k)
        if (k != pos && excluded[k] == 0) {
          other = k;
          break;
        }
    }
    if (other < 0) continue;
    const float ar = sxransac::angle_at(rj, r0, ref[list[other]]);
    const float at = sxransac::angle_at(tj, t0, test[list[other]]);
    if (!(std::fabs(ar - at) <= 5.0f)) continue;
    bool repeated = false;
    // A test point seen at an earlier list position does not vote again, whether or not that
    // position voted.
    for (uint16_t i = 0; i < j && !repeated; ++i) repeated = same_point(test[list[i]], tj);
    if (repeated) continue;
    ++agree;
    if (dt > dr)
      ++farther;
    else
      ++nearer;
    if (agree < need) continue;
    const int larger = farther > nearer ? farther : nearer;
    // A lopsided split means the distances lean one way: 4 against 1 gives 3 >= 2 and rejects, 3
    // against 2 gives 1 < 1.5 and keeps. The flag then changes the choice of second ray for later
    // positions.
    if (static_cast<float>(std::abs(farther - nearer)) >= static_cast<float>(larger) / 2.0f) {
      flag = 1;
      return 0;
    }
    return 1;
  }
  // Too few votes for a verdict leave the match in.
  return 1;
}

}  // namespace

int SxCheckPointConsistency(const ST_PointS16* refSet, const ST_PointS16* testSet, uint16_t listLen,
                            const uint16_t* list, const int16_t* excluded, uint16_t count, uint16_t pos) {
  return consistency_vote(__func__, gConsistencyBiasFlag, refSet, testSet, listLen, list, excluded, count, pos);
}

int SxCheckPointConsistency_32f(const ST_MatchPoint* refSet, const ST_MatchPoint* testSet, uint16_t listLen,
                                const uint16_t* list, const int16_t* excluded, uint16_t count, uint16_t pos) {
  return consistency_vote(__func__, gConsistencyBiasFlag32f, refSet, testSet, listLen, list, excluded, count, pos);
}
