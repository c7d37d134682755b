// Ridge growth by iterated oriented Gabor filtering (internal to the generator).
#pragma once

#include <cstdint>
#include <vector>

namespace fingergen::detail {

struct growth_params {
  uint64_t seed = 0, stream = 0;  // the starting noise
  double period_min = 7, period_max = 11;  // range of the period field, pixels
};

// Grows a ridge pattern that follows the given per-pixel orientation (ridge
// direction, radians in [0, pi)) and period (pixels) inside `region`
// (1 = grow). The pattern starts from seeded noise, is grown at half
// resolution until it has settled and refined at full resolution; ridge
// endings and bifurcations appear where grown patches meet out of phase.
// All vectors hold w * h values, row-major. Result: the ridge wave, w * h values
// of about +-1.3, positive on ridges, 0 outside the region.
std::vector<float> grow_ridges(int w, int h, const std::vector<float>& orientation,
                               const std::vector<float>& period, const std::vector<uint8_t>& region,
                               const growth_params& gp);

}  // namespace fingergen::detail
