// The library's lifecycle: resource create, algorithm init and destroy, the
// image buffers of the flows with their copy entries, and the loading of a
// stored finger record.
#define SX_LOG_FILE "../src/FpSensorLib"
#include <cstring>
#include <initializer_list>

#include "FpSensorLib.h"
#include "FpSensorLib/config_info.h"
#include "FpSensorLib/lib_entries.h"
#include "FpSensorLib/lib_state.h"
#include "SxAlg.h"
#include "SxLog.h"
#include "Zarvo_sensor.h"
#include "zarvo_fp_spi.h"

ST_ZarvoImgeBuf* g_fp_image_buf = nullptr;
ST_EnrollImageData g_enrollImageData[SX_MAX_FINGERS];
ST_ZarvoTemplate* g_lastTemplate = nullptr;
uint8_t g_optimizeIdentifyLevel = 0;
uint8_t g_optimizeScoreThr = 5;
uint8_t g_optimizeQualityThr = 70;
int32_t g_fingerScoreHistory[SX_MAX_FINGERS][5];
int32_t g_scoreHistory[5];
int32_t successMachTimes[SX_MAX_FINGERS];
uint8_t* imageInfoBuf = nullptr;
uint32_t g_imageInfoBufSize = 0;
float g_classifierRate = 0.0f;
uint8_t g_tplTestMode = 0;
uint16_t g_frrFarEnrollCnt = 0;

namespace {

// The eight buffers in field order with the names their records carry.
struct image_buffer_field {
  uint8_t* ST_ZarvoImgeBuf::*field;
  const char* name;
};
constexpr image_buffer_field kImageBuffers[] = {
    {&ST_ZarvoImgeBuf::g_fpImageBuf, "g_fpImageBuf"},
    {&ST_ZarvoImgeBuf::g_fpImageBufBeforeSpa, "g_fpImageBufBeforeSpa"},
    {&ST_ZarvoImgeBuf::g_fpImageBufAfterSpa, "g_fpImageBufAfterSpa"},
    {&ST_ZarvoImgeBuf::g_fpImageBufAlg, "g_fpImageBufAlg"},
    {&ST_ZarvoImgeBuf::g_lastImageBuf, "g_lastImageBuf"},
    {&ST_ZarvoImgeBuf::g_forceEnrollBuf, "g_forceEnrollBuf"},
    {&ST_ZarvoImgeBuf::g_fpImageBufReserve1, "g_fpImageBufReserve1"},
    {&ST_ZarvoImgeBuf::g_fpImageBufReserve2, "g_fpImageBufReserve2"},
};

void free_image_info_buf() {
  SxFree(imageInfoBuf);
  imageInfoBuf = nullptr;
  g_imageInfoBufSize = 0;
}

void free_config_info() {
  SxFree(g_zarvoConfigInfo);
  g_zarvoConfigInfo = nullptr;
}

// The configuration record with every default; nullptr (with its record)
// when the allocation fails.
ST_ZarvoConfigInfo* zarvo_CreateZarvoConfigInfoInstance() {
  free_config_info();
  auto* info = static_cast<ST_ZarvoConfigInfo*>(SxAlloc(sizeof(ST_ZarvoConfigInfo)));
  if (info == nullptr) {
    SX_LOGE("zarvo_CreateZarvoConfigInfoInstance FAIL!");
    return nullptr;
  }
  zarvo_WriteConfigInfoDefaults(info);
  g_zarvoConfigInfo = info;
  return info;
}

// The image buffers at cols x rows of the configuration; nullptr (nothing
// left allocated) when any allocation fails.
ST_ZarvoImgeBuf* zarvo_CreateZarvoImgeBufInstance() {
  zarvo_DestroyZarvoImgeBufInstance();
  auto* inst = static_cast<ST_ZarvoImgeBuf*>(SxAlloc(sizeof(ST_ZarvoImgeBuf)));
  if (inst == nullptr) {
    SX_LOGE("%s FAIL!", __func__);
    return nullptr;
  }
  const uint64_t size = static_cast<uint64_t>(g_zarvoConfigInfo->cols) * g_zarvoConfigInfo->rows;
  // SxAlloc takes an int: a size beyond it could not be allocated anyway.
  const bool size_fits = size > 0 && size <= 0x7FFFFFFF - 64;
  inst->size = static_cast<uint32_t>(size);
  g_fp_image_buf = inst;
  for (const image_buffer_field& b : kImageBuffers) {
    uint8_t* p = size_fits ? static_cast<uint8_t*>(SxAlloc(static_cast<int>(size))) : nullptr;
    if (p == nullptr) {
      SX_LOGE("%s  create g_fp_image_buf->%s FAIL!", __func__, b.name);
      zarvo_DestroyZarvoImgeBufInstance();
      return nullptr;
    }
    std::memset(p, 0, static_cast<size_t>(size));
    inst->*b.field = p;
  }
  return inst;
}

// The buffers an image-buffer entry needs, all present.
bool have_buffers(std::initializer_list<uint8_t* ST_ZarvoImgeBuf::*> fields) {
  if (g_fp_image_buf == nullptr) return false;
  for (auto f : fields)
    if (g_fp_image_buf->*f == nullptr) return false;
  return true;
}

uint64_t config_image_bytes() {
  return g_zarvoConfigInfo == nullptr ? 0 : static_cast<uint64_t>(g_zarvoConfigInfo->cols) * g_zarvoConfigInfo->rows;
}

}  // namespace

int zarvo_SensorResourceCreate() {
  SX_LOGV("zarvo_SensorResourceCreate enter.");
  if (zarvo_create_spi_instance() == nullptr) {
    SX_LOGE("zarvo_get_spi_instance FAIL!");
    return -1;
  }
  if (zarvo_create_slide_enroll_instance() == nullptr) {
    SX_LOGE("zarvo_get_slide_enroll_instance FAIL!");
    return -1;
  }
  if (CreateSensorInstance() == nullptr) {
    SX_LOGE("zarvo_CreateSensorInstance FAIL!");
    return -1;
  }
  zarvo_CreateZarvoConfigInfoInstance();
  g_tplTestMode = 0;
  if (g_zarvoConfigInfo == nullptr) {
    SX_LOGE("zarvo_CreateZarvoConfigInfoInstance FAIL!");
    return -1;
  }
  if (SxInitAlgorithm() == -1) {
    SX_LOGE("SxInitAlgorithm FAIL!");
    return -1;
  }
  std::memset(g_scoreHistory, 0, sizeof g_scoreHistory);
  std::memset(successMachTimes, 0, sizeof successMachTimes);
  std::memset(g_fingerScoreHistory, 0, sizeof g_fingerScoreHistory);
  free_image_info_buf();
  g_optimizeIdentifyLevel = 0;
  g_optimizeScoreThr = 5;
  g_optimizeQualityThr = 70;
  std::memset(g_enrollImageData, 0, sizeof g_enrollImageData);
  SX_LOGV("zarvo_SensorResourceCreate leave.");
  return 0;
}

int zarvo_InitFpAlg() {
  g_classifierRate = 0.0f;
  // Without the configuration record there is no size to build for.
  if (g_zarvoConfigInfo == nullptr || zarvo_CreateZarvoImgeBufInstance() == nullptr) {
    SX_LOGE("zarvo_CreateZarvoImgeBufInstance FAIL!");
    return -1;
  }
  const ST_ZarvoConfigInfo& c = *g_zarvoConfigInfo;
  const int r = SxInitNet(static_cast<int8_t>(c.TrueFalseFingerDetect), static_cast<int8_t>(c.NonFingerDetectVer),
                          c.NoneFingerLevel[0]);
  if (r != 0) {
    SX_LOGE("%s...init net FAIL!, ret = %d", "zarvo_InitFpAlg", r);
    return -1;
  }
  if (g_slideEnrollGetImageCnt < c.ImageRescanCnt) g_slideEnrollGetImageCnt = c.ImageRescanCnt;
  free_image_info_buf();
  // Sixteen bytes per image: room for twice the table's entries and its trailer.
  const uint32_t bytes = static_cast<uint32_t>(g_slideEnrollGetImageCnt) * 16 + 5;
  imageInfoBuf = static_cast<uint8_t*>(SxAlloc(static_cast<int>(bytes)));
  if (imageInfoBuf == nullptr) {
    // The flows write the table unconditionally: an init without it fails.
    SX_LOGE("%s...create imageInfoBuf FAIL!", "zarvo_InitFpAlg");
    return -1;
  }
  std::memset(imageInfoBuf, 0, bytes);
  g_imageInfoBufSize = bytes;
  return 0;
}

void zarvo_SensorResourceDestroy() {
  SX_LOGV("zarvo_SensorResourceDestroy enter.");
  zarvo_destroy_spi_instance();
  zarvo_destroy_slide_enroll_instance();
  DestroySensorInstance();
  free_config_info();
  zarvo_DestroyZarvoImgeBufInstance();
  SxReleaseAlgorithm();
  zarvo_DestroyRescanImage();
  zarvo_DestroyEnrollImage();
  zarvo_DestroyImageTpl();
  SxReleaseZarvoTemplate(g_lastTemplate);
  g_tplTestMode = 0;
  g_lastTemplate = nullptr;
  free_image_info_buf();
  SX_LOGV("zarvo_SensorResourceDestroy leave.");
}

void zarvo_DestroyZarvoImgeBufInstance() {
  ST_ZarvoImgeBuf* inst = g_fp_image_buf;
  if (inst == nullptr) return;
  for (const image_buffer_field& b : kImageBuffers) {
    SxFree(inst->*b.field);
    inst->*b.field = nullptr;
  }
  SxFree(inst);
  g_fp_image_buf = nullptr;
}

// ---- image buffers ----

int zarvo_SetFpImageBuff(const uint8_t* src, uint32_t length) {
  if (src == nullptr || length == 0 || length > config_image_bytes()) return -1;
  if (!have_buffers({&ST_ZarvoImgeBuf::g_fpImageBuf, &ST_ZarvoImgeBuf::g_fpImageBufAlg,
                     &ST_ZarvoImgeBuf::g_fpImageBufBeforeSpa}))
    return -1;
  // The buffers keep the size of the last init; a later size change must
  // not let a copy run past them.
  if (length > g_fp_image_buf->size) return -1;
  std::memcpy(g_fp_image_buf->g_fpImageBuf, src, length);
  std::memcpy(g_fp_image_buf->g_fpImageBufAlg, src, length);
  return 0;
}

int zarvo_SetFpImageBuffWithPitch(const uint8_t* src, uint32_t width, uint32_t rows, uint32_t pitch) {
  if (src == nullptr || !have_buffers({&ST_ZarvoImgeBuf::g_fpImageBuf, &ST_ZarvoImgeBuf::g_fpImageBufAlg}))
    return -1;
  if (pitch < width || pitch > static_cast<uint64_t>(width) + 3 || pitch == 0 || rows == 0 || width == 0) return -1;
  if (g_fp_image_buf->g_fpImageBufBeforeSpa == nullptr) return -1;
  const uint64_t limit = config_image_bytes() < g_fp_image_buf->size ? config_image_bytes() : g_fp_image_buf->size;
  if (width % 4 == 0 && pitch == width) {
    // One block; its count is kept in 16 bits as the interface always did.
    const uint16_t n = static_cast<uint16_t>(width * rows);
    if (n == 0 || n > limit) return 0;
    std::memcpy(g_fp_image_buf->g_fpImageBuf, src, n);
    std::memcpy(g_fp_image_buf->g_fpImageBufAlg, src, n);
    return 0;
  }
  const uint64_t n = static_cast<uint64_t>(width) * rows;
  if (n > limit) return 0;
  for (uint32_t i = 0; i < rows; ++i)
    std::memcpy(g_fp_image_buf->g_fpImageBuf + static_cast<size_t>(i) * width, src + static_cast<size_t>(i) * pitch,
                width);
  std::memcpy(g_fp_image_buf->g_fpImageBufAlg, g_fp_image_buf->g_fpImageBuf, static_cast<size_t>(n));
  return 0;
}

int zarvo_SetFpAlgImageBuff(const uint8_t* src, uint32_t length) {
  // A length beyond the buffer is refused rather than copied past its end.
  if (src == nullptr || !have_buffers({&ST_ZarvoImgeBuf::g_fpImageBufAlg}) || length > g_fp_image_buf->size)
    return -1;
  std::memcpy(g_fp_image_buf->g_fpImageBufAlg, src, length);
  return 0;
}

void zarvo_GetFpSpaImageBuff(uint8_t* dst, uint32_t length, uint32_t which) {
  uint8_t* ST_ZarvoImgeBuf::*field;
  if (which == 0) {
    SX_LOGV("zarvo tips : zarvo_GetFpSpaImageBuff before spa");
    field = &ST_ZarvoImgeBuf::g_fpImageBufBeforeSpa;
  } else if (which == 1) {
    SX_LOGV("zarvo tips : zarvo_GetFpSpaImageBuff after spa");
    field = &ST_ZarvoImgeBuf::g_fpImageBufAfterSpa;
  } else {
    return;
  }
  if (dst == nullptr || !have_buffers({field})) return;
  std::memcpy(dst, g_fp_image_buf->*field, length < g_fp_image_buf->size ? length : g_fp_image_buf->size);
}

void zarvo_GetFpAlgImageBuff(uint8_t* dst, uint32_t length) {
  if (dst == nullptr || !have_buffers({&ST_ZarvoImgeBuf::g_fpImageBufAlg})) return;
  std::memcpy(dst, g_fp_image_buf->g_fpImageBufAlg, length < g_fp_image_buf->size ? length : g_fp_image_buf->size);
}

// ---- stored records and identify statistics ----

int zarvo_InitAlgTplData(uint16_t slot, uint8_t type, uint32_t length, const uint8_t* data) {
  // A length beyond int is no record of this library; the loader refuses it by its counts.
  const int n = length > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(length);
  return SxIniAlgTplData(static_cast<int16_t>(slot), type, n, data);
}

void zarvo_ResetOptimizeIdentifyHistory(uint32_t slot) {
  if (slot >= SX_MAX_FINGERS) return;
  std::memset(g_fingerScoreHistory[slot], 0, sizeof g_fingerScoreHistory[slot]);
  g_scoreHistory[slot] = 0;
  successMachTimes[slot] = 0;
}
