// Brute-force region reference shared by the region and mask tests:
// connected regions by breadth-first search, straight from the definition.
#pragma once
#include <algorithm>
#include <climits>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "support/prim/images.h"

namespace regionref {

using primkit::image;

struct ref_region {
  int area = 0;
  int minX = INT_MAX, minY = INT_MAX, maxX = -1, maxY = -1;
  int seedX = 0, seedY = 0;  // first pixel in row order
  std::vector<std::pair<int, int>> px;  // (y, x)
};

// Regions of non-zero pixels, in row order of their first pixel.
inline std::vector<ref_region> bfs_regions(const image<uint8_t>& m, bool eight) {
  image<int> seen(m.rows, m.cols, 0);
  std::vector<ref_region> out;
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) {
      if (m.at(y, x) == 0 || seen.at(y, x) != 0) continue;
      ref_region r;
      r.seedX = x;
      r.seedY = y;
      std::deque<std::pair<int, int>> q{{y, x}};
      seen.at(y, x) = 1;
      while (!q.empty()) {
        auto [cy, cx] = q.front();
        q.pop_front();
        r.px.push_back({cy, cx});
        ++r.area;
        r.minX = std::min(r.minX, cx);
        r.maxX = std::max(r.maxX, cx);
        r.minY = std::min(r.minY, cy);
        r.maxY = std::max(r.maxY, cy);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            if ((dx == 0 && dy == 0) || (!eight && dx != 0 && dy != 0)) continue;
            const int ny = cy + dy, nx = cx + dx;
            if (ny < 0 || nx < 0 || ny >= m.rows || nx >= m.cols) continue;
            if (m.at(ny, nx) == 0 || seen.at(ny, nx) != 0) continue;
            seen.at(ny, nx) = 1;
            q.push_back({ny, nx});
          }
      }
      out.push_back(r);
    }
  return out;
}

inline image<uint8_t> random_mask(uint64_t seed, int rows, int cols, double density) {
  primkit::rng g(seed);
  image<uint8_t> m(rows, cols);
  for (auto& p : m.px) p = g.unit() < density ? 1 : 0;
  return m;
}

}  // namespace regionref
