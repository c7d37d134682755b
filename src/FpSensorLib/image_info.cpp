// The per-image information table and the pixel sum of an image.
#define SX_LOG_FILE "../src/FpSensorLib"
#include "FpSensorLib/image_info.h"

#include <algorithm>
#include <cstring>

#include "FpSensorLib/config_info.h"
#include "FpSensorLib/lib_state.h"
#include "SxLog.h"
#include "base/codec.h"
#include "zarvo_fp_spi.h"

namespace {

// Bytes the clear and the copy-out cover: the first g_slideEnrollGetImageCnt
// entries and five bytes behind them, never more than the block holds (the
// count may have been raised since the block was sized).
uint32_t image_info_span() {
  const uint32_t span = ZARVO_IMAGE_INFO_ENTRY_BYTES * g_slideEnrollGetImageCnt + 5;
  return std::min(span, g_imageInfoBufSize);
}

uint8_t image_info_count() { return imageInfoBuf[0]; }

// True when the trailer behind count entries lies inside the block.
bool trailer_fits(uint32_t count) {
  return zarvo_image_info_trailer_offset(count) + ZARVO_IMAGE_INFO_TRAILER_BYTES <= g_imageInfoBufSize;
}

int write_entry(const char* entry, uint8_t index, uint8_t area, uint8_t quality, uint8_t cond, uint8_t phyArea,
                uint32_t pixelValue) {
  if (imageInfoBuf == nullptr) return -1;
  SX_LOGV("%s...index = %d, phyArae = %d, pixelValue = %d", entry, index, phyArea, static_cast<int>(pixelValue));
  SX_LOGV("%s...area = %d, quality = %d, cond = %d", entry, area, quality, cond);
  // The count is one byte and the trailer must follow the entry inside the
  // block: an entry beyond that would overwrite the table's own head or
  // memory behind it.
  if (index == UINT8_MAX || !trailer_fits(index + 1u)) {
    SX_LOGE_FN(entry, "%s...index = %d out of the table, ret = %d", entry, index, -1);
    return -1;
  }
  imageInfoBuf[0] = static_cast<uint8_t>(index + 1);
  uint8_t* e = imageInfoBuf + zarvo_image_info_entry_offset(index);
  e[0] = area;
  e[1] = quality;
  e[2] = cond;
  e[3] = phyArea;
  yk_put_le32(e + 4, pixelValue);
  return 0;
}

}  // namespace

int zarvo_GetImagePixel(const uint8_t* image) {
  if (image == nullptr || g_zarvoConfigInfo == nullptr) return 0;
  const uint32_t n = g_zarvoConfigInfo->cols * g_zarvoConfigInfo->rows;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += image[i];
  SX_LOGV("%s...pixel = %d", __func__, static_cast<int>(sum));
  return static_cast<int>(sum);
}

int zarvo_ClearImageInfoBuf() {
  if (imageInfoBuf == nullptr) return -1;
  std::memset(imageInfoBuf, 0, image_info_span());
  return 0;
}

int zarvo_GetImageInfoBuf(uint8_t* dst) {
  if (dst == nullptr || imageInfoBuf == nullptr) return -1;
  std::memcpy(dst, imageInfoBuf, image_info_span());
  return 0;
}

int zarvo_SetImageInfoBuf(uint8_t index, ST_FpSensorImageInfo info, uint32_t /*unused*/, uint8_t phyArea,
                          uint32_t pixelValue) {
  return write_entry(__func__, index, info.area, info.quality, info.cond, phyArea, pixelValue);
}

int zarvo_SetImageInfoBuf_v2(uint8_t index, uint8_t area, uint8_t quality, uint8_t cond, uint8_t phyArea,
                             uint32_t pixelValue) {
  return write_entry(__func__, index, area, quality, cond, phyArea, pixelValue);
}

int zarvo_SetValidImageInfoBuf(uint8_t validCount, uint8_t score) {
  if (imageInfoBuf == nullptr) return -1;
  SX_LOGV("%s...n = %d, score = %d", __func__, validCount, score);
  const uint8_t count = image_info_count();
  if (!trailer_fits(count)) return -1;
  uint8_t* t = imageInfoBuf + zarvo_image_info_trailer_offset(count);
  t[0] = validCount;
  t[1] = score;
  return 0;
}

int zarvo_SetValidImageIndexInfoBuf(uint8_t areaThr, uint8_t qualityThr) {
  if (imageInfoBuf == nullptr) return -1;
  const uint8_t count = image_info_count();
  if (!trailer_fits(count)) return -1;
  // Only the last two qualifying numbers reach the trailer; every one is
  // logged as it is found.
  uint32_t found = 0;
  uint8_t last[2] = {0, 0};  // second-to-last, last
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = imageInfoBuf + zarvo_image_info_entry_offset(i);
    if (e[0] > areaThr && e[1] > qualityThr) {
      last[0] = last[1];
      last[1] = static_cast<uint8_t>(i + 1);
      ++found;
    }
  }
  SX_LOGV("%s...cnt = %d", __func__, static_cast<int>(found));
  for (uint32_t i = 0, k = 0; i < count; ++i) {
    const uint8_t* e = imageInfoBuf + zarvo_image_info_entry_offset(i);
    if (e[0] <= areaThr || e[1] <= qualityThr) continue;
    SX_LOGV("%s...valibTab[%d] = %d", __func__, static_cast<int>(k), static_cast<int>(i + 1));
    ++k;
  }
  uint8_t* t = imageInfoBuf + zarvo_image_info_trailer_offset(count);
  if (found == 0) {
    t[2] = 0;
    t[3] = 0;
  } else if (found == 1) {
    t[2] = last[1];
    t[3] = 0;
  } else {
    t[2] = last[0];
    t[3] = last[1];
  }
  const uint32_t used = zarvo_image_info_trailer_offset(count) + ZARVO_IMAGE_INFO_TRAILER_BYTES;
  for (uint32_t i = 0; i < used; ++i) SX_LOGV("%s...imageInfoBuf[%d] = %d", __func__, static_cast<int>(i), imageInfoBuf[i]);
  return 0;
}

int zarvo_GetDumpImageIndex(uint8_t* dst) {
  if (dst == nullptr) return 0;
  const int n = zarvo_get_sensor_image_index(dst);
  SX_LOGV("%s...index num = %d", __func__, n);
  return n;
}
