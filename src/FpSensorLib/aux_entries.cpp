// The interface's auxiliary entries: image routines of the algorithm, the
// sub-template count of a finger, tuning values of the sensor access, the
// MCU's finger status and the raw image buffer.
#define SX_LOG_FILE "../src/FpSensorLib"
#include <cstring>

#include "FpSensorLib/lib_entries.h"
#include "SxAlg.h"
#include "SxLog.h"
#include "Zarvo_sensor.h"
#include "zarvo_fp_spi.h"

// Most entries pass their arguments straight to an algorithm or sensor routine and hand back its
// result, or 0 where the setter called gives none to pass on. The rest add a check of their own:
// the sub-template count needs a slot in range, the finger status asks about a busy MCU first, and
// the raw image copy needs the sensor instance and its buffer and is cut to the buffer's size.
int zarvo_ImageClahe(uint8_t* image, uint32_t cols, uint32_t rows, uint32_t minGrey, uint32_t maxGrey, uint32_t nrX,
                     uint32_t nrY, uint32_t nrBins, float clip) {
  return SxImageClahe(image, cols, rows, minGrey, maxGrey, nrX, nrY, nrBins, clip);
}

int zarvo_GetFingerTplNum(uint32_t slot) {
  // A slot out of range gives 0, so the caller cannot tell it from a count of 0.
  return slot < SX_MAX_FINGERS ? SxGetSubtemplatesNum(static_cast<int>(slot)) : 0;
}

int zarvo_FFTFilter(uint8_t* image, int filter, int dim1, int dim2, float param, uint8_t* dst) {
  return SxImageFFTFilter(image, filter, dim1, dim2, param, dst);
}

int zarvo_ImageSmooth(uint8_t* image, int rows, int cols, uint8_t* out) { return SxImageSmooth(image, rows, cols, out); }

int zarvo_NonLinearStretch(const uint16_t* src, int rows, int cols, uint8_t* dst) {
  return SxNonLinearStretch(src, rows, cols, dst);
}

int zarvo_NonLinearStretch_U8(const uint8_t* src, int rows, int cols, uint8_t* dst) {
  return SxNonLinearStretch_U8(src, rows, cols, dst);
}

int zarvo_SetMx42c8hScanTime(int32_t count) {
  zarvo_set_mx42c8h_scan_time(count);
  return 0;
}

int zarvo_SetMx4148FilterThr(float threshold) {
  zarvo_set_mx4148_filter_thr(threshold);
  return 0;
}

int zarvo_SetFastMode(uint8_t flag) {
  SetFastMode(flag);
  return 0;
}

int zarvo_GetFingerStutasFlag() {
  // Busy is asked first and ends the call, so the finger status is read only from an idle MCU.
  // Note that 0 means finger on.
  if (zarvo_fp_sensor_check_mcu_busy() != 0) {
    SX_LOGD("zarvo_GetFingerStutasFlag : MCU BUSY");
    return 2;
  }
  if (zarvo_fp_sensor_get_finger_status() != 0) {
    SX_LOGD("zarvo_GetFingerStutasFlag : finger off");
    return 1;
  }
  SX_LOGD("zarvo_GetFingerStutasFlag : finger on");
  return 0;
}

int zarvo_GetImageRawData(uint8_t* buffer, uint32_t length) {
  if (buffer == nullptr) {
    SX_LOGE("input buf = NULL");
    return -1;
  }
  // Only what the raw buffer holds, and nothing without the instance.
  const ST_ZarvoSpi* spi = zarvo_get_spi_instance();
  if (spi == nullptr || spi->raw_buf == nullptr) return -1;
  // A longer request still returns 0; the bytes of buffer past the copied part stay untouched.
  const uint32_t n = length < static_cast<uint32_t>(ZARVO_SPI_BUF_SIZE) ? length : ZARVO_SPI_BUF_SIZE;
  std::memcpy(buffer, spi->raw_buf, n);
  return 0;
}
