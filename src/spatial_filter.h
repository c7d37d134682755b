// The spatial contrast filter that template extraction runs on every 8-bit
// sensor image: a pyramid-weighted neighbourhood subtraction followed by a
// histogram stretch that moves the main grey band to the middle of the
// range. Its settings live in one global record that each caller fills
// through the setters right before the call.
#pragma once
#include <cstdint>

// The filter's parameter record (12 bytes, in this order). Statically
// initialised to 64 rows, 80 columns, radius 5, strength 20, gain 0.75;
// nothing resets it, the values last set stay in force.
struct ST_SpaFilterParam {
  uint16_t rows;      // image rows
  uint16_t cols;      // image columns (the row length; rows follow without gap)
  uint16_t radius;    // window radius r of the core, window (2r + 1) x (2r + 1)
  uint16_t strength;  // strength the core's factor is derived from (no setter)
  float gain;         // gain numerator of the final stretch
};
static_assert(sizeof(ST_SpaFilterParam) == 12, "the parameter record is 12 bytes");

extern ST_SpaFilterParam g_spaFilterParam;

// Largest window radius whose weighted window sums stay inside 32 bits.
inline constexpr uint16_t SX_SPA_FILTER_MAX_RADIUS = 63;

// Stores the image size: rows = the second argument, cols = the first
// (callers pass columns, then rows).
void SxSetSpaFilterSize(uint16_t cols, uint16_t rows);

// Stores the window radius.
void SxSetSpaFilterRadius(uint16_t radius);

// Stores the gain numerator of the stretch.
void SxSetSpaFilterGain(float gain);

// Filters the rows x cols image img in place: every pixel z becomes
// z - factor * S, S the sum of its (2r + 1)^2 window without the centre,
// weighted (r + 1 - |dx|)(r + 1 - |dy|) over a mirror-padded copy (edge
// pixel repeated, folding again for a radius beyond the image), then all
// results are shifted so that their minimum is 0 and rounded; a result above
// 255 keeps the input pixel. The image is written only at the very end.
// Returns 1 on success (an empty image is left as it is), 0 when img is
// null, the radius exceeds SX_SPA_FILTER_MAX_RADIUS, or working memory is
// not available (img then unchanged). The caller owns img.
int SxSpaFilterCore(uint8_t* img, float factor, uint16_t rows, uint16_t cols, uint16_t radius);

// The grey levels lo < hi of the stretch from a 256-bin histogram: the main
// peak of bins 2..252 and the levels on either side where the histogram
// falls to about 1 % of the peak height. Returns 0, or -1 (levels not
// written) when hist, lo or hi is null or the scratch of the lower-level
// search cannot be allocated.
int SxSpaFilterLevels(const uint32_t* hist, int* lo, int* hi);

// Runs the core on img (g_spaFilterParam.rows x cols pixels, in place) with
// the factor strength * 0.04 / (2r ((2r + 1)^2 - 1)), then maps every pixel
// x to (x - (lo + hi) / 2) * G + 128, truncated and saturated to 0..255,
// G = gain * 255 / (hi - lo) bounded to 1..100. The second argument is not
// read. Returns 1 on success; 0 for a null img, a radius of 0 or one the core
// refuses, or no memory (when the stretch's scratch is missing the core's
// result stays in img unstretched).
int SxSpaFilter(uint8_t* img, int ignored);
