// The non-linear contrast stretch of template extraction (8-bit) and its
// 16-bit twin: the difference of the 3 x 3 and 5 x 5 means, stretched and
// equalised in windows, blurred, with saturated (or, for 16-bit data, dark)
// pixels marked 254. Both return 9 on success.
#define SX_LOG_FILE "../src/SxAlg"
#include <cstring>
#include <type_traits>

#include "SxAlg.h"
#include "SxImgProc/scratch.h"
#include "SxLog.h"
#include "SxStretch.h"

namespace {

constexpr int kStretchOk = 9;

template <typename Pixel>
int non_linear_stretch(const char* fn, const Pixel* src, int rows, int cols, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) {
    SX_LOGE_FN(fn, "'%s' input error, ret = -1", fn);
    return -1;
  }
  const int64_t n = static_cast<int64_t>(rows) * cols;
  // The buffers hold image data: they are cleared before going back.
  SxWorkBlock<float> a(n, SxWipe::on_release), b(n, SxWipe::on_release);
  SxWorkBlock<uint8_t> m(n, SxWipe::on_release);
  if (!a || !b || !m) {
    SX_LOGE_FN(fn, "'%s' malloc memory fail, ret = %d", fn, -2);
    return -2;
  }
  for (int64_t i = 0; i < n; ++i) a.get()[i] = b.get()[i] = static_cast<float>(src[i]);
  if (SxImgBoxFilter(a.get(), rows, cols, 3, a.get(), 1) != 0) {
    SX_LOGE_FN(fn, "'%s' SxImgBoxFilter() error, ret = %d", fn, -3);
    return -3;
  }
  if (SxImgBoxFilter(b.get(), rows, cols, 5, b.get(), 1) != 0) {
    SX_LOGE_FN(fn, "'%s' SxImgBoxFilter() error, ret = %d", fn, -4);
    return -4;
  }
  for (int64_t i = 0; i < n; ++i) a.get()[i] = a.get()[i] - b.get()[i];
  SxNormalizeMinMax_f32(a.get(), rows, cols, 0.0f, 250.0f, m.get());

  // The difference is no longer needed: its memory holds the pixel map.
  uint8_t* map = reinterpret_cast<uint8_t*>(a.get());
  if constexpr (std::is_same_v<Pixel, uint8_t>) {
    for (int64_t i = 0; i < n; ++i) map[i] = src[i] > 250 ? 1 : 0;
  } else {
    uint8_t* stretched = reinterpret_cast<uint8_t*>(b.get());
    SxNormalizeMinMax_u16(src, rows, cols, 0, 255, stretched);
    for (int64_t i = 0; i < n; ++i) map[i] = stretched[i] < 2 ? 1 : 0;
  }
  // Without the equalised image dst would be blurred from whatever it held.
  if (curved_surface_img_localequalizehist_v2(m.get(), map, rows, cols, dst) != 0) {
    SX_LOGE_FN(fn, "'%s' malloc memory fail, ret = %d", fn, -2);
    return -2;
  }
  if (SxImgGaussianblur(dst, rows, cols, 3, -1.0f, nullptr, dst) != 0) {
    SX_LOGE_FN(fn, "'%s' SxImgGaussianblur() error, ret = %d", fn, -5);
    return -5;
  }
  for (int64_t i = 0; i < n; ++i) {
    if constexpr (!std::is_same_v<Pixel, uint8_t>) dst[i] = static_cast<uint8_t>(250 - dst[i]);
    if (map[i] == 1) dst[i] = 254;
  }
  return kStretchOk;
}

}  // namespace

int SxNonLinearStretch_U8(const uint8_t* src, int rows, int cols, uint8_t* dst) {
  return non_linear_stretch(__func__, src, rows, cols, dst);
}

int SxNonLinearStretch(const uint16_t* src, int rows, int cols, uint8_t* dst) {
  return non_linear_stretch(__func__, src, rows, cols, dst);
}
