// In-place sort of a sequence across its blocks, the element swap and the
// median of three.
#define SX_LOG_FILE "../src/SxMemoryManager"
#include <algorithm>
#include <cstring>

#include "SxLog.h"
#include "SxMemoryManager.h"
#include "SxMemoryManager/internal.h"

using sx_mem::elems_end;
using sx_mem::find_block;

namespace {

// Swaps two element areas: byte by byte from the first byte when they
// overlap, else in 16-byte chunks, one 8-byte chunk, then bytes.
void swap_areas(uint8_t* a, uint8_t* b, size_t n) {
  const auto ua = reinterpret_cast<uintptr_t>(a), ub = reinterpret_cast<uintptr_t>(b);
  if ((ua < ub ? ub - ua : ua - ub) < n) {
    for (size_t i = 0; i < n; ++i) std::swap(a[i], b[i]);
    return;
  }
  uint8_t t[16];
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    std::memcpy(t, a + i, 16);
    std::memcpy(a + i, b + i, 16);
    std::memcpy(b + i, t, 16);
  }
  if (i + 8 <= n) {
    std::memcpy(t, a + i, 8);
    std::memcpy(a + i, b + i, 8);
    std::memcpy(b + i, t, 8);
    i += 8;
  }
  for (; i < n; ++i) std::swap(a[i], b[i]);
}

uint8_t* median3(uint8_t* a, uint8_t* b, uint8_t* c, SxCmpFunc cmp, void* user) {
  if (cmp(a, b, user) < 0) {
    if (cmp(b, c, user) < 0) return b;
    return cmp(a, c, user) < 0 ? c : a;
  }
  if (cmp(b, c, user) > 0) return b;
  return cmp(a, c, user) < 0 ? a : c;
}

// A position in the sequence: block, element and index, stepping round the
// circle of blocks.
struct cursor {
  ST_SeqBlock* block;
  uint8_t* p;
  int64_t idx;
};

class sorter {
 public:
  sorter(ST_Seq* seq, SxCmpFunc cmp, void* user)
      : seq_(seq), cmp_(cmp), user_(user), e_(seq->elemSize), n_(static_cast<size_t>(seq->elemSize)) {}

  // Sorts the whole sequence; with keepStack false the deferred parts are
  // dropped instead.
  void run(bool keepStack) {
    struct range {
      cursor lo, hi;
    };
    constexpr int kStack = 48;
    range stack[kStack];
    int sp = 0;
    cursor lo = at(0), hi = at(seq_->total - 1);
    for (;;) {
      range lower{}, upper{};
      int parts = partition(lo, hi, &lower, &upper);
      if (parts == 2) {
        // The larger part waits (the upper one on a tie); the depth stays
        // below log2(total).
        const bool upperLarger = upper.hi.idx - upper.lo.idx >= lower.hi.idx - lower.lo.idx;
        const range defer = upperLarger ? upper : lower;
        const range next = upperLarger ? lower : upper;
        if (keepStack) {
          if (sp < kStack) {
            stack[sp++] = defer;
          } else {
            insertion(defer.lo, defer.hi);
          }
        }
        lo = next.lo;
        hi = next.hi;
        continue;
      }
      if (parts == 1) {
        lo = lower.lo;
        hi = lower.hi;
        continue;
      }
      if (sp == 0) return;
      --sp;
      lo = stack[sp].lo;
      hi = stack[sp].hi;
    }
  }

 private:
  // The cursor at index i (0 <= i < total).
  cursor at(int64_t i) const {
    int64_t offset = 0;
    ST_SeqBlock* b = find_block(seq_, i, &offset);
    return {b, b->data + static_cast<ptrdiff_t>(offset) * e_, i};
  }
  // The cursor k elements after c (k >= 0), skipping whole blocks.
  cursor ahead(cursor c, int64_t k) const {
    int64_t left = (elems_end(c.block, e_) - c.p) / e_;
    while (k >= left) {
      k -= left;
      c.idx += left;
      c.block = c.block->next;
      c.p = c.block->data;
      left = c.block->count;
    }
    c.p += static_cast<ptrdiff_t>(k) * e_;
    c.idx += k;
    return c;
  }
  // One element on or back; blocks without elements (a growth not yet
  // pushed into) are passed over.
  void next(cursor* c) const {
    ++c->idx;
    c->p += e_;
    while (c->p >= elems_end(c->block, e_)) {
      c->block = c->block->next;
      c->p = c->block->data;
    }
  }
  void prev(cursor* c) const {
    --c->idx;
    if (c->p == c->block->data) {
      do {
        c->block = c->block->prev;
      } while (c->block->count == 0);
      c->p = elems_end(c->block, e_) - e_;
    } else {
      c->p -= e_;
    }
  }
  int cmp(const uint8_t* a, const uint8_t* b) const { return cmp_(a, b, user_); }
  void swap(uint8_t* a, uint8_t* b) const { swap_areas(a, b, n_); }
  // Swaps the s elements from a with the s elements from b.
  void swap_runs(cursor a, cursor b, int64_t s) const {
    for (int64_t k = 0; k < s; ++k, next(&a), next(&b)) swap(a.p, b.p);
  }

  // Each element moves backward by swaps while its predecessor sorts after it.
  void insertion(cursor lo, cursor hi) const {
    cursor i = lo;
    for (next(&i); i.idx <= hi.idx; next(&i)) {
      cursor j = i;
      while (j.idx > lo.idx) {
        cursor k = j;
        prev(&k);
        if (cmp(k.p, j.p) <= 0) break;
        swap(k.p, j.p);
        j = k;
      }
    }
  }

  template <class R>
  int partition(cursor lo, cursor hi, R* lower, R* upper) const {
    const int64_t n = hi.idx - lo.idx + 1;
    if (n <= 7) {
      insertion(lo, hi);
      return 0;
    }
    uint8_t* pivot = nullptr;
    if (n < 41) {
      pivot = median3(lo.p, ahead(lo, n / 2).p, hi.p, cmp_, user_);
    } else {
      const int64_t d = n / 8;
      const auto m = [&](int64_t a, int64_t b, int64_t c) {
        return median3(ahead(lo, a).p, ahead(lo, b).p, ahead(lo, c).p, cmp_, user_);
      };
      uint8_t* a = m(0, d, 2 * d);
      uint8_t* b = m(n / 2 - d, n / 2, n / 2 + d);
      uint8_t* c = m(n - 1 - 2 * d, n - 1 - d, n - 1);
      pivot = median3(a, b, c, cmp_, user_);
    }
    swap(lo.p, pivot);

    // [lo, pa) equal, [pa, pb) below, (pc, pd] above, (pd, hi] equal.
    cursor pa = lo, pb = lo, pc = hi, pd = hi;
    next(&pa);
    next(&pb);
    bool swapped = false;
    for (;;) {
      int r = 0;
      while (pb.idx <= pc.idx && (r = cmp(pb.p, lo.p)) <= 0) {
        if (r == 0) {
          swap(pa.p, pb.p);
          next(&pa);
          swapped = true;
        }
        next(&pb);
      }
      while (pb.idx <= pc.idx && (r = cmp(pc.p, lo.p)) >= 0) {
        if (r == 0) {
          swap(pc.p, pd.p);
          prev(&pd);
          swapped = true;
        }
        prev(&pc);
      }
      if (pb.idx > pc.idx) break;
      swap(pb.p, pc.p);
      swapped = true;
      next(&pb);
      prev(&pc);
    }
    if (!swapped) {
      insertion(lo, hi);
      return 0;
    }
    // The equal runs into the middle.
    const int64_t below = pb.idx - pa.idx, above = pd.idx - pc.idx;
    int64_t s = std::min(pa.idx - lo.idx, below);
    swap_runs(lo, at_back(pb, s), s);
    s = std::min(above, hi.idx - pd.idx);
    swap_runs(pb, at_back(hi, s - 1), s);

    const cursor lowHi = below > 0 ? at_back(lo, -(below - 1)) : lo;
    const cursor upLo = above > 0 ? at_back(hi, above - 1) : hi;
    const R lowPart{lo, lowHi}, upPart{upLo, hi};
    if (below > 1 && above > 1) {
      *lower = lowPart;
      *upper = upPart;
      return 2;
    }
    if (below > 1) {
      *lower = lowPart;
      return 1;
    }
    if (above > 1) {
      *lower = upPart;
      return 1;
    }
    return 0;
  }
  // The cursor k elements before c (a negative k goes forward).
  cursor at_back(cursor c, int64_t k) const {
    if (k < 0) return ahead(c, -k);
    for (int64_t i = 0; i < k; ++i) prev(&c);
    return c;
  }

  ST_Seq* seq_;
  SxCmpFunc cmp_;
  void* user_;
  int32_t e_;
  size_t n_;
};

// The checks both sorts share: true when there is something to sort.
bool sortable(const char* func, const ST_Seq* seq, SxCmpFunc compare) {
  if (seq == nullptr) {
    SX_LOGE_FN(func, "%s...seq == NULL", func);
    return false;
  }
  if (seq->total <= 1) {
    SX_LOGE_FN(func, "%s...seq->total <= 1", func);
    return false;
  }
  if (compare == nullptr) {
    SX_LOGE_FN(func, "%s...compare == NULL", func);
    return false;
  }
  return true;
}

}  // namespace

void SxSeqSort(ST_Seq* seq, SxCmpFunc compare, void* userData) {
  if (!sortable(__func__, seq, compare)) return;
  sorter(seq, compare, userData).run(true);
}

void SxSeqSortPart(ST_Seq* seq, SxCmpFunc compare) {
  if (!sortable(__func__, seq, compare)) return;
  sorter(seq, compare, nullptr).run(false);
}

void SxSwapElems(void* a, void* b, int elemSize) {
  if (a == nullptr || b == nullptr || elemSize == 0) {
    SX_LOGE_CHECK("(a == NULL) || (b == NULL) || (elemSize == 0)");
    return;
  }
  if (elemSize < 0) return;
  swap_areas(static_cast<uint8_t*>(a), static_cast<uint8_t*>(b), static_cast<size_t>(elemSize));
}

void* SxMedium3(void* a, void* b, void* c, SxCmpFunc compare, void* userData) {
  if (a == nullptr || b == nullptr || c == nullptr) {
    SX_LOGE_CHECK("(a == NULL) || (b == NULL) || (c == NULL)");
    return nullptr;
  }
  if (compare == nullptr) {
    SX_LOGE_CHECK("compare == NULL");
    return nullptr;
  }
  return median3(static_cast<uint8_t*>(a), static_cast<uint8_t*>(b), static_cast<uint8_t*>(c), compare, userData);
}
