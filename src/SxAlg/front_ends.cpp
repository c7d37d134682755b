// Image quality and classifier front-ends: the configured image size and the
// network variant of the sensor type are supplied here, so the flows never
// reach the quality calculator or the networks themselves.
#define SX_LOG_FILE "../src/SxAlg"
#include <cstring>

#include "SxAlg/alg_state.h"
#include "SxAlg/image_front.h"
#include "SxCore.h"
#include "SxImgProc/scratch.h"
#include "SxImgQualityCalc.h"
#include "SxLog.h"
#include "SxNetModels.h"
#include "SxNetRunner.h"
#include "SxNonFingerMlp.h"

namespace {

// The pair maps are prepared at the true/false network's own input size;
// any other size would make the network refuse every pair.
constexpr int kPairNetRows = SX_NET_D_ROWS;
constexpr int kPairNetCols = SX_NET_D_COLS;

uint16_t cfg_width() { return static_cast<uint16_t>(gSensorInfor.width); }
uint16_t cfg_height() { return static_cast<uint16_t>(gSensorInfor.height); }

}  // namespace

int SxNetBFlag() {
  const uint16_t type = SxSensorTypeGet();
  return type == 9 || type == 10 ? 1 : 0;
}

int16_t SxGetImageQuality(const uint8_t* image, ST_FpSensorImageInfo* info) {
  if (image == nullptr || info == nullptr) {
    SX_LOGE("%s...input error, ret = -1", __func__);
    return -1;
  }
  return static_cast<int16_t>(SxCalcImgQuality(image, cfg_width(), cfg_height(), &info->area, &info->quality,
                                               &info->cond, &info->contrast, nullptr));
}

int SxGetImageQualityInter(const uint8_t* image, uint8_t* mask, ST_FpSensorImageInfo* info) {
  if (image == nullptr || info == nullptr) {
    SX_LOGE("%s...(pImageBuff == NULL) || (pFpSensorImageInfo == NULL)", __func__);
    return -1;
  }
  // The measure sets one bit per pixel: a larger configured image would
  // write past the caller's bitmap.
  const int64_t n = static_cast<int64_t>(cfg_width()) * cfg_height();
  if (mask != nullptr && n > SX_TPL_MAX_PIXELS) {
    SX_LOGE("%s...image size error, width = %d, height = %d", __func__, cfg_width(), cfg_height());
    return -1;
  }
  if (mask != nullptr) std::memset(mask, 0, SX_TPL_MASK_BYTES);
  return SxCalcImgQuality(image, cfg_width(), cfg_height(), &info->area, &info->quality, &info->cond,
                          &info->contrast, mask);
}

int SxGetImagePhyArea(const uint8_t* image) { return SxCalcPhyArea(image, cfg_width(), cfg_height()); }

int SxGetImageBlockScore(const uint8_t* image, uint16_t width, uint16_t height, int areaThreshold) {
  return SxImgBlockScore(image, width, height, areaThreshold);
}

int SxEnrollNonFingerPredict_v0(const uint8_t* image) {
  if (image == nullptr) return -1;
  float rate = 0.0f;
  return SxNonFingerMlpPredict(image, cfg_width(), cfg_height(), &rate);
}

int SxIdentifyNonFingerPredict_v0(const uint8_t* image, const void*) { return SxEnrollNonFingerPredict_v0(image); }

namespace {

// The non-finger network, timed under the calling front-end's name.
int no_finger_timed(const char* fn, const uint8_t* image, int rows, int cols, int8_t nonFingerEn, float* rate) {
  const uint64_t t0 = sx_func_time_mark();
  const int ret = predict_no_finger_model(image, rows, cols, nonFingerEn, SxNetBFlag(), rate);
  const uint64_t t1 = sx_func_time_mark();
  if (sx_func_time_on())
    SX_LOGI("%s...predict_no_finger_model cost time = %d ms", fn, static_cast<int>(t1 - t0));
  return ret;
}

}  // namespace

int SxEnrollNonFingerPredict(const uint8_t* image, int rows, int cols, int8_t nonFingerEn, float* rate) {
  return no_finger_timed(__func__, image, rows, cols, nonFingerEn, rate);
}

int SxIdentifyNonFingerPredict(const uint8_t* image, int rows, int cols, int8_t nonFingerEn, float* rate) {
  return no_finger_timed(__func__, image, rows, cols, nonFingerEn, rate);
}

int SxFakeFingerPredict(const uint8_t* image, int rows, int cols, int8_t type, float* rate) {
  const uint64_t t0 = sx_func_time_mark();
  const int ret = predict_fake_finger_model(image, rows, cols, type, SxNetBFlag(), rate);
  const uint64_t t1 = sx_func_time_mark();
  SX_LOG_COST_TIME("predict_fake_finger_model", t0, t1);
  return ret;
}

int SxTrueFalseFingerPredict(const float* enrolledImage, const float* image, int rows, int cols, const ST_HMatrix* H,
                             int type, float* rate) {
  // The network's preparation rewrites both images; the caller's stay as
  // they are, so it works on copies. Inputs it cannot copy go on as they
  // are: the network refuses them.
  const int64_t n = static_cast<int64_t>(rows) * cols;
  const bool usable = enrolledImage != nullptr && image != nullptr && rows > 0 && cols > 0;
  SxWorkBlock<float> enrolledCopy(usable ? n : 0), imageCopy(usable ? n : 0);
  if (usable && (!enrolledCopy || !imageCopy)) {
    // Without its work copies the check cannot run: a false verdict, as the
    // network gives for every failure of an enabled check.
    if (type != 1) return -1;
    SX_LOGE("%s...SxSafeAlloc = NULL, ret = %d", __func__, SX_NET_CLASS_REJECT);
    return SX_NET_CLASS_REJECT;
  }
  if (usable) {
    std::memcpy(enrolledCopy.get(), enrolledImage, static_cast<size_t>(n) * sizeof(float));
    std::memcpy(imageCopy.get(), image, static_cast<size_t>(n) * sizeof(float));
  }
  return predict_true_false_finger_model(usable ? enrolledCopy.get() : nullptr, usable ? imageCopy.get() : nullptr,
                                         nullptr, nullptr,
                                         H != nullptr ? H->m : nullptr, rows, cols, kPairNetRows, kPairNetCols, type,
                                         rate);
}

int SxInitNet(int8_t type, int8_t nonFingerEn, int weightSet) {
  const int netB = SxNetBFlag();
  free_models(type, nonFingerEn, netB);
  return init_models(type, nonFingerEn, netB, weightSet);
}
