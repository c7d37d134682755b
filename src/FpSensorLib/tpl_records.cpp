// Enrolled fingers as stored records, the template update after a match and
// the removal of a finger. The record format is the matcher's; these entries
// pass the application's buffers through.
#define SX_LOG_FILE "../src/FpSensorLib"
#include <cstring>

#include "FpSensorLib.h"
#include "FpSensorLib/config_info.h"
#include "FpSensorLib/lib_entries.h"
#include "FpSensorLib/lib_state.h"
#include "SxAlg.h"
#include "SxLog.h"

namespace {

using record_writer = int16_t (*)(int16_t, uint8_t*, int*, uint8_t*);

// The matcher writes a type byte and a signed size; the application keeps
// both in 32-bit words, written only when the record was written.
int write_record(record_writer writer, uint16_t slot, uint32_t* type, uint32_t* length, uint8_t* data) {
  if (type == nullptr || length == nullptr) return -1;
  uint8_t t = 0;
  int size = 0;
  const int r = writer(static_cast<int16_t>(slot), &t, &size, data);
  if (r == 0) {
    *type = t;
    *length = static_cast<uint32_t>(size);
  }
  return r;
}

uint32_t config_image_bytes() {
  if (g_zarvoConfigInfo == nullptr) return 0;
  const uint64_t n = static_cast<uint64_t>(g_zarvoConfigInfo->cols) * g_zarvoConfigInfo->rows;
  return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

// Stores the current image as the image of sub-template k of finger.
void store_update_image(int32_t finger, int k) {
  // The store has five fingers of 96 slots of 9216 bytes, the buffer its own
  // size: a finger, index or image size outside them stores nothing.
  if (finger < 0 || finger >= SX_MAX_FINGERS || k < 0 || k >= ZARVO_ENROLL_IMAGE_SLOTS) return;
  if (g_fp_image_buf == nullptr || g_fp_image_buf->g_fpImageBuf == nullptr) return;
  uint32_t n = config_image_bytes();
  if (n > ZARVO_ENROLL_IMAGE_BYTES) n = ZARVO_ENROLL_IMAGE_BYTES;
  if (n > g_fp_image_buf->size) n = g_fp_image_buf->size;
  ST_EnrollImageData& block = g_enrollImageData[finger];
  std::memset(block.images[k], 0, n);
  std::memcpy(block.images[k], g_fp_image_buf->g_fpImageBuf, n);
  if (block.imageCount <= 95) ++block.imageCount;
  SX_LOGI("%s...update image data, index = %d", "zarvo_UpdateTemplate", block.imageCount - 1);
}

// True when the current image is good enough to feed the update.
bool image_fits_update() {
  if (g_zarvoConfigInfo == nullptr || g_fp_image_buf == nullptr || g_fp_image_buf->g_fpImageBuf == nullptr)
    return false;
  ST_FpSensorImageInfo info{};
  // A failed measure leaves cond 0: no update on an image that could not be judged.
  if (SxGetImageQuality(g_fp_image_buf->g_fpImageBuf, &info) < 0) info.cond = 0;
  return info.cond > g_zarvoConfigInfo->ImageVerifyValidCondScale;
}

}  // namespace

int zarvo_SaveAlgTplData(uint16_t slot, uint32_t* type, uint32_t* length, uint8_t* data) {
  return write_record(SxSaveTplData, slot, type, length, data);
}

int zarvo_SaveTplData(uint16_t slot, uint32_t* type, uint32_t* length, uint8_t* data) {
  return zarvo_SaveAlgTplData(slot, type, length, data);
}

int zarvo_GetAlgTplData(uint16_t slot, uint32_t* type, uint32_t* length, uint8_t* data) {
  return write_record(SxGetTplData, slot, type, length, data);
}

int zarvo_GetAlgTplDataSize(uint16_t slot) { return SxGetTplDataSize(static_cast<int16_t>(slot)); }

int zarvo_IniTplData(uint16_t slot, uint8_t type, uint32_t length, const uint8_t* data) {
  return zarvo_InitAlgTplData(slot, type, length, data);
}

int zarvo_SetTplValid(uint16_t slot) {
  g_frrFarEnrollCnt = 0;
  return SxSetTplValidFlag(static_cast<int16_t>(slot));
}

void zarvo_ResetFrrFarEnrollCnt() { g_frrFarEnrollCnt = 0; }

int zarvo_ResetFrrFarEnroll() {
  g_frrFarEnrollCnt = 0;
  g_classifierRate = 0.0f;
  SxResetNegativeTemplateBuf();
  return SxDeleteTplData(0);
}

int zarvo_DelFinger(uint8_t slot) {
  SxReleaseZarvoTemplate(g_lastTemplate);
  g_lastTemplate = nullptr;
  zarvo_DestroyEnrollImage();
  zarvo_ResetOptimizeIdentifyHistory(slot);
  zarvo_DestroyImageTpl();
  zarvo_DestroyRescanImage();
  int r = 0;
  if (slot < SX_MAX_FINGERS) {
    std::memset(&g_enrollImageData[slot], 0, sizeof g_enrollImageData[slot]);
    r = SxDeleteTplData(slot);
  }
  SxResetNegativeTemplateBuf();
  return r;
}

int zarvo_UpdateTemplate(uint8_t update_flag, uint32_t* finger) {
  if (finger == nullptr) {
    SX_LOGE("%s..input error", __func__);
    return -1;
  }
  *finger = 255;
  const uint64_t t0 = sx_func_time_mark();
  int result;
  const bool skip_check =
      (g_zarvoConfigInfo != nullptr && g_zarvoConfigInfo->SmallAreaImageUpdateEn == 1) || g_tplTestMode == 1;
  if (!skip_check && !image_fits_update()) {
    SX_LOGW("%s..NO Need Update Template! cond < thr", __func__);
    result = -1;
  } else {
    int32_t fid = 0;
    const int u = SxTemplateUpdate(update_flag, &fid);
    *finger = static_cast<uint8_t>(fid);
    const uint64_t t1 = sx_func_time_mark();
    SxTemplateUpdateEnhance();
    const uint64_t t2 = sx_func_time_mark();
    SX_LOG_COST_TIME("SxTemplateUpdateEnhance", t1, t2);
    result = u;
    if (u == 0 && g_zarvoConfigInfo != nullptr && g_zarvoConfigInfo->TrueFalseFingerDetect == 1) {
      const int k = SxGetUpdateTemplateId();
      if (k != 255) store_update_image(fid, k);
      SxResetUpdateTemplateId();
    }
  }
  if (sx_func_time_on())
    SX_LOGI("zarvo_UpdateTemplate.........SxTemplateUpdate cost time = %d ms",
            static_cast<int>(sx_func_time_mark() - t0));
  SX_LOGI("%s...leave, ret = %d, update_en = %d, fid = %d", __func__, result, update_flag,
          static_cast<int>(*finger));
  return result;
}
