// The sensor-access instance, the swipe settings, the tuning globals and the
// callback slots, with their setters.
#define SX_LOG_FILE "../src/zarvo_fp_spi"
#include <cstring>

#include "SxImgProc.h"
#include "SxLog.h"
#include "zarvo_fp_spi.h"

// Owned by this file: creating again or destroying frees the instance, so pointers obtained
// earlier must not be kept across those calls.
ST_ZarvoSpi* sxSpiObj = nullptr;
ST_ZarvoSlideEnroll* g_slideEnrollInstance = nullptr;
// Divisor of the MX42C8H conversion; 0 makes every converted pixel 0 before the inversion.
int32_t g_MX42C8HScanTimes = 12;
float g_filterThr = 0.4f;

zarvo_reserved_func_t g_reservedFunc0 = nullptr;
// An empty slot is null. The image readers test a slot before calling it, and whether an empty one
// is an error depends on the slot and the sensor type.
zarvo_get_image_func_t g_getImageFunc = nullptr;
zarvo_spi_write_func_t g_spiWriteFunc = nullptr;
zarvo_spi_read_func_t g_spiReadFunc = nullptr;
zarvo_delay_func_t g_delayFunc = nullptr;
zarvo_device_status_func_t g_deviceStatusFunc = nullptr;
zarvo_read_step_func_t g_preReadFunc = nullptr;
zarvo_read_step_func_t g_readStartFunc = nullptr;
zarvo_read_step_func_t g_readEndFunc = nullptr;
zarvo_read_base_func_t g_readBaseFunc = nullptr;
zarvo_reserved_func_t g_reservedFunc10 = nullptr;
zarvo_reserved_func_t g_reservedFunc11 = nullptr;
zarvo_reserved_func_t g_reservedFunc12 = nullptr;

namespace {

// Clearing the pointer along with the memory keeps a later release from freeing the same buffer
// twice.
void free_buffer(uint8_t** buf) {
  SxFree(*buf);
  *buf = nullptr;
}

// Frees the instance's buffers and the instance; sxSpiObj becomes null.
void release_spi_instance() {
  if (sxSpiObj == nullptr) return;
  // The buffers go first because their pointers live inside the instance.
  free_buffer(&sxSpiObj->before_filter_buf);
  free_buffer(&sxSpiObj->base_buf);
  free_buffer(&sxSpiObj->raw_buf);
  SxFree(sxSpiObj);
  sxSpiObj = nullptr;
}

}  // namespace

// Replaces any existing instance, so values set earlier are lost and the setters have to be called
// again. Returns null when the instance or one of its buffers cannot be allocated.
ST_ZarvoSpi* zarvo_create_spi_instance() {
  SX_LOGV("zarvo_create_spi_instance enter.");
  release_spi_instance();
  sxSpiObj = static_cast<ST_ZarvoSpi*>(SxAlloc(sizeof(ST_ZarvoSpi)));
  if (sxSpiObj == nullptr) {
    SX_LOGE("zarvo_create_spi_instance FAIL!");
  } else {
    // Fields without a default below start at 0, baseLen among them. The three buffers are
    // allocated afterwards and are not covered by this.
    std::memset(sxSpiObj, 0, sizeof *sxSpiObj);
    sxSpiObj->imagebit = ZARVO_IMAGE_BIT_8;
    // Counts data bytes only: with the 6 or 8 header bytes a transfer is 1020 or 1022 bytes long.
    sxSpiObj->TransferBytesMax = 1014;
    sxSpiObj->raw_cols = 96;
    sxSpiObj->raw_rows = 96;
    sxSpiObj->image_cols = 96;
    sxSpiObj->image_rows = 96;
    sxSpiObj->icinfo = ZARVO_SENSOR_SX4116;
    sxSpiObj->reserved_flag1 = 1;
    sxSpiObj->before_filter_buf = static_cast<uint8_t*>(SxAlloc(ZARVO_SPI_BUF_SIZE));
    sxSpiObj->base_buf = static_cast<uint8_t*>(SxAlloc(ZARVO_SPI_BUF_SIZE));
    sxSpiObj->raw_buf = static_cast<uint8_t*>(SxAlloc(ZARVO_SPI_BUF_SIZE));
    // The readers take the three buffers for granted: without all of them
    // there is no instance.
    if (sxSpiObj->before_filter_buf == nullptr || sxSpiObj->base_buf == nullptr || sxSpiObj->raw_buf == nullptr) {
      // The release also resets sxSpiObj, so the return below yields null and not a half-built
      // instance.
      release_spi_instance();
      SX_LOGE("zarvo_create_spi_instance FAIL!");
    } else {
      SX_LOGI("zarvo_create_spi_instance OK!");
    }
  }
  SX_LOGV("zarvo_create_spi_instance leave.");
  return sxSpiObj;
}

// Also drops the image state through zarvo_DestroyImage. The swipe settings are separate and have
// their own destroy function.
void zarvo_destroy_spi_instance() {
  release_spi_instance();
  zarvo_DestroyImage();
}

ST_ZarvoSlideEnroll* zarvo_create_slide_enroll_instance() {
  SX_LOGV("%s  enter.", __func__);
  // The pointer needs no reset here because the next statement overwrites it, with null if the
  // allocation fails.
  SxFree(g_slideEnrollInstance);
  g_slideEnrollInstance = static_cast<ST_ZarvoSlideEnroll*>(SxAlloc(sizeof(ST_ZarvoSlideEnroll)));
  if (g_slideEnrollInstance == nullptr) {
    SX_LOGE("%s  FAIL!", __func__);
  } else {
    // Swipe enrolment starts switched off, as slide_enroll_en gets no other default than this 0.
    std::memset(g_slideEnrollInstance, 0, sizeof *g_slideEnrollInstance);
    g_slideEnrollInstance->enroll_image_cnt = 50;
    g_slideEnrollInstance->identify_image_cnt = 3;
    g_slideEnrollInstance->standard_deviation_thr = 225;
    g_slideEnrollInstance->stop_frame_cnt = 3;
  }
  SX_LOGV("%s leave.", __func__);
  return g_slideEnrollInstance;
}

void zarvo_destroy_slide_enroll_instance() {
  SxFree(g_slideEnrollInstance);
  g_slideEnrollInstance = nullptr;
}

ST_ZarvoSpi* zarvo_get_spi_instance() { return sxSpiObj; }
ST_ZarvoSlideEnroll* zarvo_get_slide_enroll_instance() { return g_slideEnrollInstance; }

// ---- setters ----
// A setter called before the instance exists does nothing.

#define ZARVO_SPI_SET(field, value)                     \
  do {                                                  \
    if (sxSpiObj != nullptr) sxSpiObj->field = (value); \
  } while (0)
// The loop wrapper makes the macro a single statement, and value is evaluated only when the
// instance exists.
#define ZARVO_SLIDE_SET(field, value)                                             \
  do {                                                                            \
    if (g_slideEnrollInstance != nullptr) g_slideEnrollInstance->field = (value); \
  } while (0)

void zarvo_set_image_bit(uint32_t code) { ZARVO_SPI_SET(imagebit, code); }
void zarvo_set_mcu_interrupt_mode(uint32_t mode) { ZARVO_SPI_SET(interrupt_mode, mode); }
void zarvo_set_raw_cols(uint8_t value) { ZARVO_SPI_SET(raw_cols, value); }
void zarvo_set_raw_rows(uint8_t value) { ZARVO_SPI_SET(raw_rows, value); }
void zarvo_set_image_cols(uint8_t value) { ZARVO_SPI_SET(image_cols, value); }
void zarvo_set_image_rows(uint8_t value) { ZARVO_SPI_SET(image_rows, value); }
// Writes the same field as zarvo_set_transfer_max, so the later call wins. With 0 the chunk
// planning refuses every read.
void zarvo_set_transfer_bytes_max(uint32_t bytes) { ZARVO_SPI_SET(TransferBytesMax, bytes); }
void zarvo_set_transfer_max(uint32_t bytes) { ZARVO_SPI_SET(TransferBytesMax, bytes); }

void zarvo_set_icinfo(uint8_t type) {
  SX_LOGV("zarvo_set_icinfo %d\n", type);
  ZARVO_SPI_SET(icinfo, type);
}

void zarvo_set_image_adjust(uint8_t value) {
  SX_LOGV("zarvo_set_image_adjust %d\n", value);
  ZARVO_SPI_SET(image_adjust, value);
}

void zarvo_set_image_adjust_value(uint8_t value) { ZARVO_SPI_SET(image_adjust, value); }
void zarvo_set_reserved_flag1(uint8_t value) { ZARVO_SPI_SET(reserved_flag1, value); }
void zarvo_set_reserved_flag2(uint8_t value) { ZARVO_SPI_SET(reserved_flag2, value); }

// The sensor type must be set first, since the MX4140 handling depends on icinfo. For other types
// only the raw size changes, and the image size has to be set through its own setters.
void zarvo_set_sensor_size(uint8_t columns, uint8_t rows) {
  if (sxSpiObj == nullptr) return;
  sxSpiObj->raw_cols = columns;
  sxSpiObj->raw_rows = rows;
  if (sxSpiObj->icinfo != ZARVO_SENSOR_MX4140) return;
  sxSpiObj->image_cols = columns;
  sxSpiObj->image_rows = rows;
  // The MX4140 delivers a 64 x 80 frame for its 56 x 56 image.
  if (columns == 56 && rows == 56) {
    // The image size stays 56 x 56, so BitConventer later has 4 columns on each side and 12 rows
    // above and below to cut off.
    sxSpiObj->raw_cols = 64;
    sxSpiObj->raw_rows = 80;
  }
}

void zarvo_set_mx42c8h_scan_time(int32_t divisor) {
  g_MX42C8HScanTimes = divisor;
  SX_LOGV("%s......g_MX42C8HScanTimes = %d", __func__, g_MX42C8HScanTimes);
}

void zarvo_set_mx4148_filter_thr(float threshold) {
  // A value outside 0.35 to 0.4, or NaN, is ignored and the previous threshold stays. The log line
  // therefore shows the value in force, not the one passed.
  if (threshold >= 0.35f && threshold <= 0.4f) g_filterThr = threshold;
  SX_LOGV("%s......g_filterThr = %.2f", __func__, static_cast<double>(g_filterThr));
}

void zarvo_set_slide_enroll_en(uint8_t value) { ZARVO_SLIDE_SET(slide_enroll_en, value); }
void zarvo_set_slide_option(uint8_t value) { ZARVO_SLIDE_SET(slide_option, value); }
void zarvo_set_identify_image_cnt(uint8_t count) { ZARVO_SLIDE_SET(identify_image_cnt, count); }
void zarvo_set_enroll_image_cnt(uint8_t count) { ZARVO_SLIDE_SET(enroll_image_cnt, count); }
void zarvo_set_standard_deviation_thr(uint32_t threshold) { ZARVO_SLIDE_SET(standard_deviation_thr, threshold); }
void zarvo_set_slide_stop_frame_cnt(uint8_t count) { ZARVO_SLIDE_SET(stop_frame_cnt, count); }

// ---- slot setters ----

void zarvo_set_reserved_func0(zarvo_reserved_func_t fn) { g_reservedFunc0 = fn; }
// Needed by the MX4148, MX4156, MX4132, MX4164 and MX4180, whose image read returns -1 while this
// slot is empty.
void zarvo_set_get_image_func(zarvo_get_image_func_t fn) { g_getImageFunc = fn; }
void zarvo_set_spi_write_func(zarvo_spi_write_func_t fn) { g_spiWriteFunc = fn; }
// While this slot is empty, zarvo_fp_sensor_read_image returns -2.
void zarvo_set_spi_read_func(zarvo_spi_read_func_t fn) { g_spiReadFunc = fn; }
void zarvo_set_delay_func(zarvo_delay_func_t fn) { g_delayFunc = fn; }
void zarvo_set_device_status_func(zarvo_device_status_func_t fn) { g_deviceStatusFunc = fn; }
// Called only for the SX4124, once before its first frame transfer, and may stay empty.
void zarvo_set_pre_read_func(zarvo_read_step_func_t fn) { g_preReadFunc = fn; }
// Required for the MX4140 read and optional for the MX42C8H; the same holds for the read end slot.
void zarvo_set_read_start_func(zarvo_read_step_func_t fn) { g_readStartFunc = fn; }
void zarvo_set_read_end_func(zarvo_read_step_func_t fn) { g_readEndFunc = fn; }
// For the MX4140 the callback has to deliver the trailer bytes behind the base image as well, but
// report only the image's length in baseLen.
void zarvo_set_read_base_func(zarvo_read_base_func_t fn) { g_readBaseFunc = fn; }
void zarvo_set_reserved_func10(zarvo_reserved_func_t fn) { g_reservedFunc10 = fn; }
void zarvo_set_reserved_func11(zarvo_reserved_func_t fn) { g_reservedFunc11 = fn; }
void zarvo_set_reserved_func12(zarvo_reserved_func_t fn) { g_reservedFunc12 = fn; }
