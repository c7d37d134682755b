// The sequence sort: insertion sort of short ranges, three-way partitions
// of equal keys, ranges across blocks, against std::sort and against the
// same algorithm run on a plain array.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "SxCore.h"
#include "SxMemoryManager.h"
#include "features/features_kit.h"

namespace {

using feattest::seq_blocks;
using feattest::storage_ptr;
using primkit::lib_log_capture;

// Runs the library sort on sequences whose elements carry the position they were pushed at, then
// reads those positions back as a permutation. Comparing permutations instead of keys exposes how
// ties were ordered, so array_sort can serve as an exact model: a change of pivot choice or
// partition in the library shows up even when the keys still come out ascending. The comparison
// counter is shared by the tests, so one that checks it must reset it directly before the sort it
// measures. Feature records go through SxFeatureCmp instead, with isMax carrying the position
// where the permutation matters.
class FeatSortTest : public feattest::feat_test {};

// Elements: a key and the position the element was pushed at.
struct item {
  int key;
  int id;
  // Never checked. It widens the element to four ints, so with 4-byte ints a 128-byte block has
  // room for at most eight of them and even short sequences spill into further blocks.
  int pad[2];
};

// Counts by_key calls across tests and is never reset by the comparator itself.
int g_compares = 0;
// The elements are copied out with memcpy, so nothing is assumed about their alignment. Comparing
// instead of subtracting keeps the sign right for keys whose difference would overflow an int.
int by_key(const void* a, const void* b, void*) {
  ++g_compares;
  item x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x.key < y.key ? -1 : (x.key > y.key ? 1 : 0);
}

ST_Seq* make_seq(ST_MemStorage* s, const std::vector<int>& keys) {
  ST_Seq* q = SxCreateSeq(static_cast<int>(sizeof(ST_Seq)), static_cast<int>(sizeof(item)), s);
  for (size_t i = 0; i < keys.size(); ++i) {
    const item it{keys[i], static_cast<int>(i), {0, 0}};
    SxSeqPush(q, &it);
  }
  return q;
}

// Entry i of the result is the push position of the element now at place i, so an untouched
// sequence gives 0, 1, 2 and so on.
std::vector<int> ids_of(const ST_Seq* q) {
  std::vector<int> ids;
  SxForEachSeqElem(q, [&](uint8_t* p) {
    item it;
    std::memcpy(&it, p, sizeof it);
    ids.push_back(it.id);
  });
  return ids;
}

// The sort as the algorithm is stated, on a plain array of ids (keys looked
// up by id): the expected order, ties included.
class array_sort {
 public:
  // Only the ids in a_ move. keys_ stays in push order, so a key is reached through the id at a
  // position and the final a_ compares directly with ids_of.
  explicit array_sort(const std::vector<int>& keys) : keys_(keys), a_(keys.size()) {
    std::iota(a_.begin(), a_.end(), 0);
  }
  // An explicit stack replaces recursion. An empty input starts with hi = -1, which pass treats as
  // a short range and leaves alone.
  std::vector<int> run() {
    std::vector<std::pair<long, long>> stack;
    long lo = 0, hi = static_cast<long>(a_.size()) - 1;
    for (;;) {
      long l1 = 0, h1 = 0, l2 = 0, h2 = 0;
      const int parts = pass(lo, hi, &l1, &h1, &l2, &h2);
      if (parts == 2) {
        // The larger part is deferred and the smaller handled first, so the range at least halves
        // with each push and the stack stays logarithmic in depth. On equal lengths the upper part
        // waits. The parts are disjoint, so this order does not affect the result.
        if (h2 - l2 >= h1 - l1) {
          stack.emplace_back(l2, h2);
          lo = l1, hi = h1;
        } else {
          stack.emplace_back(l1, h1);
          lo = l2, hi = h2;
        }
        continue;
      }
      if (parts == 1) {
        lo = l1, hi = h1;
        continue;
      }
      if (stack.empty()) return a_;
      lo = stack.back().first, hi = stack.back().second;
      stack.pop_back();
    }
  }

 private:
  int cmp(long i, long j) const {
    const int x = keys_[static_cast<size_t>(a_[static_cast<size_t>(i)])];
    const int y = keys_[static_cast<size_t>(a_[static_cast<size_t>(j)])];
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  void swap(long i, long j) { std::swap(a_[static_cast<size_t>(i)], a_[static_cast<size_t>(j)]); }
  // Ties decide which position is returned, and through the pivot swap that changes the final ids.
  // Three equal keys give c; keys 1, 1, 2 give a. These picks have to agree with SxMedium3, whose
  // table in the last test lists the same cases.
  long med3(long a, long b, long c) const {
    if (cmp(a, b) < 0) {
      if (cmp(b, c) < 0) return b;
      return cmp(a, c) < 0 ? c : a;
    }
    if (cmp(b, c) > 0) return b;
    return cmp(a, c) < 0 ? a : c;
  }
  // Swaps neighbours only when the left one is strictly greater, so equal keys keep their order
  // and a sorted range costs one comparison per element after the first.
  void insertion(long lo, long hi) {
    for (long i = lo + 1; i <= hi; ++i)
      for (long j = i; j > lo && cmp(j - 1, j) > 0; --j) swap(j - 1, j);
  }
  // Returns how many parts still need sorting, 0, 1 or 2, with inclusive bounds in the out
  // parameters. With one part, only l1 and h1 are set, whichever side it came from. The pivot
  // belongs to neither part, so the ranges shrink on each pass even if the comparisons contradict
  // each other.
  int pass(long lo, long hi, long* l1, long* h1, long* l2, long* h2) {
    const long n = hi - lo + 1;
    if (n <= 7) {
      insertion(lo, hi);
      return 0;
    }
    long pivot = 0;
    if (n < 41) {
      pivot = med3(lo, lo + n / 2, hi);
    } else {
      // Takes the median of three medians spread over the range. For n = 41, d is 5 and the probes
      // lie at offsets 0, 5, 10, then 15, 20, 25, then 30, 35, 40.
      const long d = n / 8;
      pivot = med3(med3(lo, lo + d, lo + 2 * d), med3(lo + n / 2 - d, lo + n / 2, lo + n / 2 + d),
                   med3(lo + n - 1 - 2 * d, lo + n - 1 - d, lo + n - 1));
    }
    swap(lo, pivot);
    // During the scan, keys equal to the pivot gather at both ends: lo to pa - 1 equal, pa to pb -
    // 1 below, pb to pc not yet seen, pc + 1 to pd above, pd + 1 to hi equal.
    long pa = lo + 1, pb = lo + 1, pc = hi, pd = hi;
    bool swapped = false;
    for (;;) {
      int r = 0;
      while (pb <= pc && (r = cmp(pb, lo)) <= 0) {
        // A swap of an element with itself still sets the flag. That matters for a range of equal
        // keys, which would otherwise go through a needless insertion sort.
        if (r == 0) swap(pa++, pb), swapped = true;
        ++pb;
      }
      while (pb <= pc && (r = cmp(pc, lo)) >= 0) {
        if (r == 0) swap(pc, pd--), swapped = true;
        --pc;
      }
      if (pb > pc) break;
      // Both scans have stopped, so pb holds a key above the pivot and pc one below it. One
      // exchange puts both on their proper sides.
      swap(pb++, pc--);
      swapped = true;
    }
    // No exchange means the range was already split around the pivot, so it is probably near
    // sorted and is finished by insertion. The move of the pivot to the front is not counted: 1 to
    // 9 becomes 5 2 3 4 1 6 7 8 9, partitions without a swap, and insertion restores it.
    if (!swapped) {
      insertion(lo, hi);
      return 0;
    }
    // Moves the equal keys from both ends to the middle. Only the shorter of the two neighbouring
    // blocks is exchanged: with 2 equal and 5 below, two swaps suffice. This can reorder ties, so
    // the sort as a whole is not stable.
    const long below = pb - pa, above = pd - pc;
    long s = std::min(pa - lo, below);
    for (long k = 0; k < s; ++k) swap(lo + k, pb - s + k);
    s = std::min(above, hi - pd);
    for (long k = 0; k < s; ++k) swap(pb + k, hi - s + 1 + k);
    const long lowLo = lo, lowHi = lo + below - 1, upLo = hi - above + 1, upHi = hi;
    // A part of one element is already in place and is not reported.
    if (below > 1 && above > 1) {
      *l1 = lowLo, *h1 = lowHi, *l2 = upLo, *h2 = upHi;
      return 2;
    }
    if (below > 1) {
      *l1 = lowLo, *h1 = lowHi;
      return 1;
    }
    if (above > 1) {
      *l1 = upLo, *h1 = upHi;
      return 1;
    }
    return 0;
  }

  std::vector<int> keys_;
  std::vector<int> a_;
};

std::vector<int> sorted_keys(std::vector<int> keys) {
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::vector<int> keys_by_ids(const std::vector<int>& keys, const std::vector<int>& ids) {
  std::vector<int> out;
  for (int id : ids) out.push_back(keys[static_cast<size_t>(id)]);
  return out;
}

TEST_F(FeatSortTest, NothingToSortIsAnErrorRecord) {
  storage_ptr s(0);
  ST_Seq* empty = make_seq(s.get(), {});
  ST_Seq* one = make_seq(s.get(), {5});
  lib_log_capture cap(1);
  g_compares = 0;
  SxSeqSort(nullptr, by_key, nullptr);
  SxSeqSort(empty, by_key, nullptr);
  SxSeqSort(one, by_key, nullptr);
  SxSeqSortPart(one, by_key);
  EXPECT_EQ(g_compares, 0);
  // The refused calls must also leave the single element where it was.
  EXPECT_EQ(ids_of(one), std::vector<int>{0});
  std::vector<std::string> messages;
  for (const auto& r : cap.records()) {
    EXPECT_EQ(r.level, 5u);
    primkit::error_form f;
    ASSERT_TRUE(primkit::parse_error_record(r.text, &f)) << r.text;
    EXPECT_EQ(f.source, "../src/SxMemoryManager");
    messages.push_back(f.message);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"SxSeqSort...seq == NULL", "SxSeqSort...seq->total <= 1",
                                                "SxSeqSort...seq->total <= 1", "SxSeqSortPart...seq->total <= 1"}));
}

TEST_F(FeatSortTest, SevenOrFewerByInsertionOnly) {
  // Every arrangement of up to seven keys with ties: insertion sort keeps
  // equal keys in their order, and a sorted range costs n - 1 comparisons.
  storage_ptr s(0);
  for (int n = 2; n <= 7; ++n) {
    std::vector<int> keys(static_cast<size_t>(n));
    // Pairs of equal keys, for n = 7: 0 0 1 1 2 2 3. next_permutation then visits each distinct
    // arrangement once.
    for (int i = 0; i < n; ++i) keys[static_cast<size_t>(i)] = i / 2;
    std::sort(keys.begin(), keys.end());
    do {
      ST_Seq* q = make_seq(s.get(), keys);
      SxSeqSort(q, by_key, nullptr);
      std::vector<int> ids(static_cast<size_t>(n));
      std::iota(ids.begin(), ids.end(), 0);
      std::stable_sort(ids.begin(), ids.end(), [&](int a, int b) { return keys[static_cast<size_t>(a)] < keys[static_cast<size_t>(b)]; });
      ASSERT_EQ(ids_of(q), ids) << n;
      SxClearMemStorage(s.get());
    } while (std::next_permutation(keys.begin(), keys.end()));
    // The last next_permutation call wraps around to ascending order, which is why keys is sorted
    // here.
    ST_Seq* q = make_seq(s.get(), keys);  // sorted
    g_compares = 0;
    SxSeqSort(q, by_key, nullptr);
    EXPECT_EQ(g_compares, n - 1);
    SxClearMemStorage(s.get());
  }
}

TEST_F(FeatSortTest, SixtyEqualKeysInOnePass) {
  storage_ptr s(0);
  ST_Seq* q = make_seq(s.get(), std::vector<int>(60, 4));
  g_compares = 0;
  SxSeqSort(q, by_key, nullptr);
  // Four medians of three (three comparisons each for equal keys) and one
  // comparison per element in the single pass.
  EXPECT_EQ(g_compares, 12 + 59);
  // The pivot, taken from the last element, went to the front; nothing else moved.
  std::vector<int> expected(60);
  std::iota(expected.begin(), expected.end(), 0);
  std::swap(expected.front(), expected.back());
  EXPECT_EQ(ids_of(q), expected);
}

TEST_F(FeatSortTest, AcrossBlocksAgainstStdSortAndTheArrayForm) {
  struct row {
    int n, distinct, blockSize;
  };
  // Lengths 8, 40 and 41 sit at the edges of the insertion and median-of-three ranges. The rows
  // with few distinct keys stress the handling of equals, above all 3000 elements with two values.
  const std::vector<row> table = {{8, 3, 128},   {40, 40, 128},  {41, 5, 128},  {100, 100, 200},
                                  {257, 7, 200}, {1000, 50, 512}, {5000, 5000, 1024}, {3000, 2, 8064}};
  uint64_t seed = 1;
  for (const auto& r : table) {
    SCOPED_TRACE("n " + std::to_string(r.n) + " distinct " + std::to_string(r.distinct));
    primkit::rng g(seed++);
    std::vector<int> keys(static_cast<size_t>(r.n));
    for (auto& k : keys) k = static_cast<int>(g.uniform(0, r.distinct - 1));
    // Sorted, reversed and organ-pipe inputs too.
    for (int shape = 0; shape < 4; ++shape) {
      std::vector<int> in = keys;
      if (shape == 1) std::sort(in.begin(), in.end());
      if (shape == 2) std::sort(in.rbegin(), in.rend());
      // Rises to the middle and falls again, for n = 8: 0 1 2 3 3 2 1 0. The row's distinct count
      // plays no part in this shape.
      if (shape == 3)
        for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int>(std::min(i, in.size() - 1 - i));
      storage_ptr small(r.blockSize), big(1 << 20);
      ST_Seq* q = make_seq(small.get(), in);
      ST_Seq* flat = make_seq(big.get(), in);
      // Guards the comparison below: only if this copy lies in one block does equal output show
      // that block borders do not influence the sort.
      ASSERT_EQ(seq_blocks(flat), 1);
      SxSeqSort(q, by_key, nullptr);
      SxSeqSort(flat, by_key, nullptr);
      const std::vector<int> ids = ids_of(q);
      EXPECT_EQ(keys_by_ids(in, ids), sorted_keys(in)) << shape;
      EXPECT_EQ(ids, array_sort(in).run()) << shape;
      EXPECT_EQ(ids, ids_of(flat)) << shape;
    }
  }
}

TEST_F(FeatSortTest, FeatureResponsesDescending) {
  storage_ptr s(512);
  ST_Seq* q = SxCreateSeq(static_cast<int>(sizeof(ST_Seq)), static_cast<int>(sizeof(ST_RawFeature)), s.get());
  primkit::rng g(7);
  std::vector<float> responses;
  for (int i = 0; i < 300; ++i) {
    ST_RawFeature f{};
    // Multiples of one half are exact in float, so the responses can be compared with EXPECT_EQ.
    // Repeated values are likely, but the order among them is not checked.
    f.response = static_cast<float>(g.uniform(0, 40)) * 0.5f;
    f.isMax = i;
    responses.push_back(f.response);
    SxSeqPush(q, &f);
  }
  ASSERT_GT(seq_blocks(q), 3);
  SxSeqSort(q, SxFeatureCmp, nullptr);
  const auto out = feattest::features_of(q);
  std::sort(responses.rbegin(), responses.rend());
  ASSERT_EQ(out.size(), responses.size());
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].response, responses[i]) << i;

  ST_RawFeature a{}, b{};
  a.response = 2.0f;
  b.response = 3.0f;
  // A positive result puts the first argument later, so the smaller response follows the larger
  // one.
  EXPECT_EQ(SxFeatureCmp(&a, &b, nullptr), 1);
  EXPECT_EQ(SxFeatureCmp(&b, &a, nullptr), -1);
  EXPECT_EQ(SxFeatureCmp(&a, &a, nullptr), 0);
  // NaN is neither less nor greater than any number, so it ties with everything.
  b.response = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(SxFeatureCmp(&a, &b, nullptr), 0);
  lib_log_capture cap(1);
  EXPECT_EQ(SxFeatureCmp(nullptr, &b, nullptr), 0);
  EXPECT_EQ(feattest::with_text(cap.texts(), "SxFeatureCmp...(feat1 == NULL) || (feat2 == NULL)").size(), 1u);
}

TEST_F(FeatSortTest, UnorderedKeysStillEnd) {
  // Responses that compare with nothing (NaN) must not upset the passes.
  storage_ptr s(256);
  ST_Seq* q = SxCreateSeq(static_cast<int>(sizeof(ST_Seq)), static_cast<int>(sizeof(ST_RawFeature)), s.get());
  for (int i = 0; i < 200; ++i) {
    ST_RawFeature f{};
    // NaN ties with 1 and with 2 although 1 and 2 differ, so no consistent order exists and
    // std::sort could not serve as a reference. The test therefore asks only that the sort ends
    // and that no element is lost or duplicated.
    f.response = i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(i % 17);
    f.isMax = i;
    SxSeqPush(q, &f);
  }
  SxSeqSort(q, SxFeatureCmp, nullptr);
  std::vector<int> seen;
  for (const auto& f : feattest::features_of(q)) seen.push_back(f.isMax);
  std::sort(seen.begin(), seen.end());
  std::vector<int> all(200);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(seen, all);
}

TEST_F(FeatSortTest, PartialSortKeepsEveryElement) {
  storage_ptr s(256);
  primkit::rng g(3);
  std::vector<int> keys(500);
  for (auto& k : keys) k = static_cast<int>(g.uniform(0, 1000));
  ST_Seq* q = make_seq(s.get(), keys);
  SxSeqSortPart(q, by_key);
  std::vector<int> ids = ids_of(q);
  const std::vector<int> after = keys_by_ids(keys, ids);
  std::sort(ids.begin(), ids.end());
  std::vector<int> all(500);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(ids, all);
  // The first pass split the sequence around its pivot: some prefix holds
  // no key above any key of the rest.
  bool split = false;
  // suffixMin[k] is the smallest key from place k on, with the largest int as sentinel past the
  // end. For 2 1 3, the split is found at k = 2, where the prefix maximum 2 is not above 3.
  std::vector<int> suffixMin(after.size() + 1, std::numeric_limits<int>::max());
  for (size_t i = after.size(); i-- > 0;) suffixMin[i] = std::min(suffixMin[i + 1], after[i]);
  int prefixMax = std::numeric_limits<int>::min();
  for (size_t k = 1; k < after.size() && !split; ++k) {
    prefixMax = std::max(prefixMax, after[k - 1]);
    // Equality counts as a split, since keys equal to the pivot may lie on both sides. k stops
    // before the end, so neither side is empty.
    split = prefixMax <= suffixMin[k];
  }
  EXPECT_TRUE(split);
  EXPECT_NE(after, keys);
}

TEST_F(FeatSortTest, SwapAndMedianOfThree) {
  for (int n = 1; n <= 40; ++n) {
    std::vector<uint8_t> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
    // The values 0 to 39 and 100 to 139 never meet, so a single byte left unswapped is noticed.
    std::iota(a.begin(), a.end(), 0);
    std::iota(b.begin(), b.end(), 100);
    const auto a0 = a, b0 = b;
    SxSwapElems(a.data(), b.data(), n);
    EXPECT_EQ(a, b0) << n;
    EXPECT_EQ(b, a0) << n;
  }
  // Overlapping areas go byte by byte from the first byte.
  std::vector<uint8_t> buf = {0, 1, 2, 3, 4, 5};
  // The steps give 2 1 0 3 4 5, then 2 3 0 1 4 5, then 2 3 4 1 0 5, then the expected result.
  // Exchanging four bytes at once would end differently.
  SxSwapElems(buf.data(), buf.data() + 2, 4);
  EXPECT_EQ(buf, (std::vector<uint8_t>{2, 3, 4, 5, 0, 1}));

  const auto med = [](int x, int y, int z) {
    item a{x, 0, {0, 0}}, b{y, 1, {0, 0}}, c{z, 2, {0, 0}};
    const auto* m = static_cast<item*>(SxMedium3(&a, &b, &c, by_key, nullptr));
    return m->id;
  };
  struct row {
    int a, b, c, pick;
  };
  // pick is the id of the chosen argument, not its key, which is what tells tied arguments apart.
  for (const auto& r : std::vector<row>{{1, 2, 3, 1}, {3, 2, 1, 1}, {2, 1, 3, 0}, {2, 3, 1, 0}, {1, 3, 2, 2},
                                        {3, 1, 2, 2}, {1, 1, 1, 2}, {1, 1, 2, 0}, {2, 2, 1, 1}, {1, 2, 2, 2}})
    EXPECT_EQ(med(r.a, r.b, r.c), r.pick) << r.a << r.b << r.c;

  lib_log_capture cap(1);
  uint8_t x = 1;
  SxSwapElems(nullptr, &x, 1);
  SxSwapElems(&x, &x, 0);
  item it{};
  EXPECT_EQ(SxMedium3(&it, nullptr, &it, by_key, nullptr), nullptr);
  const auto texts = cap.texts();
  EXPECT_EQ(feattest::with_text(texts, "SxSwapElems...(a == NULL) || (b == NULL) || (elemSize == 0)").size(), 2u);
  EXPECT_EQ(feattest::with_text(texts, "SxMedium3...(a == NULL) || (b == NULL) || (c == NULL)").size(), 1u);
}

}  // namespace
