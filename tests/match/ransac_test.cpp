// The rigid-transform estimators: the consistency RANSAC of the matcher
// against a literal reference and against planted inliers with known
// transforms (seeded sets and the fingerprint generator's placements), the
// least-squares fit, degenerate and bad input, and the shared transform
// operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <set>
#include <vector>

#include "SxAlg.h"
#include "SxImgProc.h"
#include "match_kit.h"
#include "sim/fingergen/fingergen.h"

namespace {

using matchkit::error;
using matchkit::record;
using primkit::lib_log_capture;
using primkit::rng;

// Checks the library's four consistency estimators in two ways: bit for bit against a slow
// reimplementation, and within tolerances against transforms that were planted in the data. A set
// comes from make_planted as float pairs, and to_s16 rounds it for the integer entry. It then goes
// through run to the library and through reference to the reimplementation, and expect_same or
// expect_near_truth judges the result. Both sides report an outcome, whose index order is part of
// the contract: the anchor pair stands last. The fit, the error records, the allocation failures
// and the matrix operations are called directly. A seed fixes a set completely, so adding or
// moving a random draw changes the data behind the thresholds.
class Ransac : public matchkit::match_test {};

// Selects the library function and, in ref_pair and ref_inlier, the tolerances that belong to it.
// The value integer goes with ST_PointS16 sets, the other three with ST_MatchPoint sets.
enum class entry { integer, angle, edge, edge4164 };
const char* entry_name(entry e) {
  switch (e) {
    case entry::integer: return "SxRansacNew";
    case entry::angle: return "SxRansacAngle_32f";
    case entry::edge: return "SxRansacEdage_32f";
    default: return "SxRansacEdage_32f_SX4164";
  }
}

// ---------- a literal reference of the consistency RANSAC ----------

struct outcome {
  // A count of 0 means that nothing was accepted, and index then stays empty. The index values are
  // positions in the input set, in consensus order. Only reference fills in round; run leaves it
  // 0, so expect_same does not compare it.
  uint16_t count = 0;
  std::vector<uint16_t> index;
  ST_HMatrix h{};
  int round = 0;  // 1 or 2 when accepted
};

float fx(int16_t v) { return static_cast<float>(v); }
float fx(float v) { return v; }
// The 16-bit difference is taken in int because it can reach 65535, which a 16-bit result could
// not hold. A float still represents it exactly.
float sub(int16_t a, int16_t b) { return static_cast<float>(int{a} - int{b}); }
float sub(float a, float b) { return a - b; }

// The squares are summed in single precision, also for integer points, because a distance
// difference close to a tolerance must fall on the same side as in the library.
template <class P>
float ref_dist(const P& a, const P& b) {
  const float dx = sub(a.x, b.x), dy = sub(a.y, b.y);
  return std::sqrt(dx * dx + dy * dy);
}

// The angle at v between v->c and v->a, degrees.
template <class P>
float ref_angle(const P& a, const P& v, const P& c) {
  const float ux = sub(c.x, v.x), uy = sub(c.y, v.y), wx = sub(a.x, v.x), wy = sub(a.y, v.y);
  // With a zero-length ray the product is 0, and replacing it by 1 makes the cosine 0/1, so the
  // angle is 90 degrees. A point that coincides with the vertex in both sets therefore gives equal
  // angles and still agrees.
  float z = (ux * ux + uy * uy) * (wx * wx + wy * wy);
  if (z == 0) z = 1;
  const float cs = (ux * wx + uy * wy) / std::sqrt(z);
  // Rounding can push the cosine slightly past 1 or -1, where acos would return NaN and every
  // later comparison would be false.
  if (cs >= 1) return 0;
  if (cs <= -1) return 180;
  return std::acos(cs) * 57.295776f;
}

// Least-squares rotation and translation from test to ref over the pairs listed in L, which must
// not be empty. D and C are k times the centred dot and cross sums, so no centroid is divided out
// before the angle. For test (1,0), (-1,0) and ref (1,1), (-1,-1), dot and cr are both 2 and the
// coordinate sums are 0, so D = C = 4 and the angle is a quarter of pi.
template <class P>
void ref_fit(const std::vector<P>& ref, const std::vector<P>& test, const std::vector<uint16_t>& L, float* tx,
             float* ty, float* th) {
  const size_t k = L.size();
  float D = 0, C = 0;
  // The two point types need different arithmetic to match the library exactly. Integer sums are
  // exact and do not depend on the order of L. Float sums round at each addition, so the order of
  // L and of the operations is part of the expected result.
  if constexpr (std::is_same_v<P, ST_PointS16>) {
    long long a = 0, b = 0, c = 0, d = 0, dot = 0, cr = 0;
    for (uint16_t i : L) {
      a += test[i].x, b += test[i].y, c += ref[i].x, d += ref[i].y;
      dot += static_cast<long long>(test[i].x) * ref[i].x + static_cast<long long>(test[i].y) * ref[i].y;
      cr += static_cast<long long>(test[i].x) * ref[i].y - static_cast<long long>(test[i].y) * ref[i].x;
    }
    const long long kk = static_cast<long long>(k);
    // The conversion to float comes after the exact integer subtraction. Converting the large
    // products first would lose low bits just where the two terms nearly cancel.
    D = static_cast<float>(kk * dot - a * c - b * d);
    C = static_cast<float>(kk * cr - (a * d - b * c));
  } else {
    float a = 0, b = 0, c = 0, d = 0, dot = 0, cr = 0;
    for (uint16_t i : L) {
      a += test[i].x, b += test[i].y, c += ref[i].x, d += ref[i].y;
      dot += test[i].x * ref[i].x + test[i].y * ref[i].y;
      cr += test[i].x * ref[i].y - test[i].y * ref[i].x;
    }
    const float kf = static_cast<float>(k);
    D = kf * dot - a * c - b * d;
    C = kf * cr - (a * d - b * c);
  }
  *th = SxFastAtan2(D, C);
  // The translation is the mean of what the rotation leaves over, so an error in the angle carries
  // over into tx and ty. The angle comes from the library's own SxFastAtan2, which keeps this
  // result comparable bit for bit but makes it no independent check of that function.
  const float s = std::sin(*th), cs = std::cos(*th);
  float sx = 0, sy = 0;
  for (uint16_t i : L) {
    sx += fx(ref[i].x) - (cs * fx(test[i].x) - s * fx(test[i].y));
    sy += fx(ref[i].y) - (s * fx(test[i].x) + cs * fx(test[i].y));
  }
  *tx = sx / static_cast<float>(k);
  *ty = sy / static_cast<float>(k);
}

// Decides whether pairs a and b agree with each other as seen from the anchor. The angle variant
// compares the unsigned angle at the anchor and so does not notice a mirrored triangle. The edge
// variants check the orientation first and then the length of the side from a to b. With sides 10
// and 11.5 edge refuses and edge4164 accepts.
template <class P>
bool ref_pair(entry e, const std::vector<P>& ref, const std::vector<P>& test, int anc, int a, int b) {
  if (e == entry::integer || e == entry::angle)
    return std::fabs(ref_angle(ref[a], ref[anc], ref[b]) - ref_angle(test[a], test[anc], test[b])) < 3.0f;
  const auto cross = [&](const std::vector<P>& s) {
    const float px = sub(s[anc].x, s[a].x), py = sub(s[anc].y, s[a].y);
    const float qx = sub(s[anc].x, s[b].x), qy = sub(s[anc].y, s[b].y);
    return px * qy - py * qx;
  };
  // Opposite signs mean that the triangle is flipped between the sets, which no rigid motion can
  // do. A product of 0, from points in line with the anchor or on top of it, passes on to the
  // length test.
  if (cross(ref) * cross(test) < 0) return false;
  const float tol = e == entry::edge ? 1.0f : 2.0f;
  return std::fabs(ref_dist(ref[a], ref[b]) - ref_dist(test[a], test[b])) < tol;
}

// Tells whether the fitted transform brings test point q close enough to r. The shape of the limit
// differs by entry: whole pixels for the integer one, a sum over both axes for edge4164, and each
// axis alone for the rest. Residuals of 1.7 and 0.4 sum to 2.1 and pass edge4164, but fail the
// limit of 1.2.
template <class P>
bool ref_inlier(entry e, const P& r, const P& q, float tx, float ty, float th) {
  const float c = std::cos(th), s = std::sin(th);
  const float x = (c * fx(q.x) - s * fx(q.y)) + tx, y = (s * fx(q.x) + c * fx(q.y)) + ty;
  if (e == entry::integer) {
    // Rounds half away from zero before comparing, so the effective limit depends on the fraction.
    // Against a reference of 10, a mapped 11.4 becomes 11 and passes, while 11.5 becomes 12 and
    // fails.
    const int xi = static_cast<int>(x >= 0 ? x + 0.5f : x - 0.5f);
    const int yi = static_cast<int>(y >= 0 ? y + 0.5f : y - 0.5f);
    return std::abs(xi - fx(r.x)) <= 1 && std::abs(yi - fx(r.y)) <= 1;
  }
  const float ex = std::fabs(x - fx(r.x)), ey = std::fabs(y - fx(r.y));
  if (e == entry::edge4164) return ex + ey < 2.5f;
  return ex < 1.2f && ey < 1.2f;
}

// Links pairs whose mutual distances agree in both sets and takes the two best linked pairs as
// anchors. For each anchor in turn it narrows the linked pairs to a mutually consistent group,
// fits, drops misfits and fits again. The first anchor whose group is accepted ends the search;
// otherwise the outcome stays empty.
template <class P>
outcome reference(entry e, const std::vector<P>& ref, const std::vector<P>& test) {
  const int n = static_cast<int>(ref.size());
  outcome out;
  if (n < 3) return out;
  std::vector<std::vector<int>> D(n, std::vector<int>(n, 0));
  for (int i = 0; i < n; ++i) {
    // The diagonal counts a pair as its own neighbour, so an importance of 5 means four other
    // pairs agree with it.
    D[i][i] = 1;
    for (int j = i + 1; j < n; ++j)
      if (std::fabs(ref_dist(ref[i], ref[j]) - ref_dist(test[i], test[j])) < 2.0f) D[i][j] = D[j][i] = 1;
  }
  std::vector<int> imp(n);
  // The remainder imitates an 8-bit row sum: 255 ones stay 255, 256 count as 0 and 516 count as 4.
  // Widening the sum would change the result for large sets.
  for (int i = 0; i < n; ++i) imp[i] = std::accumulate(D[i].begin(), D[i].end(), 0) % 256;
  int first = 0, second = 0, fv = 0, sv = 0;
  for (int i = 0; i < n; ++i) {
    // Both comparisons are strict, so among equal importances the earlier pair wins. With all sums
    // equal to 5, pair 0 becomes first and pair 1 becomes second. When a new maximum appears, the
    // old one moves down to second and is not lost.
    if (imp[i] > fv) {
      second = first, sv = fv, first = i, fv = imp[i];
    } else if (imp[i] > sv) {
      second = i, sv = imp[i];
    }
  }
  // Both lists are built before a round runs. A pair is listed when it is linked to the anchor and
  // is itself well linked. The anchor satisfies the first condition through the diagonal, so it is
  // on its own list whenever its importance reaches 5.
  std::vector<uint16_t> lists[2];
  for (int r = 0; r < 2; ++r)
    for (int j = 0; j < n; ++j)
      if (D[r == 0 ? first : second][j] == 1 && imp[j] >= 5) lists[r].push_back(static_cast<uint16_t>(j));
  for (int r = 0; r < 2; ++r) {
    const int anc = r == 0 ? first : second;
    std::vector<uint16_t> L = lists[r];
    const int m = static_cast<int>(L.size());
    if (m == 0) continue;
    std::vector<std::vector<int>> E(m, std::vector<int>(m, 0));
    for (int a = 0; a < m; ++a) {
      E[a][a] = 1;
      // The anchor cannot form a triangle with itself, so its row keeps only the diagonal and its
      // count stays 1. That is below the 4 needed for K, which is why the anchor is left out of
      // the group and added by hand after the first fit.
      if (L[a] == anc) continue;
      for (int b = a + 1; b < m; ++b)
        if (L[b] != anc && ref_pair(e, ref, test, anc, L[a], L[b])) E[a][b] = E[b][a] = 1;
    }
    std::vector<int> cnt(m);
    int best = 0;
    for (int a = 0; a < m; ++a) {
      cnt[a] = std::accumulate(E[a].begin(), E[a].end(), 0) % 256;
      // Strictly greater keeps the first row among equal counts, and that row decides which group
      // is tried.
      if (cnt[a] > cnt[best]) best = a;
    }
    if (m < 3) continue;
    // The group is made of the pairs consistent with the best row that also have a count of at
    // least 4 themselves. They keep the order of L, which fixes the order of the result.
    std::vector<uint16_t> K;
    for (int c = 0; c < m; ++c)
      if (E[best][c] == 1 && cnt[c] >= 4) K.push_back(L[c]);
    // The added 1 stands for the anchor, which is not in K yet: four consistent pairs plus the
    // anchor make the smallest group of five.
    if (K.size() + 1 < 5) continue;
    float tx, ty, th;
    ref_fit(ref, test, K, &tx, &ty, &th);
    // The anchor joins after the fit, so it is judged by a transform it had no part in. It goes to
    // the end because the acceptance test below looks for it there.
    K.push_back(static_cast<uint16_t>(anc));
    std::vector<uint16_t> pass;
    for (uint16_t i : K)
      if (ref_inlier(e, ref[i], test[i], tx, ty, th)) pass.push_back(i);
    if (pass.size() < 5) continue;
    ref_fit(ref, test, pass, &tx, &ty, &th);
    // The order of K survives in pass, so its last entry is the anchor exactly when the anchor
    // passed. Losing other members is tolerated, but losing the anchor ends the round. With eight
    // in K and seven passing, the round succeeds only if the one dropped is not the anchor.
    if (pass.size() != K.size() && pass.back() != anc) continue;
    out.count = static_cast<uint16_t>(pass.size());
    out.index = pass;
    out.h = matchkit::hmatrix(th, tx, ty);
    out.round = r + 1;
    return out;
  }
  return out;
}

// ---------- calling the library ----------

outcome run(entry e, const std::vector<ST_MatchPoint>& ref, const std::vector<ST_MatchPoint>& test) {
  // Calls one of the float entries. The integer value has no case here and would end in the
  // default, so callers pair it with the ST_PointS16 overload. The index buffer has one element
  // more than the set and starts with a filler value, which makes an entry that was counted but
  // not written stand out.
  outcome out;
  std::vector<uint16_t> idx(ref.size() + 1, 0xEEEE);
  ST_HMatrix h{};
  const uint16_t n = static_cast<uint16_t>(ref.size());
  switch (e) {
    case entry::angle: out.count = SxRansacAngle_32f(ref.data(), test.data(), n, &h, idx.data()); break;
    case entry::edge: out.count = SxRansacEdage_32f(ref.data(), test.data(), n, &h, idx.data()); break;
    default: out.count = SxRansacEdage_32f_SX4164(ref.data(), test.data(), n, &h, idx.data()); break;
  }
  out.index.assign(idx.begin(), idx.begin() + out.count);
  out.h = h;
  return out;
}

// Integer points have a single entry, so the first argument is ignored and exists only to let both
// overloads be called alike.
outcome run(entry, const std::vector<ST_PointS16>& ref, const std::vector<ST_PointS16>& test) {
  outcome out;
  std::vector<uint16_t> idx(ref.size() + 1, 0xEEEE);
  ST_HMatrix h{};
  out.count = SxRansacNew(ref.data(), test.data(), static_cast<uint16_t>(ref.size()), &h, idx.data());
  out.index.assign(idx.begin(), idx.begin() + out.count);
  out.h = h;
  return out;
}

// Compares floats without a tolerance, which works because the reference repeats the same
// single-precision steps in the same order. After a rejection the matrix is not compared. A failed
// ASSERT here leaves only this helper, so the calling test goes on with its next set.
void expect_same(const outcome& got, const outcome& want) {
  ASSERT_EQ(got.count, want.count);
  EXPECT_EQ(got.index, want.index);
  if (want.count == 0) return;
  for (int i = 0; i < 9; ++i) EXPECT_EQ(got.h.m[i], want.h.m[i]) << "entry " << i;
  EXPECT_EQ(got.h.angle, want.h.angle);
}

ST_MatchPoint mp(double x, double y) { return {static_cast<float>(x), static_cast<float>(y), 0.0f, 0}; }

// A pair set: inliers under truth (with uniform noise up to noise on the
// reference side), then outliers, shuffled; inlier[i] tells which is which.
struct planted {
  // The three vectors run in parallel: position i in each of them describes the same pair.
  std::vector<ST_MatchPoint> ref, test;
  std::vector<bool> inlier;
};

// The same arguments give the same set. The noise is added to each axis separately, so a planted
// pair can be off by up to noise times the square root of 2.
planted make_planted(uint64_t seed, int inliers, int outliers, const matchkit::rigid& truth, double noise) {
  rng g(seed);
  planted p;
  for (int i = 0; i < inliers + outliers; ++i) {
    const double x = g.unit() * 96, y = g.unit() * 96;
    double rx, ry;
    if (i < inliers) {
      truth.apply(x, y, &rx, &ry);
      rx += (g.unit() * 2 - 1) * noise;
      ry += (g.unit() * 2 - 1) * noise;
    } else {
      // Outliers fall in a box of side 96 moved by the translation but not rotated. One of them
      // can land near its true position by chance.
      rx = g.unit() * 96 + truth.tx;
      ry = g.unit() * 96 + truth.ty;
    }
    p.test.push_back(mp(x, y));
    p.ref.push_back(mp(rx, ry));
    p.inlier.push_back(i < inliers);
  }
  // Fisher-Yates with the seeded source.
  for (size_t i = p.ref.size(); i > 1; --i) {
    // One j serves all three swaps below. Separate draws would tear the pairs apart and make the
    // inlier marks wrong.
    const size_t j = static_cast<size_t>(g.uniform(0, static_cast<int64_t>(i) - 1));
    std::swap(p.ref[i - 1], p.ref[j]);
    std::swap(p.test[i - 1], p.test[j]);
    // Elements of std::vector<bool> are proxy objects and not real references, so the container's
    // own static swap is needed.
    std::vector<bool>::swap(p.inlier[i - 1], p.inlier[j]);
  }
  return p;
}

// Rounds half away from zero, moving a point by up to 0.5 on each axis. Since ref and test are
// both rounded, even a set planted without noise is no longer exactly rigid.
std::vector<ST_PointS16> to_s16(const std::vector<ST_MatchPoint>& v) {
  std::vector<ST_PointS16> out;
  for (const auto& p : v)
    out.push_back({static_cast<int16_t>(std::lround(p.x)), static_cast<int16_t>(std::lround(p.y))});
  return out;
}

// The angles are compared through their wrapped gap, so 3.14 and -3.14 count as about 0.003 apart.
// The translation is the image of the origin: a small angle error turns about the centroid and
// moves it by error times distance, which is why shiftTol is far larger than the accuracy at the
// points themselves. The remaining checks demand a proper rotation with the fixed bottom row.
void expect_near_truth(const ST_HMatrix& h, const matchkit::rigid& truth, double angleTol, double shiftTol) {
  EXPECT_NEAR(matchkit::angle_gap(h.angle, truth.theta), 0.0, angleTol);
  EXPECT_NEAR(h.m[2], truth.tx, shiftTol);
  EXPECT_NEAR(h.m[5], truth.ty, shiftTol);
  EXPECT_FLOAT_EQ(h.m[0], std::cos(h.angle));
  EXPECT_FLOAT_EQ(h.m[3], std::sin(h.angle));
  EXPECT_EQ(h.m[1], -h.m[3]);
  EXPECT_EQ(h.m[4], h.m[0]);
  EXPECT_EQ(h.m[6], 0.0f);
  EXPECT_EQ(h.m[7], 0.0f);
  EXPECT_EQ(h.m[8], 1.0f);
}

// ---------- the live estimators ----------

TEST_F(Ransac, AgreesWithTheLiteralReferenceOnSeededSets) {
  // Sets of every kind: mostly consistent, half outliers, few pairs, noise
  // near the tolerances; the float and the integer entries alike.
  int accepted = 0, secondRound = 0;
  for (uint64_t seed = 1; seed <= 120; ++seed) {
    rng g(seed * 7919);
    const matchkit::rigid truth{(g.unit() * 2 - 1) * M_PI, (g.unit() * 2 - 1) * 20, (g.unit() * 2 - 1) * 20};
    // The two counts are drawn independently, so sets too small for any group of five occur as
    // well. There both sides must agree on rejecting.
    const int in = static_cast<int>(g.uniform(0, 25)), out = static_cast<int>(g.uniform(0, 25));
    const planted p = make_planted(seed, in, out, truth, g.unit() * 1.5);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (entry e : {entry::angle, entry::edge, entry::edge4164}) {
      SCOPED_TRACE(entry_name(e));
      const outcome want = reference(e, p.ref, p.test);
      expect_same(run(e, p.ref, p.test), want);
      // Only agreement is required for a single set. These counters make sure that the seeds as a
      // whole do not reduce the test to comparing empty results.
      accepted += want.count > 0;
      secondRound += want.round == 2;
    }
    const auto r16 = to_s16(p.ref), t16 = to_s16(p.test);
    const outcome want = reference(entry::integer, r16, t16);
    expect_same(run(entry::integer, r16, t16), want);
    accepted += want.count > 0;
  }
  // The sets exercise both outcomes.
  EXPECT_GT(accepted, 100);
  // There are 480 runs, four entries on 120 seeds, so this bound demands more than ten rejections.
  EXPECT_LT(accepted, 470);
  EXPECT_GT(secondRound, 0);
}

TEST_F(Ransac, AgreesWithTheLiteralReferenceOnLargeSets) {
  // Rows of hundreds of entries: the importance sums run over many words
  // and wrap modulo 256 on the way.
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    rng g(seed * 104729);
    const matchkit::rigid truth{(g.unit() * 2 - 1) * M_PI, (g.unit() * 2 - 1) * 20, (g.unit() * 2 - 1) * 20};
    // The sets have 210, 420 and 630 pairs. In the last one 360 are inliers, and a row with just
    // those ones would count as 104 after the wrap.
    const int in = 120 * static_cast<int>(seed), out = 90 * static_cast<int>(seed);
    const planted p = make_planted(seed, in, out, truth, 0.5);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const outcome want = reference(entry::angle, p.ref, p.test);
    expect_same(run(entry::angle, p.ref, p.test), want);
    const auto r16 = to_s16(p.ref), t16 = to_s16(p.test);
    expect_same(run(entry::integer, r16, t16), reference(entry::integer, r16, t16));
  }
}

TEST_F(Ransac, RecoversPlantedTransformsAmongOutliers) {
  struct row {
    int inliers, outliers;
    double noise;
  };
  const row rows[] = {{8, 0, 0.0}, {12, 6, 0.0}, {20, 20, 0.0}, {30, 15, 0.2}, {40, 40, 0.2}};
  for (const row& r : rows)
    for (uint64_t seed = 1; seed <= 8; ++seed) {
      // Adding the inlier count to the seed gives each row of the table its own transforms.
      rng g(seed * 104729 + static_cast<uint64_t>(r.inliers));
      const matchkit::rigid truth{(g.unit() * 2 - 1) * M_PI, (g.unit() * 2 - 1) * 25, (g.unit() * 2 - 1) * 25};
      const planted p = make_planted(seed + 1000, r.inliers, r.outliers, truth, r.noise);
      SCOPED_TRACE("inliers " + std::to_string(r.inliers) + " outliers " + std::to_string(r.outliers) + " seed " +
                   std::to_string(seed));
      for (entry e : {entry::angle, entry::edge, entry::edge4164}) {
        SCOPED_TRACE(entry_name(e));
        const outcome got = run(e, p.ref, p.test);
        ASSERT_GE(got.count, 5);
        for (uint16_t i : got.index) EXPECT_TRUE(p.inlier[i]) << "pair " << i << " is an outlier";
        // Integer division sets the floors to 6, 9, 15, 22 and 30. Some loss is allowed because
        // outliers can disturb the first fit and push inliers over the limit.
        EXPECT_GE(got.count, r.inliers * 3 / 4);
        expect_near_truth(got.h, truth, 0.03, 0.6);
      }
    }
}

TEST_F(Ransac, IntegerEntryRecoversPlantedTransforms) {
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    rng g(seed * 31337);
    const matchkit::rigid truth{(g.unit() * 2 - 1) * M_PI, (g.unit() * 2 - 1) * 25, (g.unit() * 2 - 1) * 25};
    const planted p = make_planted(seed + 77, 25, 15, truth, 0.0);
    const auto ref = to_s16(p.ref), test = to_s16(p.test);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const outcome got = run(entry::integer, ref, test);
    ASSERT_GE(got.count, 5);
    for (uint16_t i : got.index) EXPECT_TRUE(p.inlier[i]) << "pair " << i << " is an outlier";
    // The tolerances are wider than for the float entries because both sets were rounded to whole
    // pixels before the fit.
    expect_near_truth(got.h, truth, 0.05, 1.0);
  }
}

TEST_F(Ransac, RecoversTheTransformBetweenTwoGeneratorPlacements) {
  // Two sensor windows on one master print: a master point seen in both
  // gives a pair, and the placements give the true transform between them.
  constexpr int kW = 64, kH = 80;
  struct pl {
    fingergen::placement sample, tpl;
  };
  const pl cases[] = {{{0, 150, 200}, {0, 160, 195}},
                      {{12, 150, 200}, {-9, 158, 207}},
                      {{-25, 120, 180}, {20, 128, 170}},
                      {{170, 150, 150}, {-175, 146, 158}}};
  for (size_t c = 0; c < std::size(cases); ++c) {
    SCOPED_TRACE("placement " + std::to_string(c));
    const matchkit::window_pair win{cases[c].sample, cases[c].tpl, kW, kH};
    const matchkit::rigid truth = win.truth();

    rng g(c + 5);
    std::vector<ST_MatchPoint> ref, test;
    std::vector<bool> inlier;
    // A point that leaves the template window is drawn again without advancing the size, so the
    // loop ends only if the two windows overlap. The outlier choice depends on the size alone, so
    // the retry fills the same slot. The result is 30 true pairs and 15 outliers.
    while (ref.size() < 45) {
      const float u = static_cast<float>(g.unit() * kW), v = static_cast<float>(g.unit() * kH);
      float x, y;
      win.map(u, v, &x, &y);
      const bool outlier = ref.size() % 3 == 2;
      if (outlier) {
        x = static_cast<float>(g.unit() * kW);
        y = static_cast<float>(g.unit() * kH);
      } else if (x < 0 || y < 0 || x >= kW || y >= kH) {
        continue;  // not on the template window
      }
      // The sample window supplies the test side and the template window the reference side. That
      // matches the direction of truth, which maps sample to template; swapping them would require
      // the inverse.
      test.push_back({u, v, 0, 0});
      ref.push_back({x, y, 0, 0});
      inlier.push_back(!outlier);
    }
    for (entry e : {entry::angle, entry::edge, entry::edge4164}) {
      SCOPED_TRACE(entry_name(e));
      // An outlier that slips into the first fit can cost inliers at the
      // inlier test; what is accepted is inliers only, and their refit.
      const outcome got = run(e, ref, test);
      ASSERT_GE(got.count, 5);
      for (uint16_t i : got.index) EXPECT_TRUE(inlier[i]);
      expect_near_truth(got.h, truth, 0.01, 0.3);
    }
  }
}

TEST_F(Ransac, IdenticalAndTranslatedSetsAreAcceptedWhole) {
  // Five is the smallest set that can be accepted: each of the four pairs besides the anchor then
  // counts exactly 4. At 255 the row sums reach the largest value that does not wrap.
  for (int n : {5, 6, 17, 160, 255}) {
    for (const auto& shift : {std::pair<float, float>{0, 0}, {7, -3}}) {
      SCOPED_TRACE("n " + std::to_string(n) + " shift " + std::to_string(shift.first));
      rng g(static_cast<uint64_t>(n));
      std::vector<ST_MatchPoint> test, ref;
      std::vector<ST_PointS16> t16, r16;
      for (int i = 0; i < n; ++i) {
        const int x = static_cast<int>(g.uniform(0, 95)), y = static_cast<int>(g.uniform(0, 95));
        test.push_back(mp(x, y));
        ref.push_back(mp(x + shift.first, y + shift.second));
        t16.push_back({static_cast<int16_t>(x), static_cast<int16_t>(y)});
        r16.push_back({static_cast<int16_t>(x + shift.first), static_cast<int16_t>(y + shift.second)});
      }
      // The anchors are pairs 0 and 1; round 1 takes everything, anchor last.
      std::vector<uint16_t> order(n);
      // For n = 5 the rotation turns 0 1 2 3 4 into 1 2 3 4 0. The importances are all equal, so
      // the tie makes pair 0 the anchor, and it ends up last.
      std::iota(order.begin() + 1, order.end(), uint16_t{1});
      std::rotate(order.begin(), order.begin() + 1, order.end());
      order.back() = 0;
      for (entry e : {entry::integer, entry::angle, entry::edge, entry::edge4164}) {
        SCOPED_TRACE(entry_name(e));
        const outcome got = e == entry::integer ? run(e, r16, t16) : run(e, ref, test);
        ASSERT_EQ(got.count, n);
        EXPECT_EQ(got.index, order);
        // Exactly the identity for identical sets; a shift rounds the sums.
        const float tol = shift.first == 0 ? 0.0f : 1e-6f;
        EXPECT_NEAR(got.h.angle, 0.0f, tol);
        EXPECT_NEAR(got.h.m[0], 1.0f, tol);
        EXPECT_NEAR(got.h.m[1], 0.0f, tol);
        EXPECT_NEAR(got.h.m[2], shift.first, 1e-4);
        EXPECT_NEAR(got.h.m[5], shift.second, 1e-4);
      }
    }
  }
}

TEST_F(Ransac, RoundTwoAcceptsWhenTheFirstAnchorIsDisplaced) {
  // Eight far-apart pairs of one translation; the first anchor (pair 0) is
  // moved in the test set by less than the distance tolerance but more than
  // the inlier tolerance, so round 1 fails its acceptance and round 2 (anchor
  // pair 1) accepts the seven others.
  const double pts[8][2] = {{10, 12}, {90, 15}, {85, 88}, {12, 80}, {50, 5}, {5, 45}, {92, 50}, {48, 93}};
  std::vector<ST_MatchPoint> ref, test;
  std::vector<ST_PointS16> r16, t16;
  for (const auto& p : pts) {
    ref.push_back(mp(p[0] + 4, p[1] - 2));
    test.push_back(mp(p[0], p[1]));
    r16.push_back({static_cast<int16_t>(p[0] + 4), static_cast<int16_t>(p[1] - 2)});
    t16.push_back({static_cast<int16_t>(p[0]), static_cast<int16_t>(p[1])});
  }
  // The move is about 1.75 long, so no distance changes by 2 or more. All eight importances stay
  // equal, and pairs 0 and 1 become the anchors. The 1.7 on x exceeds the axis limit of 1.2, while
  // the sum of 2.1 stays below the 2.5 of edge4164.
  test[0].x += 1.7f;
  test[0].y += 0.4f;
  // A whole step of 2 serves the integer set. No other pair has the same y, so the distances
  // change by slightly less than 2 and the links hold, but the first anchor ends two pixels off
  // under the fit of the others.
  t16[0].x = static_cast<int16_t>(t16[0].x + 2);
  const std::vector<uint16_t> want = {2, 3, 4, 5, 6, 7, 1};
  for (entry e : {entry::integer, entry::angle, entry::edge, entry::edge4164}) {
    SCOPED_TRACE(entry_name(e));
    const outcome got = e == entry::integer ? run(e, r16, t16) : run(e, ref, test);
    const outcome lit = e == entry::integer ? reference(e, r16, t16) : reference(e, ref, test);
    expect_same(got, lit);
    if (e == entry::edge4164) continue;  // its wider inlier test takes pair 0 in round 1
    EXPECT_EQ(lit.round, 2);
    ASSERT_FALSE(got.index.empty());
    EXPECT_EQ(got.index.back(), 1);
    // The integer test's rounding keeps pair 0 after the refit; the float
    // tests drop it.
    if (e == entry::integer) continue;
    EXPECT_EQ(got.index, want);
    // Pair 0 still pulls on the first fit of round 2. Once it is dropped, the refit sees only
    // exact pairs, so the shift comes out within rounding.
    EXPECT_NEAR(got.h.m[2], 4.0, 1e-4);
    EXPECT_NEAR(got.h.m[5], -2.0, 1e-4);
  }
}

TEST_F(Ransac, FewPairsAndBadInput) {
  std::vector<ST_MatchPoint> p32;
  std::vector<ST_PointS16> p16;
  for (int i = 0; i < 6; ++i) {
    p32.push_back(mp(i * 13 % 50, i * 29 % 50));
    p16.push_back({static_cast<int16_t>(i * 13 % 50), static_cast<int16_t>(i * 29 % 50)});
  }
  ST_HMatrix h = matchkit::hmatrix(0.3f, 1, 2);
  const ST_HMatrix untouched = h;
  std::vector<uint16_t> idx(8, 0xABCD);
  using fn32 = uint16_t (*)(const ST_MatchPoint*, const ST_MatchPoint*, uint16_t, ST_HMatrix*, uint16_t*);
  const std::pair<const char*, fn32> floats[] = {{"SxRansacAngle_32f", SxRansacAngle_32f},
                                                  {"SxRansacEdage_32f", SxRansacEdage_32f},
                                                  {"SxRansacEdage_32f_SX4164", SxRansacEdage_32f_SX4164}};
  // The integer entry takes another point type and cannot be in the table, so a name that is not
  // found there falls through to SxRansacNew.
  const auto call = [&](const char* name, uint16_t n, bool nullRef) -> uint16_t {
    for (const auto& f : floats)
      if (std::string(f.first) == name) return f.second(nullRef ? nullptr : p32.data(), p32.data(), n, &h, idx.data());
    return SxRansacNew(nullRef ? nullptr : p16.data(), p16.data(), n, &h, idx.data());
  };
  for (const char* name : {"SxRansacNew", "SxRansacAngle_32f", "SxRansacEdage_32f", "SxRansacEdage_32f_SX4164"}) {
    SCOPED_TRACE(name);
    lib_log_capture cap(1, 1);
    for (uint16_t n : {0, 1, 2}) {
      EXPECT_EQ(call(name, n, false), 0);
      // Reading the records also consumes them, so each size must produce exactly one. The text
      // names SxRansacNew for all four entries.
      EXPECT_EQ(matchkit::records(cap), (std::vector<record>{{"", 2, "SxRansacNew...setLength < 3"}}));
    }
    EXPECT_EQ(call(name, 6, true), 0);
    EXPECT_EQ(matchkit::records(cap),
              (std::vector<record>{error(name, "SxRansacNew...(refSet == NULL) || (testSet == NULL)")}));
    // Three or four pairs, even identical ones, cannot form a consistent
    // group of five: nothing accepted, and no record.
    for (uint16_t n : {3, 4}) EXPECT_EQ(call(name, n, false), 0);
    EXPECT_TRUE(matchkit::records(cap).empty());
    // A rejection must leave both outputs as the caller had them, which holds for the short set,
    // the null set and the set without a group.
    EXPECT_EQ(std::memcmp(&h, &untouched, sizeof h), 0);
    EXPECT_EQ(idx, std::vector<uint16_t>(8, 0xABCD));
  }
}

TEST_F(Ransac, OptionalOutputsMayBeMissing) {
  const planted p = make_planted(99, 20, 10, {0.4, 3, -5}, 0.0);
  std::vector<uint16_t> idx(p.ref.size());
  ST_HMatrix h{};
  const uint16_t n = static_cast<uint16_t>(p.ref.size());
  const uint16_t full = SxRansacAngle_32f(p.ref.data(), p.test.data(), n, &h, idx.data());
  ASSERT_GT(full, 0);
  // The count must not depend on which outputs were asked for, so each call with a missing output
  // is compared with the full call.
  EXPECT_EQ(SxRansacAngle_32f(p.ref.data(), p.test.data(), n, nullptr, idx.data()), full);
  EXPECT_EQ(SxRansacAngle_32f(p.ref.data(), p.test.data(), n, &h, nullptr), full);
  EXPECT_EQ(SxRansacEdage_32f(p.ref.data(), p.test.data(), n, nullptr, nullptr),
            SxRansacEdage_32f(p.ref.data(), p.test.data(), n, &h, idx.data()));
  const auto r16 = to_s16(p.ref), t16 = to_s16(p.test);
  EXPECT_EQ(SxRansacNew(r16.data(), t16.data(), n, nullptr, nullptr), SxRansacNew(r16.data(), t16.data(), n, &h, idx.data()));
}

TEST_F(Ransac, ImportanceCountsWrapAbove255Pairs) {
  // 256 identical pairs: every 8-bit row sum wraps to 0, no anchor has a
  // list, and nothing is accepted; 255 pairs are still taken whole.
  std::vector<ST_MatchPoint> p;
  for (int i = 0; i < 256; ++i) p.push_back(mp(i % 16 * 6, i / 16 * 6));
  EXPECT_EQ(SxRansacAngle_32f(p.data(), p.data(), 256, nullptr, nullptr), 0);
  EXPECT_EQ(SxRansacAngle_32f(p.data(), p.data(), 255, nullptr, nullptr), 255);
  // Past 512 the sums wrap twice: 516 gives 4 (under the list's 5), so
  // nothing; around it the literal reference says what comes.
  std::vector<ST_MatchPoint> q;
  for (int i = 0; i < 520; ++i) q.push_back(mp(i % 24 * 4, i / 24 * 4));
  EXPECT_EQ(SxRansacAngle_32f(q.data(), q.data(), 516, nullptr, nullptr), 0);
  // The sizes sit on both sides of the list's limit: 515 wraps to 3 and 516 to 4, while 517 gives
  // 5. At 517 the rows besides the anchor's count 516 ones, which wrap to 4 and just reach the
  // minimum for the group.
  for (size_t n : {515, 516, 517, 520}) {
    SCOPED_TRACE(n);
    const std::vector<ST_MatchPoint> s(q.begin(), q.begin() + static_cast<long>(n));
    expect_same(run(entry::angle, s, s), reference(entry::angle, s, s));
  }
}

TEST_F(Ransac, EveryAllocationFailureIsCleanAndNamed) {
  const planted p = make_planted(5, 12, 4, {1.0, 2, 3}, 0.0);
  const auto r16 = to_s16(p.ref), t16 = to_s16(p.test);
  const uint16_t n = static_cast<uint16_t>(p.ref.size());
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(
      [&] { return SxRansacEdage_32f(p.ref.data(), p.test.data(), n, nullptr, nullptr) > 0; }));
  uint64_t count = 0;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(
      [&] { return SxRansacNew(r16.data(), t16.data(), n, nullptr, nullptr) > 0; }, primkit::on_fault::must_fail,
      &count));
  // With 16 pairs this makes 20 allocations. Their order is what the numbers further down rely on:
  // 1 is the row pointers, 2 to n + 1 are the rows, then come importance and the two lists. A new
  // allocation in the library shifts them.
  EXPECT_EQ(count, 1u + n + 3u);  // row pointers, the rows, importance and the two lists

  // Runs one entry with its nth allocation failing and returns the captured records as "function:
  // message". The fault is switched off again before returning so that it cannot reach the next
  // call.
  const auto failing = [&](uint64_t nth, bool integer) {
    lib_log_capture cap(1, 3);
    trusty::host::heap_fail_nth(nth);
    if (integer)
      SxRansacNew(r16.data(), t16.data(), n, nullptr, nullptr);
    else
      SxRansacAngle_32f(p.ref.data(), p.test.data(), n, nullptr, nullptr);
    trusty::host::heap_fail_nth(0);
    std::vector<std::string> out;
    for (const auto& r : matchkit::records(cap)) out.push_back(r.func + ": " + r.message);
    return out;
  };
  EXPECT_EQ(failing(1, true).back(), "SxRansacNew: SxRansacNew...pDArray == NULL");
  // The fourth allocation is the third row, hence index 2 in the message. Taking the last record
  // skips the one the allocator writes first.
  EXPECT_EQ(failing(4, true).back(), "SxRansacNew: SxRansacNew...pDArray[2] == NULL");
  EXPECT_EQ(failing(4, false).size(), 1u);  // the allocator's own record only
  EXPECT_EQ(failing(n + 2, false).back(), "SxRansacAngle_32f: SxRansacNew...pImportance == NULL");
  EXPECT_EQ(failing(n + 3, false).back(), "SxRansacAngle_32f: SxRansacNew...pConsTmp1 == NULL");
  EXPECT_EQ(failing(n + 4, true).back(), "SxRansacNew: SxRansacNew...pConsTmp2 == NULL");
}

// ---------- the least-squares fit ----------

TEST_F(Ransac, FitTakesTheTableAnglesAndTheMinusPiCase) {
  // Two pairs whose centred dot (x) and cross (y) sums are equal in
  // magnitude: the angle comes exact from the table.
  struct row {
    // Two reference points as x, y, x, y, matched in order with the test points (1,0) and (-1,0).
    // In the second row dot is 2 and the cross sum is -2, so the angle is minus a quarter of pi.
    int16_t r[4];
    float theta;
  };
  const row rows[] = {{{1, 1, -1, -1}, 0.7853982f},    // x > 0, y > 0
                      {{1, -1, -1, 1}, -0.7853982f},   // x > 0, y < 0
                      {{-1, 1, 1, -1}, 2.3561945f},    // x < 0, y > 0
                      {{-1, -1, 1, 1}, -2.3561945f},   // x < 0, y < 0
                      {{-1, 0, 1, 0}, -3.1415927f}};   // x < 0, y = 0
  const ST_PointS16 test[2] = {{1, 0}, {-1, 0}};
  const uint16_t list[2] = {0, 1};
  for (const row& r : rows) {
    const ST_PointS16 ref[2] = {{r.r[0], r.r[1]}, {r.r[2], r.r[3]}};
    // The outputs start at 9, a value no row expects, so an output that is not written fails the
    // check.
    float dx = 9, dy = 9, th = 9;
    EXPECT_EQ(SxEstimateRotParms(&dx, &dy, &th, ref, test, list, 2), 2);
    EXPECT_EQ(th, r.theta);
    // The translation is the mean residual: zero for these centred sets.
    EXPECT_NEAR(dx, 0, 1e-6);
    EXPECT_NEAR(dy, 0, 1e-6);
    std::vector<ST_MatchPoint> rf = {mp(ref[0].x, ref[0].y), mp(ref[1].x, ref[1].y)};
    std::vector<ST_MatchPoint> tf = {mp(1, 0), mp(-1, 0)};
    EXPECT_EQ(SxEstimateRotParms_32f(&dx, &dy, &th, rf.data(), tf.data(), list, 2), 2);
    EXPECT_EQ(th, r.theta);
  }
}

TEST_F(Ransac, FitMatchesADoublePrecisionFitWithinThePolynomialError) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    rng g(seed);
    const int k = static_cast<int>(g.uniform(2, 60));
    const matchkit::rigid truth{(g.unit() * 2 - 1) * M_PI, (g.unit() * 2 - 1) * 40, (g.unit() * 2 - 1) * 40};
    const planted p = make_planted(seed, k, 0, truth, 0.7);
    std::vector<uint16_t> list(k);
    std::iota(list.begin(), list.end(), uint16_t{0});
    // The closed-form fit in double precision.
    double sqx = 0, sqy = 0, srx = 0, sry = 0, dot = 0, cr = 0;
    for (int i = 0; i < k; ++i) {
      sqx += p.test[i].x, sqy += p.test[i].y, srx += p.ref[i].x, sry += p.ref[i].y;
      dot += double{p.test[i].x} * p.ref[i].x + double{p.test[i].y} * p.ref[i].y;
      cr += double{p.test[i].x} * p.ref[i].y - double{p.test[i].y} * p.ref[i].x;
    }
    // The same closed form as in ref_fit, but with the standard arctangent, so the difference from
    // the library comes from its fast arctangent and from single precision.
    const double th = std::atan2(k * cr - (sqx * sry - sqy * srx), k * dot - sqx * srx - sqy * sry);
    const double tx = (srx - (std::cos(th) * sqx - std::sin(th) * sqy)) / k;
    const double ty = (sry - (std::sin(th) * sqx + std::cos(th) * sqy)) / k;
    float dx, dy, dt;
    ASSERT_EQ(SxEstimateRotParms_32f(&dx, &dy, &dt, p.ref.data(), p.test.data(), list.data(), static_cast<uint16_t>(k)), k);
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The fast arctangent errs by up to 5.1e-3 rad; the translation follows.
    EXPECT_NEAR(matchkit::angle_gap(dt, th), 0, 5.2e-3);
    // The test points average near (48, 48), about 68 from the origin. An angle error of 5.1e-3
    // there moves the translation by about 0.35, and the limit leaves room for centroids farther
    // out.
    EXPECT_NEAR(dx, tx, 0.6);
    EXPECT_NEAR(dy, ty, 0.6);
  }
}

TEST_F(Ransac, IntegerFitSumsLargeCoordinatesExactly) {
  // 200 pairs near +-30000: 32-bit sums would overflow; the fit still finds
  // the translation of the set.
  std::vector<ST_PointS16> ref, test;
  // One pair adds up to about 1.8e9 to the dot sum, so two can already pass the 32-bit limit. The
  // pattern spreads points over the corners and keeps the shifted values within 16 bits.
  for (int i = 0; i < 200; ++i) {
    const int16_t x = static_cast<int16_t>(i % 2 ? 30000 - i : -30000 + i);
    const int16_t y = static_cast<int16_t>(i % 3 ? 29000 - 7 * i : -29000 + 5 * i);
    test.push_back({x, y});
    ref.push_back({static_cast<int16_t>(x - 5), static_cast<int16_t>(y + 9)});
  }
  std::vector<uint16_t> list(200);
  std::iota(list.begin(), list.end(), uint16_t{0});
  float dx, dy, th;
  ASSERT_EQ(SxEstimateRotParms(&dx, &dy, &th, ref.data(), test.data(), list.data(), 200), 200);
  // Exact zero is right here. For a pure shift of (-5, 9) both k times the cross sum and the
  // product of the coordinate sums equal k(9a + 5b), where a and b are the test sums, and exact
  // integers cancel completely.
  EXPECT_EQ(th, 0.0f);
  EXPECT_NEAR(dx, -5, 0.01);
  EXPECT_NEAR(dy, 9, 0.01);
}

TEST_F(Ransac, FitRefusesMissingArgumentsWithItsRecords) {
  const ST_PointS16 p16[2] = {{1, 2}, {3, 4}};
  const ST_MatchPoint p32[2] = {mp(1, 2), mp(3, 4)};
  const uint16_t list[2] = {0, 1};
  float dx = 7, dy = 7, th = 7;
  lib_log_capture cap(1);
  EXPECT_EQ(SxEstimateRotParms(nullptr, &dy, &th, p16, p16, list, 2), -1);
  EXPECT_EQ(SxEstimateRotParms(&dx, &dy, &th, p16, p16, nullptr, 2), -1);
  EXPECT_EQ(SxEstimateRotParms(&dx, &dy, &th, p16, p16, list, 0), -1);
  EXPECT_EQ(SxEstimateRotParms(&dx, &dy, &th, p16, nullptr, list, 2), -1);
  EXPECT_EQ(SxEstimateRotParms_32f(&dx, &dy, nullptr, p32, p32, list, 2), -1);
  // The refused calls must not touch the outputs that were given, so the starting value 7 is still
  // there.
  EXPECT_EQ(dx, 7);
  EXPECT_EQ(dy, 7);
  EXPECT_EQ(th, 7);
  const std::string f = "SxEstimateRotParms", f32 = "SxEstimateRotParms_32f";
  // The order follows the calls above. A missing list and a count of zero share one message, so
  // that message appears twice.
  EXPECT_EQ(matchkit::records(cap),
            (std::vector<record>{error(f, f + "...(dx == NULL) || (dy == NULL) || (dtheta == NULL)"),
                                 error(f, f + "...(consensusSetIndex == NULL) || (consensusSetNums == 0)"),
                                 error(f, f + "...(consensusSetIndex == NULL) || (consensusSetNums == 0)"),
                                 error(f, f + "...(refSet == NULL) || (testSet == NULL)"),
                                 error(f32, f32 + "...(dx == NULL) || (dy == NULL) || (dtheta == NULL)")}));
}

// ---------- the transforms every matching stage shares ----------

TEST_F(Ransac, InverseAndCompositionOfRigidTransforms) {
  // For a rotation the inverse is its transpose, with the translation turned back and negated. No
  // determinant is divided out, so these formulas hold for rigid matrices and not for scaled ones.
  const ST_HMatrix a = matchkit::hmatrix(0.7f, 12.5f, -3.25f);
  ST_HMatrix inv{};
  SxInvertHmatrix(&inv, &a);
  // The stated entries: [a, -b, b ty - tx d; -c, d, tx c - ty a].
  EXPECT_EQ(inv.m[0], a.m[0]);
  EXPECT_EQ(inv.m[1], -a.m[1]);
  EXPECT_EQ(inv.m[2], a.m[1] * a.m[5] - a.m[2] * a.m[4]);
  EXPECT_EQ(inv.m[3], -a.m[3]);
  EXPECT_EQ(inv.m[4], a.m[4]);
  EXPECT_EQ(inv.m[5], a.m[2] * a.m[3] - a.m[5] * a.m[0]);
  EXPECT_EQ(inv.angle, -0.7f);
  ST_HMatrix id{};
  // The second argument is applied first and the third after it, and the destination is returned
  // so that calls can be chained. The result id is used again below, where its angle must be
  // exactly 0.
  EXPECT_EQ(SxComposeHmatrix(&id, &a, &inv), &id);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(id.m[i], (i % 4 == 0) ? 1.0 : 0.0, 1e-5) << i;
  EXPECT_EQ(id.angle, 0.0f);

  // b after a maps a point as the two maps one after the other.
  const ST_HMatrix b = matchkit::hmatrix(-2.0f, -4, 9);
  ST_HMatrix ba{};
  SxComposeHmatrix(&ba, &a, &b);
  const float x = 5, y = -7;
  const float ax = a.m[0] * x + a.m[1] * y + a.m[2], ay = a.m[3] * x + a.m[4] * y + a.m[5];
  EXPECT_NEAR(ba.m[0] * x + ba.m[1] * y + ba.m[2], b.m[0] * ax + b.m[1] * ay + b.m[2], 1e-4);
  EXPECT_NEAR(ba.m[3] * x + ba.m[4] * y + ba.m[5], b.m[3] * ax + b.m[4] * ay + b.m[5], 1e-4);
  EXPECT_EQ(ba.angle, 0.7f + -2.0f);

  // Angles wrap by one step of 2 pi into (-pi, pi].
  const ST_HMatrix r3 = matchkit::hmatrix(3.0f, 0, 0), rm3 = matchkit::hmatrix(-3.0f, 0, 0);
  // The ends of the range behave differently: pi is inside and stays, while -pi is outside and
  // moves up by a full turn.
  const ST_HMatrix pi = matchkit::hmatrix(3.1415927f, 0, 0), mpi = matchkit::hmatrix(-3.1415927f, 0, 0);
  ST_HMatrix out{};
  EXPECT_EQ(SxComposeHmatrix(&out, &r3, &r3)->angle, 6.0f - 6.2831855f);
  EXPECT_EQ(SxComposeHmatrix(&out, &rm3, &rm3)->angle, -6.0f + 6.2831855f);
  EXPECT_EQ(SxComposeHmatrix(&out, &pi, &id)->angle, 3.1415927f);
  EXPECT_EQ(SxComposeHmatrix(&out, &mpi, &id)->angle, -3.1415927f + 6.2831855f);
}

TEST_F(Ransac, TransformOperationsAliasAndIgnoreNull) {
  ST_HMatrix a = matchkit::hmatrix(0.3f, 1, 2);
  const ST_HMatrix b = matchkit::hmatrix(0.5f, -3, 4);
  ST_HMatrix want{};
  SxComposeHmatrix(&want, &a, &b);
  // The destination is also the first operand here, so the composition must not overwrite an entry
  // that it still has to read. The in-place inverse below needs the same care.
  ST_HMatrix alias = a;
  SxComposeHmatrix(&alias, &alias, &b);
  EXPECT_EQ(std::memcmp(&alias, &want, sizeof want), 0);
  ST_HMatrix inv{};
  SxInvertHmatrix(&inv, &a);
  SxInvertHmatrix(&a, &a);
  EXPECT_EQ(std::memcmp(&a, &inv, sizeof a), 0);

  // A missing operand leaves the destination as it was, yet compose still returns it. Only a
  // missing destination makes it return null.
  ST_HMatrix keep = b;
  SxInvertHmatrix(&keep, nullptr);
  SxInvertHmatrix(nullptr, &b);
  EXPECT_EQ(SxComposeHmatrix(&keep, nullptr, &b), &keep);
  EXPECT_EQ(SxComposeHmatrix(&keep, &b, nullptr), &keep);
  EXPECT_EQ(SxComposeHmatrix(nullptr, &b, &b), nullptr);
  EXPECT_EQ(std::memcmp(&keep, &b, sizeof b), 0);
  const ST_Transform2x3 t = SxHmatrixTransform(b);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(t.m[i], b.m[i]);
}

}  // namespace
