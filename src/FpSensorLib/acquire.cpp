// Image acquisition of the live flows and the small image-measure entries
// around it: captures that check or report a measure, measures of an image
// the caller holds, the classifier wrappers, the last image's measures and
// a few forwarding entries.
#define SX_LOG_FILE "../src/FpSensorLib"
#include <algorithm>
#include <cstring>

#include "FpSensorLib.h"
#include "FpSensorLib/callbacks.h"
#include "FpSensorLib/config_info.h"
#include "FpSensorLib/flow_kit.h"
#include "FpSensorLib/flows.h"
#include "FpSensorLib/image_lists.h"
#include "FpSensorLib/lib_state.h"
#include "SxAlg.h"
#include "SxLog.h"
#include "Zarvo_sensor.h"
#include "zarvo_fp_spi.h"

// Measures of the last image zarvo_GetImageData accepted, read by zarvo_GetLastImageInfo. In the
// code here only that capture and zarvo_ResetLastImageInfo write them, so a failed capture leaves
// the values of the previous good one standing, and the other measuring entries do not disturb
// them.
uint8_t g_lastImageQuality = 0;
uint8_t g_lastImageArea = 0;
uint8_t g_lastImageCond = 0;

namespace {

// Marks a byte no measure has written yet; a real measure of 255 cannot be told apart from it.
constexpr uint8_t kUnfilled = 255;

bool info_filled(const ST_FpSensorImageInfo& i) {
  return i.quality != kUnfilled && i.area != kUnfilled && i.cond != kUnfilled && i.contrast != kUnfilled;
}

// The driver's measures when its callback supplies every byte, else the
// library's own: 0, or -5 when the library's measure fails.
int measure_acquired(const uint8_t* image, ST_FpSensorImageInfo* info) {
  // Presetting every byte to the marker is what lets info_filled see which ones the driver's hook
  // left out; stale values in the caller's struct would pass as measures.
  std::memset(info, kUnfilled, sizeof *info);
  // The driver's hook writes quality, area and cond; contrast stays unfilled
  // unless the hook knows it.
  if (g_imageQualityInfoFunc != nullptr && g_imageQualityInfoFunc(&info->quality, &info->area, &info->cond) >= 0 &&
      info_filled(*info))
    return 0;
  // Only a negative result counts as failure here, and whatever its value the caller gets
  // FP_RET_NOT_FINGER.
  if (g_flowOps.get_image_quality(image, info) < 0) {
    SX_LOGE("%s...SxGetImageQuality error, ret = %d", "zarvo_GetImageData", FP_RET_NOT_FINGER);
    return FP_RET_NOT_FINGER;
  }
  return 0;
}

// Capture with the MCU handshake into the acquired image and measure it;
// the read's result (0 when it succeeded). entry names the records.
int capture_and_measure(const char* entry, ST_FpSensorImageInfo* info, const char* read_name) {
  *info = {0, 0, 0, kUnfilled};
  // The size is tested before the image buffer is dereferenced. By then *info already holds
  // defined values, so callers may pass an uninitialised struct.
  if (sx_flow_image_bytes() == 0) {
    SX_LOGE("%s...input error", entry);
    return -1;
  }
  const int g = GetFpImage(g_fp_image_buf->g_fpImageBuf, 0);
  if (g != 0) {
    SX_LOGE("%s...get image error, %s = %d", entry, read_name, g);
    return g;
  }
  // The measure's own result is not passed on. If it writes nothing, quality, area and cond keep
  // the zeros set above, which a threshold above 0 rejects.
  g_flowOps.get_image_quality(g_fp_image_buf->g_fpImageBuf, info);
  return 0;
}

int check_quality(const char* entry) {
  ST_FpSensorImageInfo info;
  // Every capture failure collapses to -1 here; a read result of -5 appears only in the log.
  if (capture_and_measure(entry, &info, "GetFpImage") != 0) return -1;
  const uint8_t thr = g_zarvoConfigInfo->ImageQualityScore;
  // Reaching the threshold is enough: with a threshold of 40, quality 40 returns 0 and 39 returns
  // -1.
  if (info.quality >= thr) {
    SX_LOGI("%s...get image quality ok!", entry);
    return 0;
  }
  SX_LOGE("%s...quality(=%d) < enroll_quality_threshold(=%d)", entry, info.quality, thr);
  return -1;
}

}  // namespace

// Runs one live capture in a fixed order: clear the buffers, read, keep a copy in the rescan list,
// repair, measure, publish the measures, fill the algorithm buffer. Any failure returns at its
// step, so the later ones keep their cleared or earlier state. On success the read's own
// non-negative result is returned, not a plain 0. The first parameter plays no part.
int zarvo_GetImageData(int, ST_FpSensorImageInfo* info, int readArg) {
  const uint32_t n = sx_flow_image_bytes();
  if (info == nullptr || n == 0) {
    SX_LOGE("%s...input error", __func__);
    return FP_RET_ERROR;
  }
  ST_ZarvoConfigInfo& cfg = *g_zarvoConfigInfo;
  ST_ZarvoImgeBuf& b = *g_fp_image_buf;
  SX_LOGV("zarvo_GetImageData...interrupt_mode = %d", cfg.McuInterrupMode);
  // Cleared before the read so that nothing of an earlier capture survives a failure: the
  // algorithm, last-image and force-enroll buffers then hold zeros instead of an old finger. Each
  // buffer must hold at least n bytes.
  for (uint8_t* p : {b.g_fpImageBuf, b.g_fpImageBufAlg, b.g_lastImageBuf, b.g_forceEnrollBuf}) std::memset(p, 0, n);

  // A non-zero interrupt mode takes the simple read; mode 0 takes the read with the MCU handshake.
  const int r = cfg.McuInterrupMode != 0 ? GetFpImageSimple(b.g_fpImageBuf, readArg) : GetFpImage(b.g_fpImageBuf, readArg);
  // Every read lands in the rescan list, a failed one too: the dump shows it.
  zarvo_SaveRescanImage(b.g_fpImageBuf);
  if (r == FP_RET_NOT_FINGER) {
    SX_LOGE("zarvo_GetImageData...none finger, ret = %d", FP_RET_NOT_FINGER);
    return FP_RET_NOT_FINGER;
  }
  if (r < 0) {
    SX_LOGE("zarvo_GetImageData...Get Image error, ret = %d", r);
    return r;
  }
  SX_LOGD("%s...Get Image OK, ret = %d", __func__, r);

  // Repairs in place, after the rescan copy and before the measure: the rescan list keeps the
  // image as read, while the measures and the algorithm buffer see the repaired one.
  if (cfg.BadPixBitRef == 2) {
    const int p = g_flowOps.bad_pix_repair(b.g_fpImageBuf, static_cast<int>(cfg.cols), static_cast<int>(cfg.rows));
    if (p != 0) {
      SX_LOGE("SxBadPixRepair() = %d...error, ret = %d", p, FP_RET_FAIL);
      return FP_RET_FAIL;
    }
  }
  SX_LOGV("zarvo_GetImageData...image_repeat_mode = %d", cfg.image_repeat_mode);

  const int m = measure_acquired(b.g_fpImageBuf, info);
  if (m != 0) return m;
  // Reached only once read, repair and measure have all succeeded, so the three values belong to
  // one and the same image.
  g_lastImageQuality = info->quality;
  g_lastImageArea = info->area;
  g_lastImageCond = info->cond;
  SX_LOGI("%s...last area = %d, quality = %d, ret = %d", __func__, info->area, info->quality, r);
  // The only place in this function that fills the algorithm buffer; after any earlier return it
  // is still all zeros.
  std::memcpy(b.g_fpImageBufAlg, b.g_fpImageBuf, n);
  SX_LOGV("%s...leave, ret = %d", __func__, r);
  return r;
}

// Captures a fresh image on each call instead of judging the last one. Passing __func__ makes the
// log records carry the entry's name.
int zarvo_ImageQuality() { return check_quality(__func__); }
int zarvo_verify_image_quality_frr_far() { return check_quality(__func__); }
int zarvo_CheckImageQuality() { return zarvo_ImageQuality(); }

// Returns the quality as 0..255, so a negative value can only mean that the capture failed.
int zarvo_GetImageQuality() {
  ST_FpSensorImageInfo info;
  if (capture_and_measure(__func__, &info, "GetFpImage") != 0) return -1;
  SX_LOGI("%s...quality = %d", __func__, info.quality);
  return info.quality;
}

int zarvo_GetImageArea() {
  ST_FpSensorImageInfo info;
  if (capture_and_measure(__func__, &info, "GetFpImage()") != 0) return -1;
  SX_LOGI("%s...area = %d", __func__, info.area);
  return info.area;
}

// Both comparisons are strict, unlike check_quality: with thresholds 30 and 60, quality 31 and
// area 60 give 255. Rejection and a null image share the code 255, so callers must not test for a
// negative result.
int zarvo_VerifyImagebuf(const uint8_t* image, int qualityThr, int areaThr) {
  if (image == nullptr) {
    SX_LOGE("%s...input error", __func__);
    return 255;
  }
  ST_FpSensorImageInfo info = {0, 0, 0, kUnfilled};
  g_flowOps.get_image_quality(image, &info);
  SX_LOGI("%s...quality %d area %d\n", __func__, info.quality, info.area);
  return (info.quality > qualityThr && info.area > areaThr) ? 0 : 255;
}

int zarvo_SendImageAndGetQualityArea(const uint8_t* image, uint8_t* quality, uint8_t* area) {
  if (image == nullptr || quality == nullptr || area == nullptr) {
    SX_LOGE("%s...input error", __func__);
    return -1;
  }
  *quality = 0;
  *area = 0;
  // Measuring goes through a local struct, so the caller's bytes change only at the two
  // assignments after it. Cond and contrast are measured too but dropped.
  ST_FpSensorImageInfo info = {0, 0, 0, kUnfilled};
  g_flowOps.get_image_quality(image, &info);
  *quality = info.quality;
  *area = info.area;
  SX_LOGI("%s...quality = %d, area = %d", __func__, info.quality, info.area);
  return 0;
}

int zarvo_SendImageAndGetQualityAreaCond(const uint8_t* image, uint8_t* quality, uint8_t* area, uint8_t* cond) {
  // All pointers are checked before the first write, so a rejected call leaves every output as it
  // was.
  if (image == nullptr || quality == nullptr || area == nullptr || cond == nullptr) {
    SX_LOGE("%s...input error", __func__);
    return -1;
  }
  *quality = 0;
  *area = 0;
  ST_FpSensorImageInfo info = {0, 0, 0, kUnfilled};
  g_flowOps.get_image_quality(image, &info);
  *quality = info.quality;
  *area = info.area;
  *cond = info.cond;
  SX_LOGI("%s...quality = %d, area = %d, cond = %d", __func__, info.quality, info.area, info.cond);
  return 0;
}

int zarvo_SendImageAndGetImgInfo(const uint8_t* image, uint8_t* quality, uint8_t* area, uint8_t* cond,
                                 uint8_t* contrast) {
  if (image == nullptr || quality == nullptr || area == nullptr || cond == nullptr || contrast == nullptr) {
    SX_LOGE("%s...input error", __func__);
    return -1;
  }
  *quality = *area = *cond = *contrast = kUnfilled;
  ST_FpSensorImageInfo info;
  // Starts from 255, not from 0 as in the two entries above: a byte the measure does not supply
  // reaches the caller as 255, which keeps it apart from a measured 0.
  std::memset(&info, kUnfilled, sizeof info);
  g_flowOps.get_image_quality(image, &info);
  *quality = info.quality;
  *area = info.area;
  *cond = info.cond;
  *contrast = info.contrast;
  SX_LOGI("%s...quality = %d, area = %d, cond = %d, contrast = %d", __func__, info.quality, info.area, info.cond,
          info.contrast);
  return 0;
}

int zarvo_GetIdentifyImageQualityArea(int which, uint8_t* quality, uint8_t* area) {
  if (quality == nullptr || area == nullptr || sx_flow_image_bytes() == 0) {
    SX_LOGE("%s...input error", __func__);
    return -1;
  }
  *quality = 0;
  *area = 0;
  // Measures an image already held in a reserve buffer, without a capture: which 2 selects the
  // first, any other value the second.
  const uint8_t* image = which == 2 ? g_fp_image_buf->g_fpImageBufReserve1 : g_fp_image_buf->g_fpImageBufReserve2;
  ST_FpSensorImageInfo info = {0, 0, 0, kUnfilled};
  // Any non-zero result fails here, a positive one too, and the outputs then stay at the 0 written
  // above.
  if (g_flowOps.get_image_quality(image, &info) != 0) return -1;
  *quality = info.quality;
  *area = info.area;
  SX_LOGI("%s...quality = %d, area = %d", __func__, info.quality, info.area);
  return 0;
}

// ---- classifier wrappers ----

namespace {

// Shared by the enroll and identify predictors. Version 0 uses the classifiers that take just the
// image; any other version is handed to the network with the image size and the rate output.
// Without a configuration the result is -1. The image pointer is passed on unchecked.
int non_finger(const char* entry, const uint8_t* image, bool enroll) {
  const ST_ZarvoConfigInfo* c = g_zarvoConfigInfo;
  int ret = -1;
  if (c == nullptr) {
    SX_LOGE("%s...input error", entry);
  } else if (c->NonFingerDetectVer != 0) {
    const auto net = enroll ? g_flowOps.enroll_non_finger : g_flowOps.identify_non_finger;
    // Rows go before columns here, the reverse of bad_pix_repair; swapping them would misread any
    // image that is not square.
    ret = net(image, static_cast<int>(c->rows), static_cast<int>(c->cols), static_cast<int8_t>(c->NonFingerDetectVer),
              &g_classifierRate);
  } else {
    ret = enroll ? g_flowOps.enroll_non_finger_v0(image) : g_flowOps.identify_non_finger_v0(image, nullptr);
  }
  SX_LOGI("%s...leave, ret = %d", entry, ret);
  return ret;
}

}  // namespace

int zarvo_EnrollNonFingerPredict(const uint8_t* image) {
  return non_finger(__func__, image, true);
}

int zarvo_IdentifyNonFingerPredict(const uint8_t* image) {
  return non_finger(__func__, image, false);
}

int zarvo_FakeFingerPredict(const uint8_t* image) {
  const ST_ZarvoConfigInfo* c = g_zarvoConfigInfo;
  int ret = 0;
  if (c == nullptr) {
    SX_LOGE("%s...input error", __func__);
    ret = -1;
  } else if (c->TrueFalseFingerDetect == 2) {
    ret = g_flowOps.fake_finger(image, static_cast<int>(c->rows), static_cast<int>(c->cols),
                              static_cast<int8_t>(c->NonFingerDetectVer), &g_classifierRate);
  }
  SX_LOGI("%s...leave, ret = %d", __func__, ret);
  return ret;
}

// ---- the last image's measures ----

void zarvo_GetLastImageInfo(uint8_t* area, uint8_t* quality, uint8_t* condition) {
  // Each pointer is optional, so a caller can ask for just one measure.
  if (area != nullptr) *area = g_lastImageArea;
  if (quality != nullptr) *quality = g_lastImageQuality;
  if (condition != nullptr) *condition = g_lastImageCond;
}

void zarvo_ResetLastImageInfo() {
  g_lastImageQuality = 0;
  g_lastImageArea = 0;
  g_lastImageCond = 0;
}

// ---- forwarding entries ----

void zarvo_SetMatchRet(int result) {
  // The result is kept in two places, the flows' own state and the algorithm's; setting it through
  // this entry keeps them equal.
  g_lastIdentifyRet = result;
  SxSetMatchRet(result);
}

int zarvo_EnrollSpeedFastJustify(const uint8_t* prevFrame, const uint8_t* curFrame, int cols, int rows) {
  return g_flowOps.enroll_speed_fast_justify(prevFrame, curFrame, cols, rows);
}

int zarvo_CoverArea(const uint8_t* img1, const uint8_t* img2, uint16_t rows, uint16_t cols, int step) {
  // Without a configuration the scale falls back to 0.7, so this entry also works before the
  // resources exist.
  const float scale = g_zarvoConfigInfo != nullptr ? g_zarvoConfigInfo->CoverAreaScale : 0.7f;
  return g_flowOps.cover_area(img1, img2, rows, cols, step, scale);
}

void zarvo_GetSensorImageByIndex(uint8_t* dst, uint32_t index) {
  if (g_zarvoConfigInfo == nullptr) return;
  // The length travels as 16 bits, so columns times rows must stay within 65535; 160 by 160 gives
  // 25600.
  zarvo_get_sensor_image_buff(dst, static_cast<uint16_t>(g_zarvoConfigInfo->cols * g_zarvoConfigInfo->rows), index);
}

void zarvo_GetMaxMinNum(int* maxNum, int* minNum) {
  // Both pointers are needed: if either is null, neither is written.
  if (maxNum != nullptr && minNum != nullptr) SxGetExtremumNum(maxNum, minNum);
}

void zarvo_ResetMaxMinNum() { SxResetExtremumNum(); }

int zarvo_GetSensorImageBeforeFilter(uint8_t* dst, uint32_t length) {
  if (dst == nullptr) {
    SX_LOGE("input buffer = NULL");
    return -1;
  }
  // The copy is capped at the SPI buffer size, and bytes of dst beyond it stay untouched. Without
  // an SPI instance or its buffer nothing is copied and the result is still 0.
  if (sxSpiObj != nullptr && sxSpiObj->before_filter_buf != nullptr)
    std::memcpy(dst, sxSpiObj->before_filter_buf, std::min<uint32_t>(length, ZARVO_SPI_BUF_SIZE));
  return 0;
}
