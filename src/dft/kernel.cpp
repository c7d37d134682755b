// The one-dimensional mixed-radix DFT: digit-reversal and twiddle tables,
// and the decimation-in-time stages over them.
#include <cmath>
#include <cstddef>
#include <utility>

#include "dft.h"

// Computes complex DFTs of any positive length on interleaved (re, im) floats. The length is first
// split into a power of two and odd factors, then an index table and a twiddle table are built
// from that list, and the kernel reorders the input and merges ever longer sub-transforms with one
// butterfly stage after another. The three steps must run in that order with matching length and
// factors. Their results live in the caller's arrays; the constant tables here are only read. An
// inverse is the forward transform between two conjugations.
const uint8_t gFFTBitRevTab[256] = {
    0, 128, 64, 192, 32, 160, 96, 224, 16, 144, 80, 208, 48, 176, 112, 240,
    8, 136, 72, 200, 40, 168, 104, 232, 24, 152, 88, 216, 56, 184, 120, 248,
    4, 132, 68, 196, 36, 164, 100, 228, 20, 148, 84, 212, 52, 180, 116, 244,
    12, 140, 76, 204, 44, 172, 108, 236, 28, 156, 92, 220, 60, 188, 124, 252,
    2, 130, 66, 194, 34, 162, 98, 226, 18, 146, 82, 210, 50, 178, 114, 242,
    10, 138, 74, 202, 42, 170, 106, 234, 26, 154, 90, 218, 58, 186, 122, 250,
    6, 134, 70, 198, 38, 166, 102, 230, 22, 150, 86, 214, 54, 182, 118, 246,
    14, 142, 78, 206, 46, 174, 110, 238, 30, 158, 94, 222, 62, 190, 126, 254,
    1, 129, 65, 193, 33, 161, 97, 225, 17, 145, 81, 209, 49, 177, 113, 241,
    9, 137, 73, 201, 41, 169, 105, 233, 25, 153, 89, 217, 57, 185, 121, 249,
    5, 133, 69, 197, 37, 165, 101, 229, 21, 149, 85, 213, 53, 181, 117, 245,
    13, 141, 77, 205, 45, 173, 109, 237, 29, 157, 93, 221, 61, 189, 125, 253,
    3, 131, 67, 195, 35, 163, 99, 227, 19, 147, 83, 211, 51, 179, 115, 243,
    11, 139, 75, 203, 43, 171, 107, 235, 27, 155, 91, 219, 59, 187, 123, 251,
    7, 135, 71, 199, 39, 167, 103, 231, 23, 151, 87, 215, 55, 183, 119, 247,
    15, 143, 79, 207, 47, 175, 111, 239, 31, 159, 95, 223, 63, 191, 127, 255,
};

// Written out so that the first entries are exact: cos(pi/2) must be 0.
const float gFFTPow2Tab[32][2] = {
    {1.0f, 0.0f},
    {-1.0f, 0.0f},
    {0.0f, 1.0f},
    {0.70710677f, 0.70710677f},
    {0.9238795f, 0.38268343f},
    {0.98078525f, 0.19509032f},
    {0.9951847f, 0.09801714f},
    {0.99879545f, 0.049067676f},
    {0.9996988f, 0.024541229f},
    {0.9999247f, 0.012271538f},
    {0.99998116f, 0.0061358847f},
    {0.9999953f, 0.0030679568f},
    {0.9999988f, 0.0015339801f},
    {0.9999997f, 0.0007669903f},
    {0.99999994f, 0.00038349518f},
    {1.0f, 0.0001917476f},
    {1.0f, 9.58738e-05f},
    {1.0f, 4.79369e-05f},
    {1.0f, 2.396845e-05f},
    {1.0f, 1.1984225e-05f},
    {1.0f, 5.9921126e-06f},
    {1.0f, 2.9960563e-06f},
    {1.0f, 1.4980282e-06f},
    {1.0f, 7.490141e-07f},
    {1.0f, 3.7450704e-07f},
    {1.0f, 1.8725352e-07f},
    {1.0f, 9.362676e-08f},
    {1.0f, 4.681338e-08f},
    {1.0f, 2.340669e-08f},
    {1.0f, 1.1703345e-08f},
    {1.0f, 5.8516725e-09f},
    {1.0f, 2.9258362e-09f},
};

namespace {

struct cpx {
  float re, im;
};

// k counts complex values, hence the factor 2 here and wherever the stages form a pointer.
inline cpx ld(const float* v, size_t k) { return {v[2 * k], v[2 * k + 1]}; }
inline void st(float* v, size_t k, cpx c) {
  v[2 * k] = c.re;
  v[2 * k + 1] = c.im;
}
inline cpx operator+(cpx a, cpx b) { return {a.re + b.re, a.im + b.im}; }
inline cpx operator-(cpx a, cpx b) { return {a.re - b.re, a.im - b.im}; }
inline cpx operator*(cpx a, cpx b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
inline cpx operator*(float k, cpx a) { return {k * a.re, k * a.im}; }
// -i * a
inline cpx neg_i(cpx a) { return {a.im, -a.re}; }

// The stages below walk blocks of radix * nx values; j is the position in
// the sub-transforms of length nx being merged, dw0 the twiddle step of
// j = 1 (tabSize / (radix * nx)).

void radix4(float* v, size_t n, size_t nx, size_t dw0, const float* wave) {
  // The inputs 1, 2, 3, 4 arrive reordered as 1, 3, 2, 4. Then s0 = 4, d0 = -2, s1 = 6 and d1 =
  // 2i, which gives the bins 10, -2+2i, -2 and -2-2i.
  for (size_t i = 0; i < n; i += 4 * nx) {
    for (size_t j = 0; j < nx; ++j) {
      float* b = v + 2 * (i + j);
      cpx y0 = ld(b, 0), y1 = ld(b, nx), y2 = ld(b, 2 * nx), y3 = ld(b, 3 * nx);
      // At j = 0 the twiddles are all 1. Skipping them also keeps wave unread in a first stage,
      // where nx is 1.
      if (j > 0) {
        // Inputs 1 and 2 sit in digit-reversed order.
        const size_t dw = j * dw0;
        y1 = y1 * ld(wave, 2 * dw);
        y2 = y2 * ld(wave, dw);
        y3 = y3 * ld(wave, 3 * dw);
      }
      const cpx s0 = y0 + y1, d0 = y0 - y1, s1 = y2 + y3, d1 = neg_i(y2 - y3);
      st(b, 0, s0 + s1);
      st(b, 2 * nx, s0 - s1);
      st(b, nx, d0 + d1);
      st(b, 3 * nx, d0 - d1);
    }
  }
}

// Runs at most once per transform, as the last power-of-two stage, when the exponent is odd: 8 is
// one radix-4 stage and then this one.
void radix2(float* v, size_t n, size_t nx, size_t dw0, const float* wave) {
  for (size_t i = 0; i < n; i += 2 * nx) {
    for (size_t j = 0; j < nx; ++j) {
      float* b = v + 2 * (i + j);
      const cpx y0 = ld(b, 0);
      cpx y1 = ld(b, nx);
      // For lengths 2 and 3 FFTDftInit leaves wave unwritten, so this test must stay; there j is
      // always 0.
      if (j > 0) y1 = y1 * ld(wave, j * dw0);
      st(b, 0, y0 + y1);
      st(b, nx, y0 - y1);
    }
  }
}

void radix3(float* v, size_t n, size_t nx, size_t dw0, const float* wave) {
  for (size_t i = 0; i < n; i += 3 * nx) {
    for (size_t j = 0; j < nx; ++j) {
      float* b = v + 2 * (i + j);
      const cpx y0 = ld(b, 0);
      cpx y1 = ld(b, nx), y2 = ld(b, 2 * nx);
      if (j > 0) {
        const size_t dw = j * dw0;
        y1 = y1 * ld(wave, dw);
        y2 = y2 * ld(wave, 2 * dw);
      }
      const cpx s = y1 + y2;
      // The cosine of 120 degrees is -0.5 for both outer inputs, so bins 1 and 2 share m and
      // differ only in the sign of t.
      const cpx m = y0 - 0.5f * s;
      const cpx t = neg_i(FFT_SIN60 * (y1 - y2));
      st(b, 0, y0 + s);
      st(b, nx, m + t);
      st(b, 2 * nx, m - t);
    }
  }
}

void radix5(float* v, size_t n, size_t nx, size_t dw0, const float* wave) {
  for (size_t i = 0; i < n; i += 5 * nx) {
    for (size_t j = 0; j < nx; ++j) {
      float* b = v + 2 * (i + j);
      // Twiddles at every j: wave[0] is (1, 0).
      const size_t dw = j * dw0;
      const cpx y0 = ld(b, 0);
      const cpx y1 = ld(b, nx) * ld(wave, dw), y2 = ld(b, 2 * nx) * ld(wave, 2 * dw);
      const cpx y3 = ld(b, 3 * nx) * ld(wave, 3 * dw), y4 = ld(b, 4 * nx) * ld(wave, 4 * dw);
      // d2 is taken as y3 - y2, the reverse of d1's order, so that g and h can share the product
      // with d1 + d2.
      const cpx s1 = y1 + y4, d1 = y1 - y4, s2 = y2 + y3, d2 = y3 - y2;
      const cpx s = s1 + s2;
      // The cosines of 72 and 144 degrees are -1/4 plus and minus sqrt(5)/4. The common -1/4 goes
      // into m and the differing part into e, so ee serves bins 1 and 4, and f serves bins 2 and
      // 3.
      const cpx m = y0 - 0.25f * s;
      const cpx e = FFT_R5_K1 * (s1 - s2);
      const cpx ee = m + e, f = m - e;
      const cpx g = neg_i(FFT_R5_K2 * (d1 + d2) - FFT_R5_K3 * d2);
      const cpx h = neg_i(FFT_R5_K2 * (d1 + d2) - FFT_R5_K4 * d1);
      st(b, 0, y0 + s);
      st(b, nx, ee + g);
      st(b, 4 * nx, ee - g);
      st(b, 2 * nx, f + h);
      st(b, 3 * nx, f - h);
    }
  }
}

// Any odd p >= 7 by the symmetric sums of its input pairs: O(p^2) per
// butterfly. buf holds a = (Re A, Im B) and b = (Re B, Im A) of the h pairs.
void direct(float* v, size_t n, size_t p, size_t nx, size_t dw0, const float* wave, size_t tab, float* buf) {
  const size_t h = (p - 1) / 2;
  const size_t dwf = tab / p;
  float* a = buf;
  // Each half takes h complex values, so buf must hold at least 2 * (p - 1) floats.
  float* bb = buf + 2 * h;
  for (size_t i = 0; i < n; i += p * nx) {
    for (size_t j = 0; j < nx; ++j) {
      float* b = v + 2 * (i + j);
      const size_t dw = j * dw0;
      // Kept in a local because bin 0 is stored over this input before the other bins are formed
      // from it. The other inputs are by then held in buf as sums and differences.
      const cpx z = ld(b, 0);
      cpx sum = z;
      for (size_t q = 1; q <= h; ++q) {
        cpx x = ld(b, q * nx), y = ld(b, (p - q) * nx);
        if (j > 0) {
          x = x * ld(wave, q * dw);
          y = y * ld(wave, (p - q) * dw);
        }
        const cpx sa = x + y, sb = x - y;
        st(a, q - 1, {sa.re, sb.im});
        st(bb, q - 1, {sb.re, sa.im});
        sum = sum + sa;
      }
      st(b, 0, sum);
      for (size_t u = 1; u <= h; ++u) {
        // s0 becomes bin u and s1 bin p - u. Their twiddles are conjugates, so the same four
        // products serve both with the signs of t1 and t3 flipped.
        cpx s0 = z, s1 = z;
        const size_t du = dwf * u;
        size_t d = du;
        for (size_t q = 1; q <= h; ++q) {
          const cpx w = ld(wave, d);
          const cpx pa = ld(a, q - 1), pb = ld(bb, q - 1);
          const float t0 = w.re * pa.re, t1 = w.im * pa.im, t2 = w.re * pb.im, t3 = w.im * pb.re;
          s0 = s0 + cpx{t0 - t1, t2 + t3};
          s1 = s1 + cpx{t0 + t1, t2 - t3};
          d += du;
          // d and du are both below tab, so one subtraction is enough to wrap. For p = 7, tab = 7
          // and u = 3 the index runs 3, 6, 2.
          if (d >= tab) d -= tab;
        }
        st(b, u * nx, s0);
        st(b, (p - u) * nx, s1);
      }
    }
  }
}

// In place by an arbitrary permutation (v[i] = old v[perm(i)]): each cycle is
// rotated once, from its smallest index. perm(i) is itab[i * step].
void permute_cycles(float* v, size_t n, const int* itab, size_t step) {
  const auto perm = [&](size_t i) { return static_cast<size_t>(itab[i * step]); };
  for (size_t s = 0; s < n; ++s) {
    size_t j = perm(s);
    size_t walked = 0;
    while (j > s && ++walked < n) j = perm(j);
    // Stopping below s means that the cycle was already rotated from a smaller start. For length 6
    // the table is 0, 3, 1, 4, 2, 5: start 1 rotates 1, 3, 4, 2, and start 2 then finds 1 and is
    // skipped.
    if (j != s) continue;
    const cpx first = ld(v, s);
    size_t i = s;
    for (size_t k = perm(i); k != s; k = perm(k)) {
      st(v, i, ld(v, k));
      i = k;
    }
    st(v, i, first);
  }
}

}  // namespace

// Returns the number of factors, or 0 for a length below 1 or a null list. Lengths up to 5 remain
// a single factor, so 4 is one radix-4 stage and 1 needs no butterfly. For example, 60 gives 4, 5,
// 3.
int FFTDftFactorize(int n, int* factors) {
  if (n < 1 || factors == nullptr) return 0;
  if (n <= 5) {
    factors[0] = n;
    return 1;
  }
  int nf = 0;
  // The largest power of two dividing n.
  const unsigned un = static_cast<unsigned>(n);
  // Isolates the lowest set bit: for 12, 11 ^ 12 is 7, plus 1 is 8, halved is 4. An odd n gives 1,
  // which is not stored as a factor.
  const unsigned p = (((un - 1) ^ un) + 1) >> 1;
  if (p >= 2) {
    factors[nf++] = static_cast<int>(p);
    if (p == un) return nf;
  }
  int q = static_cast<int>(un / p);
  for (int i = 3;;) {
    if (q % i == 0) {
      factors[nf++] = i;
      q /= i;
      if (q <= 1) break;
    } else {
      i += 2;
      // Once i * i exceeds q, the rest has no smaller divisor left and is prime. The product needs
      // 64 bits, as 46341 squared no longer fits an int.
      if (static_cast<int64_t>(i) * i > q) {
        factors[nf++] = q;
        break;
      }
    }
  }
  // Odd factors in descending order after the power of two.
  for (int lo = p >= 2 ? 1 : 0, hi = nf - 1; lo < hi; ++lo, --hi) std::swap(factors[lo], factors[hi]);
  return nf;
}

// itab[i] is the input index that belongs at position i, and wave[i] is the i-th power of exp(-2
// pi i / n). itab needs n ints and wave 2 * n floats.
void FFTDftInit(int n, int nf, const int* factors, int* itab, float* wave) {
  int m = 0;  // log2 of the power-of-two length the twiddles start from
  if (n <= 5) {
    for (int i = 0; i < n; ++i) itab[i] = i;
    // radix5 multiplies by wave[0] even at j = 0, so length 5 needs this one entry. It has a
    // single stage with nx = 1 and reads no other.
    if (n == 5) {
      wave[0] = 1.0f;
      wave[1] = 0.0f;
      return;
    }
    if (n != 4) return;
    itab[1] = 2;
    itab[2] = 1;
    m = 2;
  } else {
    // R[k] = f_k * .. * f_(nf-1); d[] the mixed-radix digits, least
    // significant first.
    int r[FFT_MAX_FACTORS + 1];
    int d[FFT_MAX_FACTORS + 1] = {};
    r[nf] = 1;
    for (int k = nf - 1; k >= 0; --k) r[k] = factors[k] * r[k + 1];
    const int f0 = factors[0];
    if (f0 % 2 == 0) {
      int bits = 0;
      while ((1 << bits) < f0) ++bits;
      // f0 * a equals n, so na2 and na4 are n / 2 and n / 4, the weights of the two lowest index
      // bits after reversal.
      const int a = r[1], na2 = f0 * a / 2, na4 = f0 * a / 4;
      if (f0 == 2) {
        itab[0] = 0;
        itab[1] = na2;
      } else {
        for (int g = 0; g < f0 / 4; ++g) {
          int j;
          if (f0 <= 256) {
            // g has bits - 2 significant bits, so its reversed byte moves down by 8 - (bits - 2).
            // For n = 8 and g = 1, 128 >> 7 is 1, and entries 4 to 7 become 1, 5, 3, 7.
            j = (gFFTBitRevTab[g] >> (10 - bits)) * a;
          } else {
            const uint32_t ug = static_cast<uint32_t>(g);
            const uint32_t rev = (static_cast<uint32_t>(gFFTBitRevTab[ug & 255]) << 24) |
                                 (static_cast<uint32_t>(gFFTBitRevTab[(ug >> 8) & 255]) << 16) |
                                 (static_cast<uint32_t>(gFFTBitRevTab[(ug >> 16) & 255]) << 8) |
                                 gFFTBitRevTab[ug >> 24];
            // The same reversal on a 32-bit word, hence 34 - bits in place of 10 - bits.
            j = static_cast<int>(rev >> (34 - bits)) * a;
          }
          itab[4 * g] = j;
          itab[4 * g + 1] = j + na2;
          itab[4 * g + 2] = j + na4;
          itab[4 * g + 3] = j + na2 + na4;
        }
      }
      // Later blocks are the first block offset by the higher digits.
      if (f0 < n) {
        // For n = 12 with factors 4, 3 the first block is 0, 6, 3, 9, and the next two are that
        // block plus 1 and plus 2.
        d[1] = 1;
        int jj = r[2];
        for (int i = f0;; i += f0) {
          for (int k = 0; k < f0; ++k) itab[i + k] = itab[k] + jj;
          // Stop after the final block: its carry would run past the top digit.
          if (i + f0 >= n) break;
          jj += r[2];
          ++d[1];
          for (int k = 1; k + 1 < nf && d[k] >= factors[k]; ++k) {
            d[k] = 0;
            jj += r[k + 2] - r[k];
            ++d[k + 1];
          }
        }
      }
    } else {
      itab[0] = 0;
      int jj = 0;
      for (int i = 1; i < n; ++i) {
        jj += r[1];
        ++d[0];
        for (int k = 0; k + 1 < nf && d[k] >= factors[k]; ++k) {
          d[k] = 0;
          // A carry takes back the full digit, factors[k] * r[k + 1] = r[k], and adds one unit of
          // the next, r[k + 2]. For n = 9, jj goes 3, 6, 9, and the carry turns 9 into 1.
          jj += r[k + 2] - r[k];
          ++d[k + 1];
        }
        itab[i] = jj;
      }
    }
    if ((n & (n - 1)) == 0) {
      while ((1 << m) < n) ++m;
    } else {
      m = -1;
    }
  }

  // First twiddle, then the float recurrence (not recomputed per entry).
  cpx w1;
  if (m >= 0) {
    w1 = {gFFTPow2Tab[m][0], -gFFTPow2Tab[m][1]};
  } else {
    const float t = -6.2831855f / static_cast<float>(n);
    const float si = static_cast<float>(std::sin(static_cast<double>(t)));
    const float si2 = si * si;
    // The positive root is right because n is at least 6 here, so the angle is at most 60 degrees
    // and its cosine is above 0.
    const float co = static_cast<float>(std::sqrt(1.0 - static_cast<double>(si2)));
    w1 = {co, si};
  }
  st(wave, 0, {1.0f, 0.0f});
  // The loop below stops short of n / 2 for even n, so the middle entry is set here, exactly.
  if (n % 2 == 0) st(wave, static_cast<size_t>(n / 2), {-1.0f, 0.0f});
  cpx w = w1;
  for (int i = 1; i < (n + 1) / 2; ++i) {
    st(wave, static_cast<size_t>(i), w);
    // The upper half mirrors the lower as conjugates, so the recurrence runs over half the circle
    // and gathers less rounding error.
    st(wave, static_cast<size_t>(n - i), {w.re, -w.im});
    w = w * w1;
  }
}

// tabSize must be a multiple of n, as the strides come from exact divisions. buf is read only for
// factors of 7 and above and may be null otherwise. Nothing here divides by n by itself: a forward
// and inverse pair returns n times the input unless scale makes up for it.
void FFTDftKernel(const float* src, float* dst, int n, int nf, const int* factors, const int* itab, const float* wave,
                  int tabSize, float* buf, int inverse, float scale) {
  const size_t len = static_cast<size_t>(n);
  const size_t tab = static_cast<size_t>(tabSize);
  const size_t step = tabSize == n ? 1 : tabSize == 2 * n ? 2 : tab / len;

  // Digit-reversed order into dst; the inverse runs as conjugate, forward,
  // conjugate.
  if (src != dst) {
    for (size_t i = 0; i < len; ++i) {
      const cpx c = ld(src, static_cast<size_t>(itab[i * step]));
      st(dst, i, {c.re, inverse ? -c.im : c.im});
    }
  } else {
    // Comparing the two ends is enough because the odd factors descend after the power of two: 9
    // is 3, 3 and swaps pairs, while 45 is 5, 3, 3 and needs the cycles. Another factor order
    // would break this test.
    if (factors[0] == factors[nf - 1]) {
      // Equal digits: the table is its own inverse, pairs swap.
      for (size_t i = 0; i < len; ++i) {
        const size_t j = static_cast<size_t>(itab[i * step]);
        if (j > i) {
          const cpx t = ld(dst, i);
          st(dst, i, ld(dst, j));
          st(dst, j, t);
        }
      }
    } else {
      permute_cycles(dst, len, itab, step);
    }
    if (inverse)
      for (size_t i = 0; i < len; ++i) dst[2 * i + 1] = -dst[2 * i + 1];
  }

  size_t nx = 1;  // length of the sub-transforms merged by the next stage
  int k = 0;
  if (factors[0] % 2 == 0) {
    // The power-of-two part: radix 4 while it fits, then radix 2; each stage
    // takes its own twiddle step from the length it builds.
    const size_t f0 = static_cast<size_t>(factors[0]);
    // For f0 = 32 this runs with nx = 1 and 4, and the radix-2 loop then merges 16 into 32.
    for (; 4 * nx <= f0; nx *= 4) radix4(dst, len, nx, tab / (4 * nx), wave);
    for (; nx < f0; nx *= 2) radix2(dst, len, nx, tab / (2 * nx), wave);
    k = 1;
  }
  for (; k < nf; ++k) {
    const size_t p = static_cast<size_t>(factors[k]);
    // The table spans tab steps per circle and this stage needs p * nx, so it reads every dw0-th
    // entry. For n = 12 the radix-4 stage strides by 3 and the radix-3 stage by 1.
    const size_t dw0 = tab / (p * nx);
    if (p == 3) {
      radix3(dst, len, nx, dw0, wave);
    } else if (p == 5) {
      radix5(dst, len, nx, dw0, wave);
    } else if (p >= 7) {
      direct(dst, len, p, nx, dw0, wave, tab, buf);
    }
    nx *= p;
  }

  if (scale != 1.0f) {
    // The closing conjugation of an inverse is folded into the scaling, which saves a second pass
    // over the data.
    const float im_scale = inverse ? -scale : scale;
    for (size_t i = 0; i < len; ++i) {
      dst[2 * i] *= scale;
      dst[2 * i + 1] *= im_scale;
    }
  } else if (inverse) {
    for (size_t i = 0; i < len; ++i) dst[2 * i + 1] = -dst[2 * i + 1];
  }
}
