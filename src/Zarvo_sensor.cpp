// The sensor object, the capture entries and the MCU control of the
// library's sensor layer.
#define SX_LOG_FILE "../src/Zarvo_sensor"
#include "Zarvo_sensor.h"

#include <array>
#include <cstring>

#include "SxImgProc.h"
#include "SxLog.h"
#include "zarvo_base.h"
#include "zarvo_fp_spi.h"

ST_Sensor* g_sensorInstance = nullptr;
uint8_t g_fastMode = 0;

namespace {

// Frame buffer of the MX4212's 10-bit frames.
constexpr uint32_t kMx4212Frame = 16404;
// Work buffer of the fast-mode unpacking.
constexpr uint32_t kFastModeWork = 51200;
// Ready polls of GetFpImage after its scan command: with the application's
// delay every poll waits at least a millisecond, so this is seconds.
constexpr int kScanPolls = 2000;
// Busy polls of the finger detection of the MCU types.
constexpr int kDetectPolls = 19;

// Asks the sensor afresh at every call, which is what lets the polling loops of GetFpImage and
// FingerDetect end.
bool mcu_busy() { return zarvo_fp_sensor_check_mcu_busy() != 0; }

// Gives 0 when there is no SPI instance, so the callers that branch on the type need no null test
// of their own.
uint8_t sensor_type() { return sxSpiObj != nullptr ? sxSpiObj->icinfo : 0; }

// All negative results collapse into one code, so -1 and -7 both come out as 0xFC. Positive
// results become 0.
uint8_t wrap_result(int r) { return r < 0 ? 0xFC : 0; }

}  // namespace

// The old object is freed before the new one is requested, so pointers kept from an earlier call
// become invalid. After a failed allocation there is no object at all and the setters do nothing.
ST_Sensor* CreateSensorInstance() {
  SxFree(g_sensorInstance);
  g_sensorInstance = static_cast<ST_Sensor*>(SxAlloc(sizeof(ST_Sensor)));
  if (g_sensorInstance == nullptr) {
    SX_LOGE("CreateSensorInstance FAIL!");
    return nullptr;
  }
  *g_sensorInstance = {96, 96, 0, 0};
  return g_sensorInstance;
}

void DestroySensorInstance() {
  SxFree(g_sensorInstance);
  // Clearing the pointer turns later setter calls into no-ops and keeps the next
  // CreateSensorInstance from freeing the same object again.
  g_sensorInstance = nullptr;
}

// Changes only the sensor object. The capture functions take their frame size from raw_cols and
// raw_rows of the SPI instance, so this call does not resize a capture.
void SetSensorColsRows(uint8_t cols, uint8_t rows) {
  if (g_sensorInstance == nullptr) return;
  g_sensorInstance->cols = cols;
  g_sensorInstance->rows = rows;
}

void SetSensorReserved1(uint8_t value) {
  if (g_sensorInstance != nullptr) g_sensorInstance->reserved1 = value;
}

void SetSensorReserved2(uint8_t value) {
  if (g_sensorInstance != nullptr) g_sensorInstance->reserved2 = value;
}

// GetFpImageSimple compares the flag with exactly 1; a value such as 2 leaves the conversion off.
void SetFastMode(uint8_t flag) { g_fastMode = flag; }

// Does not ask whether the MCU is busy; GetFpImage does the scan and the waiting before it calls
// this. Only 10-bit frames of the MX4212 take the detour through the frame buffer, all others are
// read straight into image.
int GetFpImageSimple(uint8_t* image, int arg) {
  if (sxSpiObj == nullptr) {
    SX_LOGE("%s...sxSpiObj = NULL", __func__);
    return -1;
  }
  const uint32_t n = static_cast<uint32_t>(sxSpiObj->raw_cols) * sxSpiObj->raw_rows;
  int ret = 0;
  if (sxSpiObj->icinfo == ZARVO_SENSOR_MX4212 && sxSpiObj->imagebit == ZARVO_IMAGE_BIT_10) {
    // One static buffer serves every call, so two captures must not run at the same time.
    static std::array<uint8_t, kMx4212Frame> frame;
    // Bytes the read leaves unwritten are then 0 and not remains of the previous frame.
    frame.fill(0);
    // The conversion reads two bytes a pixel and the fast mode rewrites as
    // many: a larger frame does not fit.
    if (2 * n > frame.size()) {
      // The buffer of 16404 bytes holds at most 8202 pixels at two bytes each.
      SX_LOGE("%s...frame of %u pixels exceeds %u bytes", __func__, n, kMx4212Frame);
      return -1;
    }
    ret = zarvo_fp_sensor_read_image(frame.data(), arg);
    if (g_fastMode == 1) {
      // Unpacking has to come first, because it turns the packed groups into the two bytes per
      // pixel that the loop below indexes.
      AppFastModeDataConvent(frame.data());
      App_Zarvo_Base_Process(frame.data());
    }
    for (uint32_t i = 0; i < n; ++i) image[i] = static_cast<uint8_t>((4092 - frame[2 * i + 1]) >> 4);
  } else {
    ret = zarvo_fp_sensor_read_image(image, arg);
  }
  SX_LOGD("%s...finish, ret = %d", "GetFpImageSimple", ret);
  return ret;
}

// Builds the unpacked frame in a work buffer and copies it back at the end, so every early return
// leaves frame as it was.
void AppFastModeDataConvent(uint8_t* frame) {
  if (frame == nullptr || sxSpiObj == nullptr || sxSpiObj->imagebit != ZARVO_IMAGE_BIT_10) return;
  const uint32_t cols = sxSpiObj->raw_cols, rows = sxSpiObj->raw_rows;
  const uint32_t length = static_cast<uint16_t>(2 * cols * rows) & ~1u;
  if (length > kFastModeWork) {
    SX_LOGE("%s...Length = %u exceeds %u", __func__, length, kFastModeWork);
    return;
  }
  // Unpacking directly in frame would destroy input: the first group writes bytes 0 to 7, while
  // the second group's input already starts at byte 6.
  auto* work = static_cast<uint8_t*>(SxAlloc(static_cast<int>(kFastModeWork)));
  if (work == nullptr) {
    SX_LOGE("%s...malloc err", __func__);
    return;
  }
  SX_LOGD("AppFastModeDataConvent***image_w = %d, image_h = %d, Length = %d", static_cast<int>(cols),
          static_cast<int>(rows), static_cast<int>(length));
  // Six bytes carry four 12-bit samples: three low bytes with their low
  // nibbles in b0, b2, b4, and a fourth sample from the three high nibbles.
  for (uint32_t g = 0, in = 0, out = 0; out < length; ++g, in += 6, out += 8) {
    const uint8_t* b = frame + in;
    // The last group can run up to 6 bytes past length. It still ends inside work, because length
    // is at most 51200 and 51200 is a multiple of 8.
    uint8_t* w = work + out;
    // Worked example in hex: the bytes A1 23 B4 56 C7 89 become 01 23, 04 56, 07 89 and 0A BC,
    // that is the samples 123, 456, 789 and ABC.
    w[0] = b[0] & 0x0F;
    w[1] = b[1];
    w[2] = b[2] & 0x0F;
    w[3] = b[3];
    w[4] = b[4] & 0x0F;
    w[5] = b[5];
    w[6] = static_cast<uint8_t>(b[0] >> 4);
    w[7] = static_cast<uint8_t>((b[2] & 0xF0) | (b[4] >> 4));
    if (g == 0) {
      SX_LOGD("\nbuf1[0]:%x  buf1[1]:%x  buf1[2]:%x  buf1[3]:%x  buf1[4]:%x  buf1[5]:%x  ", b[0], b[1], b[2], b[3],
              b[4], b[5]);
      SX_LOGD("\nbuf2[0]:%x  buf2[1]:%x  buf2[2]:%x  buf2[3]:%x  buf2[4]:%x  buf2[5]:%x  buf2[6]:%x  buf2[7]:%x  ",
              w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
    }
  }
  std::memcpy(frame, work, length);
  SX_LOGD("%s...date convent finish!", "AppFastModeDataConvent");
  SxFree(work);
}

// The result -1 has several causes: an MCU that is busy before or after the scan command, a
// missing SPI instance, or a frame too large for the buffer.
int GetFpImage(uint8_t* image, int arg) {
  if (mcu_busy()) {
    SX_LOGI("GetFpImage......mcu is busy now!");
    return -1;
  }
  SX_LOGV("GetFpImage......image scan");
  zarvo_fp_sensor_image_scan();
  int polls = 0;
  while (mcu_busy()) {
    // A sensor that never reports ready must not hold the application.
    if (++polls > kScanPolls) {
      SX_LOGE("GetFpImage......mcu is busy now!");
      return -1;
    }
    // A wait follows each busy answer up to the 2000th; the 2001st gives up without reading.
    zarvo_fp_delay_us(6);
  }
  SX_LOGV("GetFpImage......image read start");
  const int ret = GetFpImageSimple(image, arg);
  SX_LOGD("GetFpImage......image read end");
  return ret;
}

// The MX4212 is asked for its state directly, while the three MCU types need a detection command,
// a wait and then a result. The raw answers are 1 for on and 0 for off, the reverse of the
// returned ZARVO_FINGER_ON and ZARVO_FINGER_OFF.
uint8_t FingerDetect() {
  const uint8_t type = sensor_type();
  if (type == ZARVO_SENSOR_MX4212) {
    // Work state 8 takes precedence: the finger status is not even read then.
    if (zarvo_fp_sensor_get_work_state() == 8) {
      SX_LOGD("Finger detecting : force wake");
      return ZARVO_FINGER_FORCE_WAKE;
    }
    switch (zarvo_fp_sensor_get_finger_status()) {
      case 0:
        SX_LOGD("Finger detecting : Finger off");
        return ZARVO_FINGER_OFF;
      case 1:
        SX_LOGD("Finger detecting : Finger on");
        return ZARVO_FINGER_ON;
      default:
        SX_LOGD("Finger detecting : mcu is busy");
        return ZARVO_FINGER_MCU_BUSY;
    }
  }
  // This 0 equals ZARVO_FINGER_ON, so a caller has to know the sensor type before it trusts the
  // answer.
  if (type != ZARVO_SENSOR_SX4108 && type != ZARVO_SENSOR_SX4116 && type != ZARVO_SENSOR_SX4124) return 0;
  SX_LOGD("Finger detecting :enter");
  zarvo_fp_delay_us(1000);
  if (mcu_busy()) {
    SX_LOGD("Finger detecting : mcu is busy");
    return ZARVO_FINGER_MCU_BUSY;
  }
  zarvo_fp_sensor_start_finger_detect();
  zarvo_fp_delay_us(5000);
  bool ready = false;
  for (int poll = 1; poll <= kDetectPolls && !ready; ++poll) {
    ready = !mcu_busy();
    // No delay follows the last poll. A sensor that stays busy costs 1000 + 5000 + 18 * 1000 =
    // 24000 microseconds of requested delay in all.
    if (!ready && poll < kDetectPolls) zarvo_fp_delay_us(1000);
  }
  if (!ready) {
    SX_LOGD("Finger detecting : mcu is busy");
    return ZARVO_FINGER_MCU_BUSY;
  }
  switch (zarvo_fp_sensor_get_finger_detect_result()) {
    case 1:
      SX_LOGD("Finger detecting : Finger on");
      return ZARVO_FINGER_ON;
    case 0:
      SX_LOGD("Finger detecting : Finger off");
      return ZARVO_FINGER_OFF;
    default:
      SX_LOGD("Finger detecting : mcu is busy");
      return ZARVO_FINGER_MCU_BUSY;
  }
}

uint8_t FactoryFingerDetect() {
  if (zarvo_fp_sensor_without_mcu(sensor_type())) return 0;
  if (mcu_busy()) {
    SX_LOGD("Factory Finger detecting : MCU BUSY");
    return ZARVO_FINGER_MCU_BUSY;
  }
  // The status is read once after a fixed wait, without polling. ZARVO_FINGER_MCU_BUSY can
  // therefore come only from the check before the command.
  zarvo_fp_sensor_factory_finger_detect();
  zarvo_fp_delay_us(5000);
  // After the factory command the status reads 0 for a finger.
  if (zarvo_fp_sensor_get_finger_status() == 0) {
    SX_LOGD("Factory Finger detecting : Finger on");
    return ZARVO_FINGER_ON;
  }
  SX_LOGD("Factory Finger detecting : Finger off");
  return ZARVO_FINGER_OFF;
}

int SetImageBit(uint32_t code) {
  if (mcu_busy()) {
    SX_LOGE("%s...get mcu status Fail!", "SetImageBit");
    return -1;
  }
  switch (code) {
    case ZARVO_IMAGE_BIT_16:
      zarvo_fp_sensor_set_image_bit16();
      break;
    case ZARVO_IMAGE_BIT_8:
      zarvo_fp_sensor_set_image_bit8();
      break;
    case ZARVO_IMAGE_BIT_10:
      // The MX4212 has its own command for 10 bits; the other two depths use the same command for
      // every type.
      if (sensor_type() == ZARVO_SENSOR_MX4212)
        zarvo_fp_sensor_set_image_bit10_mx4212();
      else
        zarvo_fp_sensor_set_image_bit10();
      break;
    default:
      break;
  }
  // GetFpImageSimple and AppFastModeDataConvent choose their path by the stored code, so it has to
  // change together with the sensor's setting. The busy return above leaves both as they were.
  zarvo_set_image_bit(code);
  SX_LOGD("SetImageBit bit = %d, imagebit = %d:\n", static_cast<int>(code), static_cast<int>(code));
  return 0;
}

uint8_t GetImageBit() {
  if (mcu_busy()) return UINT8_MAX;
  // Asks the sensor itself and not the SPI instance, where SetImageBit keeps its copy.
  const uint8_t bit = static_cast<uint8_t>(zarvo_fp_sensor_get_image_bit());
  SX_LOGD("zarvo image bit = %d:\n", bit);
  return bit;
}

uint8_t SetMcuStateCheckMode(uint8_t mode) {
  if (mcu_busy()) {
    SX_LOGE("zarvo set mcu state check mode  failed:\n");
    return UINT8_MAX;
  }
  zarvo_fp_sensor_set_state_check_mode(mode);
  SX_LOGD("zarvo set mcu state check mode  %d:\n", mode);
  return 0;
}

uint8_t GetMcuStateCheckMode() {
  if (mcu_busy()) {
    SX_LOGE("zarvo get mcu state check mode  failed:\n");
    return UINT8_MAX;
  }
  const uint8_t mode = zarvo_fp_sensor_get_state_check_mode();
  SX_LOGD("zarvo get mcu state check mode  = %d:\n", mode);
  return mode;
}

int SetMcuInterrupMode(uint8_t mode) {
  const int ret = zarvo_fp_sensor_set_interrupt_mode(mode);
  // The mode is stored whatever ret says; only the returned value tells whether the command went
  // through.
  zarvo_set_mcu_interrupt_mode(mode);
  SX_LOGD("zarvo SetMcuInterrupMode: %d \n", mode);
  return ret;
}

uint8_t GetMcuInterrupMode() { return zarvo_fp_GetInterruptMode(); }

void Fix_agc_switch(uint8_t enable, uint8_t steps) {
  SX_LOGD("zarvo_4212 Fix_agc_switch ENTER");
  SX_LOGD("zarvo_4212 Fix_agc_switch set enable: %d", enable);
  zarvo_fp_sensor_fix_agc_enable(enable);
  // Switching off needs no gain values, so the factory values are loaded only when enable is set.
  if (enable == 0) return;
  SX_LOGD("zarvo_4212 Fix_agc_switch call zarvo_fp_sensor_fix_mode_set_value");
  // Must run before g_factordValue is read below.
  Set_factord_value();
  const int32_t agc1 = g_factordValue.agc1, dac1 = g_factordValue.dac1, dac2 = g_factordValue.dac2;
  // The steps are taken from local copies, so g_factordValue keeps the factory gains and repeated
  // calls do not add up.
  int32_t agc2 = g_factordValue.agc2, agc3 = g_factordValue.agc3, agc4 = g_factordValue.agc4;
  // Gain steps come off the last stage first; agc1 stays.
  for (uint32_t s = 0; s < steps; ++s) {
    // With agc4 = 2, agc3 = 1, agc2 = 3 and 5 steps, agc4 and agc3 reach 0 and agc2 ends at 1.
    // Once all three are 0, further steps change nothing, so no gain turns negative before the
    // casts below.
    if (agc4 > 0)
      --agc4;
    else if (agc3 > 0)
      --agc3;
    else if (agc2 >= 1)
      --agc2;
  }
  SX_LOGD("zarvo zarvo_fp_sensor_fix_mode_set_value agc1 = %d agc2 = %d agc3 = %d agc4 = %d dac1 = %d dac2 = %d\n",
          agc1, agc2, agc3, agc4, dac1, dac2);
  zarvo_fp_sensor_fix_mode_set_value(static_cast<uint8_t>(agc1), static_cast<uint8_t>(agc2), static_cast<uint8_t>(agc3),
                                     static_cast<uint8_t>(agc4), static_cast<uint16_t>(dac1),
                                     static_cast<uint16_t>(dac2));
  zarvo_fp_sensor_fix_mode_get_value();
}

uint8_t ReadSensorReg(uint8_t reg, uint8_t* value) { return wrap_result(zarvo_fp_sensor_reg_read4(reg, value)); }
uint8_t WriteSensorReg(uint8_t reg, uint8_t value) { return wrap_result(zarvo_fp_sensor_reg_write(reg, value)); }
uint8_t ReadSensorSram(uint16_t address, uint16_t* value) {
  return wrap_result(zarvo_fp_sensor_sram_read(address, value));
}
uint8_t WriteSensorSram(uint16_t address, uint16_t value) {
  return wrap_result(zarvo_fp_sensor_sram_write(address, value));
}
uint8_t SendMcuCommand(uint8_t c0, uint8_t c1) { return wrap_result(zarvo_fp_sensor_mcu_cmd(c0, c1)); }
