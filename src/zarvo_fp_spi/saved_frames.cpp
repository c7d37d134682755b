// The saved-frame list of swipe captures: the image-list rules with raw
// frames, numbers from 1 and the running frame index.
#define SX_LOG_FILE "../src/zarvo_fp_spi"
#include "FpSensorLib/image_lists.h"
#include "SxLog.h"
#include "zarvo_fp_spi.h"

namespace {
constexpr const char* kDots = "......";
}  // namespace

// Without sxSpiObj the frame size is unknown, so the frame is dropped with only a log record;
// callers get no return value to tell them.
void zarvo_SaveImage(const uint8_t* frame) {
  if (sxSpiObj == nullptr) {
    SX_LOGE("%s......sxSpiObj = NULL", __func__);
    return;
  }
  // One byte per pixel: a 64 x 64 sensor gives 4096 bytes, so 16-bit frames must be reduced to 8
  // bits first.
  sx_list_append(SX_SAVE_LIST, __func__, kDots, frame, static_cast<uint32_t>(sxSpiObj->raw_cols) * sxSpiObj->raw_rows);
}

void zarvo_DestroyImage() { sx_list_destroy(SX_SAVE_LIST, __func__, kDots); }

void zarvo_get_sensor_image_buff(uint8_t* dst, uint32_t length, uint32_t number) {
  sx_list_copy(SX_SAVE_LIST, __func__, kDots, dst, length, number, false);
}

// Shares sx_list_copy with the getter, but passes no destination and sets the last flag.
void zarvo_delete_sensor_image_buff(uint32_t number) {
  sx_list_copy(SX_SAVE_LIST, __func__, kDots, nullptr, 0, number, true);
}

void zarvo_set_sensor_image_invalid(uint32_t number) { sx_list_invalidate(SX_SAVE_LIST, __func__, number); }

void zarvo_delete_invalid_sensor_image() { sx_list_purge(SX_SAVE_LIST, __func__); }

uint8_t zarvo_get_sensor_image_num(uint8_t* count) {
  // The count is read from the last node's currentCnt, not by walking the list.
  const ST_ImageNode* tail = sx_list_tail(SX_SAVE_LIST, __func__);
  uint8_t cnt = 0;
  if (tail == nullptr) {
    SX_LOGE("%s......NO image!", __func__);
    SX_LOGI("%s leave.....cnt is 0", __func__);
  } else {
    cnt = tail->currentCnt;
    SX_LOGI("%s leave.....cnt = %d", __func__, cnt);
  }
  if (count != nullptr) *count = cnt;
  return cnt;
}

// No buffer size is passed: the caller must provide one byte per saved frame, up to 255, and at
// least one because an empty list still writes indexes[0].
uint8_t zarvo_get_sensor_image_index(uint8_t* indexes) {
  if (indexes == nullptr) {
    SX_LOGE("%s......indexes = NULL", __func__);
    return 0;
  }
  if (g_imageSave == nullptr) {
    SX_LOGE("%s......NO image!", __func__);
    SX_LOGI("%s leave.....cnt is 0", __func__);
    indexes[0] = 0;
    return 0;
  }
  // Going past 255 would wrap this to 0 and overwrite the first entries.
  uint8_t written = 0;
  for (const ST_ImageNode* n = g_imageSave; n != nullptr; n = n->pNext) {
    indexes[written] = n->index;
    ++written;
    SX_LOGI("%s...index %d = %d", __func__, written, n->index);
    // One byte of count: a list longer than 255 frames stops here.
    if (written == UINT8_MAX) break;
  }
  return written;
}
