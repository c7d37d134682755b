// The plain double-precision DFT the frequency-domain tests compare with:
// straight from the definition, O(n^2) per line, exact twiddles from the
// reduced exponent, sharing nothing with the library.
#pragma once
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

#include "support/prim/images.h"

namespace enhkit {

using cd = std::complex<double>;

// X[k] = sum_j x[j] e^(sign * 2 pi i j k / n), sign -1 forward, +1 inverse
// (unnormalised either way).
inline std::vector<cd> dft(const std::vector<cd>& x, int sign) {
  const size_t n = x.size();
  std::vector<cd> out(n);
  const double two_pi = 6.283185307179586476925;
  for (size_t k = 0; k < n; ++k) {
    cd s = 0;
    for (size_t j = 0; j < n; ++j) {
      const double a = sign * two_pi * static_cast<double>((j * k) % n) / static_cast<double>(n);
      s += x[j] * cd(std::cos(a), std::sin(a));
    }
    out[k] = s;
  }
  return out;
}

// The two-dimensional transform of a rows x cols row-major array, columns
// then rows; the inverse is normalised by 1/(rows*cols).
inline std::vector<cd> dft2d(const std::vector<cd>& x, int rows, int cols, bool inverse) {
  std::vector<cd> a = x;
  const int sign = inverse ? 1 : -1;
  std::vector<cd> line;
  for (int c = 0; c < cols; ++c) {
    line.assign(static_cast<size_t>(rows), 0);
    for (int r = 0; r < rows; ++r) line[static_cast<size_t>(r)] = a[static_cast<size_t>(r) * cols + c];
    line = dft(line, sign);
    for (int r = 0; r < rows; ++r) a[static_cast<size_t>(r) * cols + c] = line[static_cast<size_t>(r)];
  }
  for (int r = 0; r < rows; ++r) {
    line.assign(a.begin() + static_cast<ptrdiff_t>(r) * cols, a.begin() + static_cast<ptrdiff_t>(r + 1) * cols);
    line = dft(line, sign);
    for (int c = 0; c < cols; ++c) a[static_cast<size_t>(r) * cols + c] = line[static_cast<size_t>(c)];
  }
  if (inverse)
    for (auto& v : a) v /= static_cast<double>(rows) * cols;
  return a;
}

// Interleaved floats (real, imaginary) to complex doubles and back.
inline std::vector<cd> to_complex(const std::vector<float>& v) {
  std::vector<cd> out(v.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = cd(v[2 * i], v[2 * i + 1]);
  return out;
}
inline std::vector<float> to_floats(const std::vector<cd>& v) {
  std::vector<float> out(2 * v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    out[2 * i] = static_cast<float>(v[i].real());
    out[2 * i + 1] = static_cast<float>(v[i].imag());
  }
  return out;
}

// ||got - want|| / ||want|| over the interleaved values.
inline double rel_l2(const std::vector<float>& got, const std::vector<cd>& want) {
  double num = 0, den = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    num += std::norm(cd(got[2 * i], got[2 * i + 1]) - want[i]);
    den += std::norm(want[i]);
  }
  return den == 0 ? std::sqrt(num) : std::sqrt(num / den);
}

// n complex values with both parts uniform in [-1, 1) from the seed.
inline std::vector<float> random_complex(uint64_t seed, size_t n) {
  primkit::rng g(seed);
  std::vector<float> v(2 * n);
  for (auto& f : v) f = static_cast<float>(2.0 * g.unit() - 1.0);
  return v;
}

}  // namespace enhkit
