// Test kit of the library's sensor access and interface state: a fixture
// that starts every test from the state at load, a scripted SPI pair for the
// write and transfer slots, a capture stub for the get-image slot, and
// counters for the other slots.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "FpSensorLib.h"
#include "FpSensorLib/callbacks.h"
#include "FpSensorLib/config_info.h"
#include "FpSensorLib/image_lists.h"
#include "FpSensorLib/lib_state.h"
#include "SxAlg/alg_state.h"
#include "SxCore.h"
#include "SxImgProc.h"
#include "SxNonFingerMlp.h"
#include "SxLog.h"
#include "Zarvo_sensor.h"
#include "support/prim/kit.h"
#include "zarvo_base.h"
#include "zarvo_fp_spi.h"

namespace libkit {

using bytes = std::vector<uint8_t>;

// One frame the library put on the SPI slots.
struct spi_op {
  bool write;  // through the write slot; else through the transfer slot
  bytes tx;    // the frame as handed over (before the answer)
  bool operator==(const spi_op&) const = default;
};

inline spi_op W(bytes b) { return {true, std::move(b)}; }
inline spi_op T(bytes b) { return {false, std::move(b)}; }

inline std::string hex(const bytes& b) {
  std::string s;
  char t[4];
  for (uint8_t v : b) {
    std::snprintf(t, sizeof t, "%02X ", v);
    s += t;
  }
  return s;
}

inline void PrintTo(const spi_op& op, std::ostream* os) { *os << (op.write ? "W " : "T ") << hex(op.tx); }

// The scripted sensor behind the write and transfer slots. Transfers take
// their answer from the queue: each answer is written into the caller's
// buffer from offset `at` on, and its result returned; an empty queue leaves
// the buffer as it is and returns 0. Writes return write_result (or the next
// queued write result).
struct spi_script {
  struct answer {
    size_t at;
    bytes data;
    int result;
  };
  std::vector<spi_op> ops;
  std::deque<answer> answers;
  std::deque<int> write_results;
  // When set, called for every transfer after the answer is placed.
  std::function<void(uint8_t* buf, uint32_t length)> on_transfer;

  void answer_at(size_t at, bytes data, int result = 0) { answers.push_back({at, std::move(data), result}); }
  void fail_next_write(int result) { write_results.push_back(result); }
  size_t transfers() const {
    size_t n = 0;
    for (const auto& o : ops) n += o.write ? 0 : 1;
    return n;
  }
};

inline spi_script*& current_script() {
  static spi_script* s = nullptr;
  return s;
}

inline int script_write(const uint8_t* buf, uint32_t length) {
  spi_script* s = current_script();
  s->ops.push_back(W(bytes(buf, buf + length)));
  if (s->write_results.empty()) return 0;
  const int r = s->write_results.front();
  s->write_results.pop_front();
  return r;
}

inline int script_transfer(const uint8_t* tx, uint8_t* rx, uint32_t length) {
  spi_script* s = current_script();
  EXPECT_EQ(tx, rx) << "the library passes one buffer as transmit and receive";
  s->ops.push_back(T(bytes(tx, tx + length)));
  int result = 0;
  if (!s->answers.empty()) {
    const auto a = s->answers.front();
    s->answers.pop_front();
    for (size_t i = 0; i < a.data.size() && a.at + i < length; ++i) rx[a.at + i] = a.data[i];
    result = a.result;
  }
  if (s->on_transfer) s->on_transfer(rx, length);
  return result;
}

// Counts and arguments of the other slots.
struct slot_calls {
  std::vector<uint32_t> delays;
  int device_status = 0;           // what the device-status slot answers
  std::deque<int> device_answers;  // consumed first, then device_status
  int device_calls = 0;
  int pre_read = 0, read_start = 0, read_end = 0, read_base = 0;
  // The capture stub: fills the image, records the argument, returns the
  // next result (0 when none queued).
  std::vector<int> capture_args;
  std::deque<int> capture_results;
  std::function<void(uint8_t* image, int index)> fill;
  // The base read: copies base into base_buf and sets the length.
  bytes base;
  uint16_t base_len = 0;
};

inline slot_calls*& current_slots() {
  static slot_calls* s = nullptr;
  return s;
}

inline void stub_delay(uint32_t us) { current_slots()->delays.push_back(us); }
inline int stub_device_status() {
  slot_calls* s = current_slots();
  ++s->device_calls;
  if (!s->device_answers.empty()) {
    const int r = s->device_answers.front();
    s->device_answers.pop_front();
    return r;
  }
  return s->device_status;
}
inline int stub_pre_read() { return ++current_slots()->pre_read, 0; }
inline int stub_read_start() { return ++current_slots()->read_start, 0; }
inline int stub_read_end() { return ++current_slots()->read_end, 0; }
inline int stub_read_base(uint8_t* base, uint16_t* length) {
  slot_calls* s = current_slots();
  ++s->read_base;
  if (!s->base.empty()) std::memcpy(base, s->base.data(), std::min<size_t>(s->base.size(), ZARVO_SPI_BUF_SIZE));
  *length = s->base_len;
  return 0;
}
inline int stub_capture(uint8_t* image, int arg) {
  slot_calls* s = current_slots();
  s->capture_args.push_back(arg);
  if (s->fill) s->fill(image, static_cast<int>(s->capture_args.size()) - 1);
  if (s->capture_results.empty()) return 0;
  const int r = s->capture_results.front();
  s->capture_results.pop_front();
  return r;
}

// Empties every slot of the sensor access and the interface.
inline void clear_slots() {
  zarvo_SetReservedFunc0(nullptr);
  zarvo_SetGetImageFunc(nullptr);
  zarvo_SetSpiWriteFunc(nullptr);
  zarvo_SetSpiReadFunc(nullptr);
  zarvo_SetDelayFunc(nullptr);
  zarvo_SetDeviceStatusFunc(nullptr);
  zarvo_SetPreReadFunc(nullptr);
  zarvo_SetReadStartFunc(nullptr);
  zarvo_SetReadEndFunc(nullptr);
  zarvo_SetReadBaseFunc(nullptr);
  zarvo_SetReservedFunc10(nullptr);
  zarvo_SetReservedFunc11(nullptr);
  zarvo_SetReservedFunc12(nullptr);
  zarvo_SetTimestampFunc(nullptr);
  zarvo_SetLogFunc(nullptr);
  zarvo_SetIdentifyInfoFunc(nullptr);
  zarvo_SetFingerStatusFunc(nullptr);
  zarvo_SetImageQualityInfoFunc(nullptr);
}

// The matcher's configuration that the interface's setters and flows write
// (sensor and algorithm settings, extractor parameters, the match-level
// window, the quality calculator's types and levels).
struct matcher_settings {
  ST_SensorInfor sensor;
  ST_AlgInfor alg;
  ST_CoreParam core;
  ST_AutoMatchLevelInfor window;
  uint16_t quality_type, module_type;
  uint8_t none_finger_level;
  float none_finger_thr;

  static matcher_settings save() {
    return {gSensorInfor,       gAlgInfor,          gCoreParam,       gAutoMatchLevelInfor,
            gQualitySensorType, gQualityModuleType, gNoneFingerLevel, gNoneFingerThr};
  }
  void restore() const {
    gSensorInfor = sensor;
    gAlgInfor = alg;
    gCoreParam = core;
    gAutoMatchLevelInfor = window;
    gQualitySensorType = quality_type;
    gQualityModuleType = module_type;
    gNoneFingerLevel = none_finger_level;
    gNoneFingerThr = none_finger_thr;
  }
};

// Every test starts and ends with the library as at load: no instances, no
// lists, empty slots, log and timing off, the tuning globals at their
// initial values.
class lib_test : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    current_script() = &spi;
    current_slots() = &slots;
    matcher_ = matcher_settings::save();
  }
  void TearDown() override {
    matcher_.restore();
    reset();
    current_script() = nullptr;
    current_slots() = nullptr;
  }
  static void reset() {
    zarvo_destroy_spi_instance();
    zarvo_destroy_slide_enroll_instance();
    DestroySensorInstance();
    zarvo_DestroyRescanImage();
    zarvo_DestroyEnrollImage();
    zarvo_DestroyImageTpl();
    SxFree(g_zarvoConfigInfo);
    g_zarvoConfigInfo = nullptr;
    clear_slots();
    zarvo_test_reset_common();
    zarvo_DebugInfoSwitch(0);
    zarvo_PrintFuncTime(0);
    g_fastMode = 0;
    g_MX42C8HScanTimes = 12;
    g_filterThr = 0.4f;
    g_factordValue = {};
    g_agcState = {0, 0, 0, 0, 512, 512};
    std::memset(data_base, 0, sizeof data_base);
  }

  // The SPI instance and the swipe settings with their defaults, the type
  // and raw size given.
  ST_ZarvoSpi& make_spi(uint8_t type, uint8_t cols = 96, uint8_t rows = 96) {
    EXPECT_NE(zarvo_create_spi_instance(), nullptr);
    EXPECT_NE(zarvo_create_slide_enroll_instance(), nullptr);
    sxSpiObj->icinfo = type;
    sxSpiObj->raw_cols = cols;
    sxSpiObj->raw_rows = rows;
    return *sxSpiObj;
  }
  // The scripted pair in the write and transfer slots.
  void plug_spi() {
    zarvo_SetSpiWriteFunc(script_write);
    zarvo_SetSpiReadFunc(script_transfer);
  }
  void plug_capture() { zarvo_SetGetImageFunc(stub_capture); }
  void plug_read_callbacks() {
    zarvo_SetReadStartFunc(stub_read_start);
    zarvo_SetReadBaseFunc(stub_read_base);
    zarvo_SetReadEndFunc(stub_read_end);
  }
  // A configuration record with its defaults and the given image size.
  void make_config(uint32_t cols, uint32_t rows) {
    g_zarvoConfigInfo = static_cast<ST_ZarvoConfigInfo*>(SxAlloc(sizeof(ST_ZarvoConfigInfo)));
    zarvo_WriteConfigInfoDefaults(g_zarvoConfigInfo);
    g_zarvoConfigInfo->cols = cols;
    g_zarvoConfigInfo->rows = rows;
  }

  spi_script spi;
  slot_calls slots;

 private:
  matcher_settings matcher_{};
};

// The flows' image buffers (g_fp_image_buf) as a successful init leaves
// them: eight zero-filled buffers of size bytes (an existing set is freed
// first). The free is harmless without a set.
inline std::vector<uint8_t**> image_buf_fields(ST_ZarvoImgeBuf& b) {
  return {&b.g_fpImageBuf,   &b.g_fpImageBufBeforeSpa, &b.g_fpImageBufAfterSpa,  &b.g_fpImageBufAlg,
          &b.g_lastImageBuf, &b.g_forceEnrollBuf,      &b.g_fpImageBufReserve1, &b.g_fpImageBufReserve2};
}
inline void free_image_buf() {
  if (g_fp_image_buf == nullptr) return;
  for (uint8_t** p : image_buf_fields(*g_fp_image_buf)) SxFree(*p);
  SxFree(g_fp_image_buf);
  g_fp_image_buf = nullptr;
}
inline void build_image_buf(uint32_t size) {
  free_image_buf();
  auto* b = static_cast<ST_ZarvoImgeBuf*>(SxAlloc(sizeof(ST_ZarvoImgeBuf)));
  b->size = size;
  for (uint8_t** p : image_buf_fields(*b)) *p = static_cast<uint8_t*>(SxAlloc(static_cast<int>(size)));
  g_fp_image_buf = b;
}

// An image of n bytes, every byte the same.
inline bytes filled(size_t n, uint8_t v) { return bytes(n, v); }

// Seeded pseudo-random bytes (xorshift), the same on host and target.
inline bytes random_bytes(size_t n, uint32_t seed) {
  bytes out(n);
  uint32_t x = seed ? seed : 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

}  // namespace libkit
