// Swipe frame readers: a run of frames per swipe, each judged by the grey
// spread of its centre and kept in the saved-frame list.
#define SX_LOG_FILE "../src/zarvo_fp_spi"
#include <cstring>

#include "SxImgProc.h"
#include "SxLog.h"
#include "zarvo_fp_spi.h"
#include "zarvo_fp_spi/frames.h"

uint32_t zarvo_StandardDeviation(const uint8_t* image, uint32_t columns, uint32_t rows, int16_t window_cols,
                                 int16_t window_rows) {
  if (image == nullptr || window_cols <= 0 || window_rows <= 0 || static_cast<uint32_t>(window_cols) > columns ||
      static_cast<uint32_t>(window_rows) > rows) {
    SX_LOGE("%s......input error", __func__);
    return 0;
  }
  const uint32_t w = static_cast<uint32_t>(window_cols);
  const uint32_t h = static_cast<uint32_t>(window_rows);
  const uint32_t n = w * h;
  const uint32_t left = (columns - w) / 2;
  const uint32_t top = (rows - h) / 2;
  // A frame whose window cannot be copied counts as a low frame.
  auto* window = static_cast<uint8_t*>(SxAlloc(static_cast<int>(n)));
  if (window == nullptr) return 0;
  for (uint32_t r = 0; r < h; ++r) std::memcpy(window + r * w, image + (top + r) * columns + left, w);
  uint64_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += window[i];
  const uint32_t mean = static_cast<uint32_t>(sum / n);
  uint64_t squares = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const int64_t d = static_cast<int64_t>(window[i]) - mean;
    squares += static_cast<uint64_t>(d * d);
  }
  const uint32_t deviation = static_cast<uint32_t>(squares / n);
  SX_LOGD("%s......pixel_average = %d", __func__, static_cast<int>(mean));
  SX_LOGD("%s......standard_deviation = %d", __func__, static_cast<int>(deviation));
  SxFree(window);
  return deviation;
}

namespace {

// How a reader keeps its frames.
enum class rule {
  high_variance,  // save finger frames; three low frames in a row end the swipe
  low_run,        // save every frame; stop_frame_cnt low frames in a row end it
  every,          // save every frame, judge none
};

// What a reader does with a failed frame read.
enum class on_fail {
  stop,   // error record, -1 at once (no read end)
  zero,   // error record, the frame is zeroed and goes on as read
  keep,   // error record, the frame goes on as the buffer holds it
  judge,  // warning record, the frame goes on as the buffer holds it
};

struct reader {
  const char* name;
  bool enroll;     // enroll_image_cnt and an emptied list; else identify_image_cnt
  bool callbacks;  // needs read start, base read and read end
  rule keep;
  on_fail fail;
  bool log_index;  // "save image index" after each frame that did not end the swipe
  int (*read)(uint8_t* frame, uint32_t index);
};

int read_mx4140(uint8_t* frame, uint32_t) { return zarvo_fp_sensor_read_mx4140_image(frame); }
int read_mx4148(uint8_t* frame, uint32_t index) {
  return zarvo_fp_sensor_read_mx4148_image(frame, static_cast<int>(index));
}
int read_mx4132(uint8_t* frame, uint32_t index) {
  return zarvo_fp_sensor_read_mx4132_image(frame, static_cast<int>(index));
}
int read_mx4164(uint8_t* frame, uint32_t index) {
  return zarvo_fp_sensor_read_mx4164_image(frame, static_cast<int>(index));
}

constexpr reader kMx4140Enroll{
    "mx4140_SlideEnrollReadImage", true, true, rule::high_variance, on_fail::stop, false, read_mx4140};
constexpr reader kMx4140Verify{
    "mx4140_SlideVerifyReadImage", false, true, rule::high_variance, on_fail::stop, false, read_mx4140};
constexpr reader kMx4148Enroll{
    "mx4148_SlideEnrollReadImage", true, false, rule::low_run, on_fail::zero, true, read_mx4148};
constexpr reader kMx4148Verify{
    "mx4148_SlideVerifyReadImage", false, true, rule::every, on_fail::keep, true, read_mx4148};
constexpr reader kMx4132Enroll{
    "mx4132_SlideEnrollReadImage", true, false, rule::low_run, on_fail::judge, true, read_mx4132};
constexpr reader kMx4132Verify{
    "mx4132_SlideVerifyReadImage", false, true, rule::high_variance, on_fail::stop, false, read_mx4132};
constexpr reader kMx4164Enroll{
    "mx4164_SlideEnrollReadImage", true, false, rule::low_run, on_fail::judge, true, read_mx4164};
constexpr reader kMx4164Verify{
    "mx4164_SlideVerifyReadImage", false, false, rule::high_variance, on_fail::stop, false, read_mx4164};

// Low frames in a row that end a swipe under the high-variance rule.
constexpr uint8_t kHighVarianceStop = 3;

// Handles a failed read by the reader's policy: false when the swipe stops.
bool failed_read(const reader& r, uint8_t* frame, int ret) {
  switch (r.fail) {
    case on_fail::stop:
      SX_LOGE_FN(r.name, "%s...get image error = %d", r.name, ret);
      return false;
    case on_fail::zero:
      std::memset(frame, 0, static_cast<size_t>(sxSpiObj->raw_cols) * sxSpiObj->raw_rows);
      SX_LOGE_FN(r.name, "%s...get image error = %d", r.name, ret);
      return true;
    case on_fail::keep:
      SX_LOGE_FN(r.name, "%s...get image error = %d", r.name, ret);
      return true;
    case on_fail::judge:
      SX_LOGW("%s...get image error, ret = %d", r.name, ret);
      return true;
  }
  return true;
}

// Judges and keeps one frame; true when the swipe ends with it.
bool keep_frame(const reader& r, uint8_t* frame, uint8_t* low_run) {
  if (r.keep == rule::every) {
    zarvo_SaveImage(frame);
    return false;
  }
  const uint32_t v = zarvo_StandardDeviation(frame, sxSpiObj->raw_cols, sxSpiObj->raw_rows, 16, 16);
  const bool finger = v >= g_slideEnrollInstance->standard_deviation_thr;
  if (r.keep == rule::low_run) {
    zarvo_SaveImage(frame);
    if (finger) {
      *low_run = 0;
      return false;
    }
    ++*low_run;
    return *low_run >= g_slideEnrollInstance->stop_frame_cnt;
  }
  if (finger) {
    zarvo_SaveImage(frame);
    *low_run = 0;
    return false;
  }
  ++*low_run;
  return *low_run == kHighVarianceStop;
}

int run_reader(const reader& r, uint8_t* frame) {
  if (sxSpiObj == nullptr || g_slideEnrollInstance == nullptr || frame == nullptr) {
    SX_LOGE_FN(r.name, "%s...input error", r.name);
    return -1;
  }
  const uint32_t count = r.enroll ? g_slideEnrollInstance->enroll_image_cnt : g_slideEnrollInstance->identify_image_cnt;
  if (r.enroll) zarvo_DestroyImage();
  if (r.callbacks) {
    if (sxspi::start_and_base(r.name) != 0) return -1;
    SX_LOGI("read image...baselen = %d", sxSpiObj->baseLen);
  }
  if (r.enroll)
    SX_LOGI("%s...enroll_image_cnt = %d", r.name, static_cast<int>(count));
  else
    SX_LOGI("%s...identify_image_cnt = %d", r.name, static_cast<int>(count));

  int ret = 0;
  uint8_t low_run = 0;
  for (uint32_t index = 0; index < count; ++index) {
    ret = r.read(frame, index);
    if (ret < 0) {
      if (!failed_read(r, frame, ret)) return -1;
      ret = 0;
    }
    if (keep_frame(r, frame, &low_run)) {
      SX_LOGI("%s......read image finish! no_usefull_image = %d", r.name, low_run);
      break;
    }
    if (r.log_index) SX_LOGI("%s......save image index = %d", r.name, static_cast<int>(index));
  }

  if (!r.callbacks) return ret;
  return sxspi::read_end(r.name) != 0 ? -1 : ret;
}

// The reader pair of the configured sensor type; nullptr for the types
// without a swipe reader.
const reader* reader_for(bool enroll) {
  switch (sxSpiObj != nullptr ? sxSpiObj->icinfo : 0) {
    case ZARVO_SENSOR_MX4140:
      return enroll ? &kMx4140Enroll : &kMx4140Verify;
    case ZARVO_SENSOR_MX4148:
      return enroll ? &kMx4148Enroll : &kMx4148Verify;
    case ZARVO_SENSOR_MX4132:
      return enroll ? &kMx4132Enroll : &kMx4132Verify;
    case ZARVO_SENSOR_MX4164:
    case ZARVO_SENSOR_MX4180:
      return enroll ? &kMx4164Enroll : &kMx4164Verify;
    default:
      return nullptr;
  }
}

int dispatch(bool enroll, uint8_t* frame) {
  const reader* r = reader_for(enroll);
  return r != nullptr ? run_reader(*r, frame) : zarvo_fp_sensor_read_image(frame, 0);
}

}  // namespace

int zarvo_SlideEnrollReadImage(uint8_t* frame) { return dispatch(true, frame); }
int zarvo_SlideVerifyReadImage(uint8_t* frame) { return dispatch(false, frame); }

int mx4140_SlideEnrollReadImage(uint8_t* frame) { return run_reader(kMx4140Enroll, frame); }
int mx4140_SlideVerifyReadImage(uint8_t* frame) { return run_reader(kMx4140Verify, frame); }
int mx4148_SlideEnrollReadImage(uint8_t* frame) { return run_reader(kMx4148Enroll, frame); }
int mx4148_SlideVerifyReadImage(uint8_t* frame) { return run_reader(kMx4148Verify, frame); }
int mx4132_SlideEnrollReadImage(uint8_t* frame) { return run_reader(kMx4132Enroll, frame); }
int mx4132_SlideVerifyReadImage(uint8_t* frame) { return run_reader(kMx4132Verify, frame); }
int mx4164_SlideEnrollReadImage(uint8_t* frame) { return run_reader(kMx4164Enroll, frame); }
int mx4164_SlideVerifyReadImage(uint8_t* frame) { return run_reader(kMx4164Verify, frame); }
