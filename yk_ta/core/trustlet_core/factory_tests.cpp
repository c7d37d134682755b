// Factory and APK test commands: test mode, image and raw-data export,
// quality grading, enroll and identify into the library's test finger from
// images or templates, the template test commands, the sensor tests, the
// one-shot scene test and the match diagnosis text.
//
// Everything a command hands back stays inside the dispatcher's data area
// (976 bytes, or a factory transfer's staging buffer: yk_trustlet_data_room):
// images and templates are captured into scratch first and copied only when
// they fit. Which of these commands run outside factory mode is decided by
// the dispatcher (yk_ta/solution/zoda/factory.h).
#define LOG_TAG "zarvotech:ta:core"
#include <cstring>

#include "base/codec.h"
#include "base/template.h"
#include "base/util.h"
#include "src/FpSensorLib.h"
#include "yk_ta/common/config.h"
#include "yk_ta/common/log.h"
#include "yk_ta/core/trustlet_core.h"
#include "yk_ta/core/trustlet_core/slots.h"
#include "yk_ta/core/trustlet_core/trace.h"
#include "yk_ta/device/device.h"
#include "yk_ta/solution/trustlet_trans.h"
#include "yk_ta/solution/zoda/util.h"

namespace {

// Quality and area of the image of the last scene test.
uint8_t g_test_quality = 0;
uint8_t g_test_area = 0;

// The library's own result for a capture it could not make (no buffer).
constexpr uint8_t kNoImage = 255;
constexpr uint8_t kFailByte = 255;  // -1 carried as a byte
constexpr uint32_t kLibrarySlots = 5;
constexpr uint8_t kApkEnrollTplsSlide = 36;
constexpr uint8_t kApkEnrollTpls = 20;
// Library settings of the scene test.
constexpr uint8_t kSceneQualityScore = 30;
constexpr float kSceneValidArea = 0.6f;

// Bytes of one sensor image: columns x rows, plus the extra rows of the
// chips that carry them. 0 without a device.
uint32_t image_size(const yk_device_t* dev) {
  if (dev == nullptr) return 0;
  uint32_t s = static_cast<uint32_t>(dev->info.columns) * dev->info.rows;
  const uint16_t chip = dev->info.probed_chip_id;
  if (chip == 0x4156 || chip == 0x4164 || chip == 0x4133) s += dev->info.extra_rows;
  return s;
}

uint32_t pixels(const yk_device_t* dev) {
  return dev != nullptr ? static_cast<uint32_t>(dev->info.columns) * dev->info.rows : 0;
}

// Room the library may fill with one capture: twice the image, as the
// scene test gives it. Zero-filled; wiped and freed on every path (it holds
// a fingerprint).
class image_scratch {
 public:
  explicit image_scratch(uint32_t image_bytes) : size_(2 * static_cast<size_t>(image_bytes)) {
    if (size_ != 0) {
      p_ = static_cast<uint8_t*>(yk_util_malloc(size_));
      if (p_ != nullptr) std::memset(p_, 0, size_);
    }
  }
  ~image_scratch() {
    if (p_ != nullptr) {
      yk_secure_wipe(p_, size_);
      yk_util_free(p_);
    }
  }
  image_scratch(const image_scratch&) = delete;
  image_scratch& operator=(const image_scratch&) = delete;
  uint8_t* data() const { return p_; }
  size_t size() const { return size_; }
  bool failed() const { return size_ != 0 && p_ == nullptr; }

 private:
  size_t size_;
  uint8_t* p_ = nullptr;
};

// The library's test slots 0-4 are empty now: their ids go too, so that
// nothing (a save, an enumeration) still takes them for the user's fingers.
void forget_library_fingers() {
  for (uint32_t s = 0; s < kLibrarySlots; ++s) g_context.fid_list[s] = 0;
  YK_LOGD("finger ids of slots 0-%u cleared; the group has to be loaded again.", kLibrarySlots - 1);
}

// The dead-pixel and checker-board tests need a probed chip with the slot
// (else -201) and a geometry (else -200).
template <typename Fn>
int sensor_test_device(Fn yk_device_t::*slot, yk_device_t** out) {
  yk_device_t* dev = g_device;
  if (dev == nullptr || dev->info.probed_chip_id == 0 || dev->*slot == nullptr) return YK_ERR_NULL_POINTER;
  if (dev->info.columns == 0 || dev->info.rows == 0) return YK_ERR_BAD_PARAMS;
  *out = dev;
  return 0;
}

// The library settings of the scene test, in force while it lives; the
// configured ones come back on every path.
struct scene_settings {
  scene_settings() {
    zarvo_SetImageQualityScore(kSceneQualityScore);
    zarvo_SetImageValidAreaScale(kSceneValidArea);
    zarvo_EnrollNonFingerDetect(0);
  }
  ~scene_settings() {
    zarvo_SetImageQualityScore(static_cast<uint8_t>(g_config.image_quality_score));
    zarvo_SetImageValidAreaScale(static_cast<float>(g_config.image_valid_area / 100.0));
    zarvo_EnrollNonFingerDetect(g_config.enroll_non_finger_detect);
  }
  scene_settings(const scene_settings&) = delete;
  scene_settings& operator=(const scene_settings&) = delete;
};

}  // namespace

int yk_trustlet_apk_test() {
  YK_CORE_TRACE();
  const int r = yk_core_device_mode(YK_DEVICE_MODE_APK_TEST);
  if (r != 0) {
    YK_LOGE_CODE(r);
    return r;
  }
  g_context.operation = YK_OPERATION_APK_TEST;
  return 0;
}

uint8_t yk_trustlet_get_image_buffer(uint8_t* data, uint32_t /*unused*/) {
  YK_CORE_TRACE();
  if (!yk_core_library_ready(__func__)) return kNoImage;
  const yk_device_t* dev = g_device;
  const uint32_t n = pixels(dev);
  if (n == 0 || n > yk_trustlet_data_room()) {
    YK_LOGE_CODE(n == 0 ? YK_ERR_NO_DEVICE : YK_ERR_OVERFLOW);
    return kNoImage;
  }
  image_scratch image(image_size(dev));
  if (image.failed()) {
    YK_LOGE_CODE(YK_ERR_NO_MEMORY);
    return kNoImage;
  }
  const uint8_t r = zarvo_GetFpImageByType(data[0], image.data());
  std::memcpy(data, image.data(), n);
  return r;
}

uint8_t yk_trustlet_get_image_quality_area(const uint8_t* image, uint8_t* quality, uint8_t* area) {
  YK_CORE_TRACE();
  if (!yk_core_library_ready(__func__)) return kFailByte;
  zarvo_SendImageAndGetQualityArea(image, quality, area);
  YK_LOGI("'%s' quality = %d area = %d", __func__, *quality, *area);
  return *quality >= g_config.image_quality_score ? 0 : kFailByte;
}

int yk_trustlet_get_image_quality(uint8_t* out) {
  YK_CORE_TRACE();
  out[0] = g_test_quality;
  YK_LOGI("'%s': quality = %d.", __func__, g_test_quality);
  return 0;
}

int yk_trustlet_set_apk_init() {
  YK_CORE_TRACE();
  if (!yk_core_library_ready(__func__)) return YK_ERR_INTERNAL;
  const int r = zarvo_ResetFrrFarEnroll();
  for (uint32_t s = 1; s < kLibrarySlots; ++s) zarvo_DelFinger(static_cast<uint8_t>(s));
  forget_library_fingers();
  const yk_device_t* dev = g_device;
  const uint16_t chip = dev != nullptr ? dev->info.probed_chip_id : 0;
  const bool slide = (chip == 0x4148 || chip == 0x4156) && g_config.slide_enroll_mode == 1;
  zarvo_SetEnrollMaxTpl(slide ? kApkEnrollTplsSlide : kApkEnrollTpls);
  return r;
}

int yk_trustlet_set_apk_para(const uint8_t* params, uint32_t length) {
  YK_CORE_TRACE();
  if (params == nullptr || (length != 1 && length != 2)) return 0;
  if (!yk_core_library_ready(__func__)) return YK_ERR_INTERNAL;
  zarvo_SetEnrollMaxTpl(params[0]);
  if (length == 2) {
    zarvo_SetFpAlgMaxTpl(params[1]);
    YK_LOGI("'%s' enroll tpls = %d, max tpls = %d, len = %d", __func__, params[0], params[1],
            static_cast<int>(length));
  } else {
    YK_LOGI("'%s' enroll tpls = %d, len = %d", __func__, params[0], static_cast<int>(length));
  }
  return 0;
}

uint8_t yk_trustlet_enroll_by_image(const uint8_t* image, uint32_t /*length*/) {
  YK_CORE_TRACE();
  if (!yk_core_library_ready(__func__)) return kFailByte;
  return static_cast<uint8_t>(zarvo_Enroll_frr_far(image));
}

uint8_t yk_trustlet_identify_by_image(const uint8_t* image, uint32_t /*length*/) {
  YK_CORE_TRACE();
  if (!yk_core_library_ready(__func__)) return kFailByte;
  return static_cast<uint8_t>(zarvo_Identify_frr_far(image, 0));
}

int yk_trustlet_get_image_buffer_and_tpl(uint8_t* data, uint32_t /*length*/) {
  YK_CORE_TRACE();
  if (!yk_core_library_ready(__func__)) return YK_ERR_INTERNAL;
  const yk_device_t* dev = g_device;
  const uint32_t n = pixels(dev);
  // Without a device there is no image size; the image alone must leave
  // room for the length word.
  const uint32_t room = yk_trustlet_data_room();
  const int refused = n == 0 ? YK_ERR_NO_DEVICE : 4 + static_cast<uint64_t>(n) > room ? YK_ERR_OVERFLOW : 0;
  if (refused != 0) {
    YK_LOGE_CODE(refused);
    return refused;
  }
  const uint8_t kind = data[4];
  uint32_t t = 0;
  zarvo_SetMcuInterrupMode(0);
  image_scratch image(image_size(dev));
  const yk_template_buffer record;
  if (image.failed() || record.get() == nullptr) {
    YK_LOGE_CODE(YK_ERR_NO_MEMORY);
    return YK_ERR_NO_MEMORY;
  }
  uint8_t* tpl = yk_template_payload(record.get());
  int r = zarvo_GetFpImageAndTpl(kind, image.data(), &t, tpl);
  YK_LOGI("%s......tplSize = 0x%x, err = %d", __func__, t, r);
  if (r == 0) {
    const uint64_t total = static_cast<uint64_t>(n) + t;
    if (t > YK_TEMPLATE_PAYLOAD_MAX || 4 + total > room) {
      YK_LOGE_CODE(YK_ERR_OVERFLOW);
      r = YK_ERR_OVERFLOW;
    } else {
      std::memcpy(data + 4, image.data(), n);
      std::memcpy(data + 4 + n, tpl, t);
      yk_put_be32(data, static_cast<uint32_t>(total));
    }
  }
  YK_LOGI("%s......buff[0] = 0x%x, buff[1] = 0x%x,buff[2] = 0x%x,buff[3] = 0x%x", __func__, data[0], data[1],
          data[2], data[3]);
  return r;
}

int yk_trustlet_enroll_by_tpl(const uint8_t* tpl, uint32_t length) {
  YK_CORE_TRACE();
  if (!yk_core_library_ready(__func__)) return YK_ERR_INTERNAL;
  return zarvo_EnrollFrrFarByTpl(tpl[0], tpl[1], tpl, length);
}

int yk_trustlet_identify_by_tpl(uint8_t* index, uint8_t* update, uint32_t length, const uint8_t* tpl) {
  YK_CORE_TRACE();
  if (!yk_core_library_ready(__func__)) return YK_ERR_INTERNAL;
  return zarvo_IdentifyFrrFarByTpl(index, update, length, tpl);
}

int yk_trustlet_apk_save_template_test(uint16_t slot, int /*a*/, int /*b*/, int /*c*/) {
  YK_CORE_TRACE();
  if (!yk_core_library_ready(__func__)) return YK_ERR_INTERNAL;
  const int r = zarvo_SetTplValid(slot);
  if (r != 0) {
    YK_LOGE("zarvo_SetTplValid(..) = %d.", r);
    YK_LOGE_CODE(YK_ERR_INTERNAL);
    return YK_ERR_INTERNAL;
  }
  return 0;
}

int yk_trustlet_apk_update_template_test(uint8_t* data) {
  YK_CORE_TRACE();
  if (!yk_core_library_ready(__func__)) return YK_ERR_INTERNAL;
  uint32_t slot = yk_get_le32(data);
  const int r = zarvo_UpdateTemplate(1, &slot);
  yk_put_le32(data, slot);
  return r;
}

int yk_trustlet_apk_del_template_test(uint8_t slot) {
  YK_CORE_TRACE();
  if (!yk_core_library_ready(__func__)) return YK_ERR_INTERNAL;
  const int r = zarvo_DelFinger(slot);
  // As with the other test commands that empty a library slot, its id goes too.
  if (r == 0 && slot < YK_MAX_FINGER_SLOTS) g_context.fid_list[slot] = 0;
  return r;
}

int yk_trustlet_get_rawdata(uint8_t selector, uint8_t* out, uint32_t count) {
  YK_CORE_TRACE();
  yk_device_t* dev = g_device;
  if (dev == nullptr || dev->save_img_data == nullptr) {
    YK_LOGW("not able to get rawdata.");
    return YK_ERR_INTERNAL;
  }
  // count 16-bit words behind the two leading bytes, never past the data area.
  const uint64_t room = yk_trustlet_data_room() - 2;
  const uint64_t want = 2 * static_cast<uint64_t>(count);
  dev->save_img_data(out, static_cast<uint32_t>(want < room ? want : room), selector);
  return 0;
}

int yk_trustlet_dead_pixel() {
  YK_CORE_TRACE();
  yk_device_t* dev = nullptr;
  const int r = sensor_test_device(&yk_device_t::dead_pixel_test, &dev);
  if (r == YK_ERR_NULL_POINTER) YK_LOGE_CODE(r);
  if (r != 0) return r;
  YK_LOGI("The sensor resolution is %d x %d.", dev->info.columns, dev->info.rows);
  return dev->dead_pixel_test(0);
}

int yk_trustlet_checker_board() {
  YK_CORE_TRACE();
  yk_device_t* dev = nullptr;
  const int r = sensor_test_device(&yk_device_t::checker_board_test, &dev);
  if (r == YK_ERR_NULL_POINTER) YK_LOGE_CODE(r);
  if (r != 0) return r;
  return dev->checker_board_test();
}

int yk_trustlet_scene() {
  YK_CORE_TRACE();
  if (!yk_core_library_ready(__func__)) return YK_ERR_INTERNAL;
  const scene_settings settings;
  yk_device_t* dev = g_device;
  if (dev == nullptr || dev->info.chip_id == 0) {
    YK_LOGE_CODE(YK_ERR_NO_MEMORY);
    return YK_ERR_NO_MEMORY;
  }
  const uint32_t s = image_size(dev);
  image_scratch a(s), b(s);
  if (a.failed() || b.failed()) {
    YK_LOGE_CODE(YK_ERR_NO_MEMORY);
    return YK_ERR_NO_MEMORY;
  }

  YK_LOGI("Test enroll...");
  int r = zarvo_GetFpImageByType(0, a.data());
  if (r != 0) {
    YK_LOGE("get sensor image failed(%d).", r);
    return r;
  }
  r = yk_trustlet_set_apk_init();
  if (r != 0) {
    YK_LOGE("apk init failed(%d).", r);
    return r;
  }
  // The enrollment may work on its image in place; identify gets the copy.
  if (a.size() != 0) std::memcpy(b.data(), a.data(), a.size());
  r = zarvo_Enroll_frr_far(a.data());
  if (r != 0) {
    YK_LOGE("enroll failed(%d).", r);
    return r;
  }
  r = zarvo_SetTplValid(0);
  if (r != 0) {
    YK_LOGE("save tpl failed(%d).", r);
    return r;
  }
  r = zarvo_SendImageAndGetQualityArea(b.data(), &g_test_quality, &g_test_area);
  if (r != 0) {
    YK_LOGE("SendImageAndGetQualityArea fail(%d).", r);
    return r;
  }
  YK_LOGI("Enroll: quality = %d, area = %d.", g_test_quality, g_test_area);
  YK_LOGI("Test identify...");
  r = zarvo_Identify_frr_far(b.data(), 0);
  if (r != 0) YK_LOGE("identify failed(%d).", r);
  return r;
}

int yk_trustlet_get_alg_diagnosis_data(uint8_t* out) {
  YK_CORE_TRACE();
  uint32_t len = 0;
  const char* text = zarvo_GetAlgDiagnosisData(&len);
  if (text == nullptr) len = 0;
  if (4 + static_cast<uint64_t>(len) > yk_trustlet_data_room()) {
    // Kept for a later read: nothing is written and the text is not reset.
    YK_LOGE_CODE(YK_ERR_OVERFLOW);
    return YK_ERR_OVERFLOW;
  }
  yk_put_le32(out, len);
  if (len != 0) std::memcpy(out + 4, text, len);
  zarvo_ResetAlgDiagnosisData();
  return 0;
}

void yk_trustlet_factory_reset_for_test() {
  g_test_quality = 0;
  g_test_area = 0;
}
