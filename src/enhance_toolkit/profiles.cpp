// Column profiles: per-column mean and deviation, the column normalisation of
// algorithm mode 4 and the edge score of the abnormal-image check.
#include <cmath>
#include <cstring>

#include "SxImgProc/scratch.h"
#include "enhance_toolkit.h"
#include "enhance_toolkit/stretch.h"

namespace {

// Pixels of 251 and above carry no image data for the normalisation.
constexpr uint8_t kSaturated = 251;
// Replaces the stretched value of the masked-out pixels as the last step of the normalisation.
constexpr uint8_t kSaturatedOut = 254;

// The mean of those of dev[first..last] above 6, or 0 when none is.
float strip_mean(const float* dev, int first, int last) {
  float sum = 0.0f;
  int count = 0;
  for (int j = first; j <= last; ++j) {
    if (dev[j] > 6.0f) {
      sum += dev[j];
      ++count;
    }
  }
  return count == 0 ? 0.0f : sum / static_cast<float>(count);
}

}  // namespace

// One pass in row order gathers count, sum and sum of squares per column. Bad arguments leave both
// outputs unwritten, while zero rows give each column deviation 1 and mean 0. The column limit is
// the size of the stack arrays.
void SxColumnProfiles(const uint8_t* image, const uint8_t* mask, int rows, int cols, float* deviation, float* mean) {
  if (image == nullptr || mask == nullptr || deviation == nullptr || mean == nullptr) return;
  if (rows < 0 || cols < 1 || cols > SX_PROFILE_MAX_COLS) return;
  int64_t count[SX_PROFILE_MAX_COLS] = {};
  int64_t sum[SX_PROFILE_MAX_COLS] = {};
  int64_t squares[SX_PROFILE_MAX_COLS] = {};
  for (int i = 0; i < rows; ++i) {
    const size_t row = static_cast<size_t>(i) * static_cast<size_t>(cols);
    for (int j = 0; j < cols; ++j) {
      if (mask[row + j] == 0) continue;
      const int64_t p = image[row + j];
      count[j] += 1;
      sum[j] += p;
      squares[j] += p * p;
    }
  }
  for (int j = 0; j < cols; ++j) {
    if (count[j] == 0) {
      deviation[j] = 1.0f;
      mean[j] = 0.0f;
      continue;
    }
    // Population variance in integers, truncated: the values 10 and 14 give count 2, sum 24 and
    // squares 296, so (592 - 576) / 4 = 4, a deviation of 2 around a mean of 12.
    const int64_t v = (count[j] * squares[j] - sum[j] * sum[j]) / (count[j] * count[j]);
    // Variances of 0 and 1 both become 1, so no deviation falls below 1 and flat columns are not
    // magnified.
    deviation[j] = v >= 2 ? std::sqrt(static_cast<float>(v)) : 1.0f;
    // The integer division drops the fraction: 10 and 13 give a mean of 11.
    mean[j] = static_cast<float>(sum[j] / count[j]);
  }
}

int SxProfileNormalize_u8(uint8_t* image, int rows, int cols) {
  if (image == nullptr || rows < 1 || cols < 1 || cols > SX_PROFILE_MAX_COLS) return -1;
  const int64_t n64 = static_cast<int64_t>(rows) * cols;
  if (!SxBlockFits<float>(n64)) return -1;
  const size_t n = static_cast<size_t>(n64);
  SxWorkBlock<uint8_t> mask(n64);
  SxWorkBlock<float> copy(n64);
  if (!mask || !copy) return -2;

  for (size_t i = 0; i < n; ++i) {
    mask.get()[i] = image[i] < kSaturated ? 1 : 0;
    // The scores are signed and fractional, so they are built in a float copy.
    copy.get()[i] = static_cast<float>(image[i]);
  }
  float deviation[SX_PROFILE_MAX_COLS];
  float mean[SX_PROFILE_MAX_COLS];
  SxColumnProfiles(image, mask.get(), rows, cols, deviation, mean);
  // Every pixel, admitted or not, against its column's profile; the
  // quotient is taken in double and kept in single precision.
  for (int i = 0; i < rows; ++i) {
    float* row = copy.get() + static_cast<size_t>(i) * static_cast<size_t>(cols);
    for (int j = 0; j < cols; ++j) {
      const float diff = row[j] - mean[j];
      row[j] = static_cast<float>(static_cast<double>(diff) / (static_cast<double>(deviation[j]) + 1e-6));
    }
  }
  enh_detail::stretch_to_u8(copy.get(), n, 250.0f, enh_detail::stretch_scale::reciprocal, image);
  // Runs after the stretch and relies on the mask, which still records which input pixels were
  // saturated.
  for (size_t i = 0; i < n; ++i) {
    if (mask.get()[i] == 0) image[i] = kSaturatedOut;
  }
  return 0;
}

float SxProfileScore(const float* deviation, const float* mean, int n) {
  if (deviation == nullptr || mean == nullptr || n < SX_PROFILE_MIN_COLS || n > SX_PROFILE_MAX_COLS) return -1.0f;
  // The middle strip m - 3..m + 3 lies inside the arrays only from n = 7 on.
  const int m = n / 2;
  const float left = strip_mean(deviation, 0, 3);
  const float right = strip_mean(deviation, n - 4, n - 1);
  const float middle = strip_mean(deviation, m - 3, m + 3);
  float bright = 0.0f;
  for (int j = m - 3; j <= m + 3; ++j) bright += mean[j];
  bright /= 7.0f;
  // A strip mean is above 6 only if some column of that strip is, so both edges need a varied
  // column beside a bright, calm middle. Edges of 20 and 24 with a middle of 10 score 12.
  if (left > 6.0f && right > 6.0f && bright >= 168.0f && middle <= 30.0f) return (left + right) * 0.5f - middle;
  return 0.0f;
}

int SxProfileEdgeScore_u8(const uint8_t* image, const uint8_t* mask, int rows, int cols, float* score) {
  if (image == nullptr || mask == nullptr || score == nullptr) return -1;
  if (rows < 0 || cols < SX_PROFILE_MIN_COLS || cols > SX_PROFILE_MAX_COLS) return -1;
  float deviation[SX_PROFILE_MAX_COLS];
  float mean[SX_PROFILE_MAX_COLS];
  // Zero rows pass the checks and score 0, as deviations of 1 leave the strips empty.
  SxColumnProfiles(image, mask, rows, cols, deviation, mean);
  *score = SxProfileScore(deviation, mean, cols);
  return 0;
}
