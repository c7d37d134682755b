// The sensor MCU's command, register and status frames. Every frame is an
// opcode byte and its complement, multi-byte fields big-endian; writes go
// through the write slot, reads through the transfer slot with one buffer
// as transmit and receive (the answer lands behind the header).
#define SX_LOG_FILE "../src/zarvo_fp_spi"
#include <array>
#include <cstring>

#include "SxImgProc.h"
#include "SxLog.h"
#include "base/codec.h"
#include "zarvo_fp_spi.h"

namespace {

// How the configured sensor type takes MCU commands.
enum class mcu { refused, none, direct, mailbox };

// The group of the configured type, tested in the order: above 11, without
// handshake, direct, mailbox, anything else. A missing instance is refused.
mcu sensor_mcu(uint8_t* type = nullptr) {
  if (sxSpiObj == nullptr) return mcu::refused;
  const uint8_t t = sxSpiObj->icinfo;
  if (type != nullptr) *type = t;
  if (t > ZARVO_SENSOR_MX4156) return mcu::refused;
  if (zarvo_fp_sensor_without_mcu(t)) return mcu::none;
  switch (t) {
    case ZARVO_SENSOR_SX4108:
    case ZARVO_SENSOR_MX4212:
      return mcu::direct;
    case ZARVO_SENSOR_SX4116:
    case ZARVO_SENSOR_SX4124:
      return mcu::mailbox;
    default:
      return mcu::refused;
  }
}

bool is_type(uint8_t want) { return sxSpiObj != nullptr && sxSpiObj->icinfo == want; }

int write_frame(const uint8_t* frame, uint32_t length) {
  return g_spiWriteFunc != nullptr ? g_spiWriteFunc(frame, length) : 0;
}

// Direct command 11 EE c0 c1 and zero padding to length (5 or 6) bytes.
int direct_cmd(uint8_t c0, uint8_t c1, uint32_t length = 5) {
  std::array<uint8_t, 6> f{0x11, 0xEE, c0, c1, 0, 0};
  return write_frame(f.data(), length);
}

// Direct read 10 EF c0 c1 padded to length (5 or 6): answer byte 4, 0
// without a transfer slot; the transfer's result is not examined.
int direct_read(uint8_t c0, uint8_t c1, uint32_t length = 5) {
  std::array<uint8_t, 6> f{0x10, 0xEF, c0, c1, 0, 0};
  if (g_spiReadFunc == nullptr) return 0;
  g_spiReadFunc(f.data(), f.data(), length);
  return f[4];
}

// Mailbox write of the four bytes op ~op c0 c1 into the MCU word 0x85C0.
int mailbox_write(uint8_t op, uint8_t c0, uint8_t c1) {
  const std::array<uint8_t, 10> f{0x05, 0xFA, 0x85, 0xC0, 0x00, 0x04, op, static_cast<uint8_t>(~op), c0, c1};
  return write_frame(f.data(), f.size());
}

int mailbox_trigger() {
  const std::array<uint8_t, 4> f{0x09, 0xF6, 0xA4, 0x01};
  return write_frame(f.data(), f.size());
}

// Mailbox command: the trigger goes out only after a first write of 0.
int mailbox_cmd(uint8_t c0, uint8_t c1) {
  const int r = mailbox_write(0x10, c0, c1);
  return r != 0 ? r : mailbox_trigger();
}

// A command the configured type takes directly or through its mailbox; the
// types without handshake answer none, the refused ones refused.
int mcu_cmd(uint8_t c0, uint8_t c1, uint32_t direct_length, int none, int refused) {
  switch (sensor_mcu()) {
    case mcu::none:
      return none;
    case mcu::direct:
      return direct_cmd(c0, c1, direct_length);
    case mcu::mailbox:
      return mailbox_cmd(c0, c1);
    default:
      return refused;
  }
}

// The status word at address of the mailbox types (04 FB addrH addrL 00 00
// 00 00): answer bytes 6 and 7.
struct status_word {
  bool slot;   // a transfer slot was set
  int result;  // its result
  uint8_t b6, b7;
};

status_word status_read(uint16_t address) {
  std::array<uint8_t, 8> f{0x04, 0xFB, 0, 0, 0, 0, 0, 0};
  yk_put_be16(&f[2], address);
  if (g_spiReadFunc == nullptr) return {false, 0, 0, 0};
  const int r = g_spiReadFunc(f.data(), f.data(), f.size());
  return {true, r, f[6], f[7]};
}

// A status byte whose read is examined: 255 when the transfer fails, 0
// without a slot.
int status_value(uint16_t address, bool high_byte) {
  const status_word w = status_read(address);
  if (!w.slot) return 0;
  if (w.result != 0) return UINT8_MAX;
  return high_byte ? w.b6 : w.b7;
}

// A type-7 command: the write's result, refused for every other type.
int mx4212_cmd(uint8_t c0, uint8_t c1, int refused) {
  return is_type(ZARVO_SENSOR_MX4212) ? direct_cmd(c0, c1) : refused;
}

}  // namespace

// ===================== transport wrappers and generic frames =====================

bool zarvo_fp_sensor_without_mcu(uint8_t type) {
  switch (type) {
    case ZARVO_SENSOR_MX4140:
    case ZARVO_SENSOR_MX42C8H:
    case ZARVO_SENSOR_MX4148:
    case ZARVO_SENSOR_MX4132:
    case ZARVO_SENSOR_MX4164:
    case ZARVO_SENSOR_MX4180:
    case ZARVO_SENSOR_MX4156:
      return true;
    default:
      return false;
  }
}

void zarvo_fp_delay_us(uint32_t microseconds) {
  if (g_delayFunc != nullptr) g_delayFunc(microseconds);
}

int zarvo_fp_spi_write(const uint8_t* buffer, uint32_t length) { return write_frame(buffer, length); }

uint64_t zarvo_fp_get_timestamp() { return g_timestampFunc != nullptr ? g_timestampFunc() : 0; }

int zarvo_fp_sensor_mcu_cmd(uint8_t c0, uint8_t c1) { return mailbox_cmd(c0, c1); }

int zarvo_fp_sensor_reg_write(uint8_t reg, uint8_t value) {
  const std::array<uint8_t, 4> f{0x09, 0xF6, reg, value};
  return write_frame(f.data(), f.size());
}

int zarvo_fp_sensor_reg_read(uint8_t reg, uint8_t* value) {
  std::array<uint8_t, 5> f{0x08, 0xF7, reg, 0, 0};
  if (g_spiReadFunc == nullptr) return -1;
  const int r = g_spiReadFunc(f.data(), f.data(), f.size());
  if (r != 0) return r;
  if (value != nullptr) *value = f[4];
  return 0;
}

int zarvo_fp_sensor_reg_read4(uint8_t reg, uint8_t* value) {
  std::array<uint8_t, 4> f{0x08, 0xF7, reg, 0};
  if (g_spiReadFunc == nullptr) return 0;
  const int r = g_spiReadFunc(f.data(), f.data(), f.size());
  if (r != 0) return r;
  if (value != nullptr) *value = f[3];
  return 0;
}

int zarvo_fp_sensor_sram_write(uint16_t address, uint16_t value) {
  std::array<uint8_t, 8> f{0x05, 0xFA, 0, 0, 0x00, 0x02, 0, 0};
  yk_put_be16(&f[2], address);
  yk_put_be16(&f[6], value);
  return write_frame(f.data(), f.size());
}

int zarvo_fp_sensor_sram_read(uint16_t address, uint16_t* value) {
  std::array<uint8_t, 8> f{0x04, 0xFB, 0, 0, 0x00, 0x02, 0, 0};
  yk_put_be16(&f[2], address);
  if (g_spiReadFunc == nullptr) return 0;
  const int r = g_spiReadFunc(f.data(), f.data(), f.size());
  if (r != 0) return r;
  if (value != nullptr) *value = yk_get_be16(&f[6]);
  return 0;
}

int zarvo_fp_sensor_write_byte70() {
  const uint8_t f = 0x70;
  return write_frame(&f, 1);
}

// ===================== command operations by sensor type =====================

int zarvo_fp_sensor_check_mcu_busy() {
  switch (sensor_mcu()) {
    case mcu::none:
      return 0;
    case mcu::direct:
      return g_deviceStatusFunc != nullptr ? g_deviceStatusFunc() : -1;
    case mcu::mailbox: {
      // Only the ready word decides; the transfer's result is not looked at.
      const status_word w = status_read(0x8510);
      return w.slot && w.b6 == 0xA5 && w.b7 == 0x5A ? 0 : 1;
    }
    default:
      return -1;
  }
}

int zarvo_fp_sensor_image_scan() { return mcu_cmd(0x00, 0x6C, 5, 0, -1); }

int zarvo_fp_sensor_start_finger_detect() {
  uint8_t type = 0;
  if (sensor_mcu(&type) == mcu::none && (type == ZARVO_SENSOR_MX4164 || type == ZARVO_SENSOR_MX4180)) return -1;
  return mcu_cmd(0x1E, 0x01, 6, 0, -1);
}

int zarvo_fp_sensor_get_finger_detect_result() {
  uint8_t type = 0;
  switch (sensor_mcu(&type)) {
    case mcu::none:
      return 0;
    case mcu::direct:
      return type == ZARVO_SENSOR_SX4108 ? direct_read(0x1D, 0x01) : -1;
    case mcu::mailbox: {
      if (mailbox_write(0x11, 0x1D, 0x01) == 0) mailbox_trigger();
      zarvo_fp_delay_us(1000);
      std::array<uint8_t, 7> f{0x04, 0xFB, 0x85, 0xC0, 0x00, 0x00, 0x00};
      // No transfer slot, no answer: reported as a failed read.
      if (g_spiReadFunc == nullptr) return UINT8_MAX;
      if (g_spiReadFunc(f.data(), f.data(), f.size()) != 0) return UINT8_MAX;
      return f[6];
    }
    default:
      return -1;
  }
}

int zarvo_fp_sensor_factory_finger_detect() {
  if (is_type(ZARVO_SENSOR_MX4212)) return -1;
  return mcu_cmd(0x00, 0x6E, 6, 0, -1);
}

int zarvo_fp_sensor_get_finger_status() {
  switch (sensor_mcu()) {
    case mcu::none:
      return 0;
    case mcu::direct:
      return direct_read(0x1D, 0x00, 6);
    case mcu::mailbox: {
      const status_word w = status_read(0x850E);
      return w.slot && w.b7 == 1 ? 0 : 1;
    }
    default:
      return -1;
  }
}

int zarvo_fp_sensor_send_cmd_6b() { return mcu_cmd(0x00, 0x6B, 6, 0, -1); }

uint8_t zarvo_fp_sensor_set_state_check_mode(uint8_t mode) {
  return static_cast<uint8_t>(mcu_cmd(0x1F, mode, 5, 0, UINT8_MAX));
}

uint8_t zarvo_fp_sensor_get_state_check_mode() {
  switch (sensor_mcu()) {
    case mcu::none:
      return 0;
    case mcu::direct:
      return static_cast<uint8_t>(direct_read(0x1F, 0x00));
    case mcu::mailbox:
      return static_cast<uint8_t>(status_value(0x850F, false));
    default:
      return UINT8_MAX;
  }
}

int zarvo_fp_sensor_set_image_bit8() { return mcu_cmd(0x01, 0x01, 5, 0, -1); }

int zarvo_fp_sensor_set_image_bit16() { return mcu_cmd(0x01, 0x00, 5, 0, -1); }

int zarvo_fp_sensor_set_image_bit10() {
  // The MX4140 takes the 16-bit command as its 10-bit one.
  return is_type(ZARVO_SENSOR_MX4140) ? direct_cmd(0x01, 0x00) : -1;
}

int zarvo_fp_sensor_set_image_bit10_mx4212() { return mx4212_cmd(0x01, 0x02, -1); }

int zarvo_fp_sensor_get_image_bit() {
  switch (sensor_mcu()) {
    case mcu::none:
      return 0;
    case mcu::direct:
      return direct_read(0x01, 0x00);
    case mcu::mailbox:
      return status_value(0x8500, false);
    default:
      return -1;
  }
}

int zarvo_fp_sensor_set_interrupt_mode(uint8_t mode) {
  if (is_type(ZARVO_SENSOR_MX4212)) return -1;
  return mcu_cmd(0x40, mode, 5, 0, -1);
}

uint8_t zarvo_fp_GetInterruptMode() {
  uint8_t type = 0;
  switch (sensor_mcu(&type)) {
    case mcu::none:
      return 0;
    case mcu::direct: {
      if (type != ZARVO_SENSOR_SX4108) return UINT8_MAX;
      const int v = direct_read(0x40, 0x00);
      SX_LOGV("zarvo_fp_GetInterruptMode: %d \n", v);
      return static_cast<uint8_t>(v);
    }
    case mcu::mailbox:
      return static_cast<uint8_t>(status_value(0x8520, true));
    default:
      return UINT8_MAX;
  }
}

// ===================== the MX4212 =====================

int zarvo_fp_sensor_get_work_state() { return is_type(ZARVO_SENSOR_MX4212) ? direct_read(0x3D, 0x00, 6) : -1; }

int zarvo_fp_sensor_read_wb_csv_info(uint8_t reg, uint8_t* dst, int length) {
  if (!is_type(ZARVO_SENSOR_MX4212)) return -1;
  if (dst == nullptr || length < 0 || length > INT32_MAX - 4) {
    SX_LOGE("%s...input error, length = %d", __func__, length);
    return -1;
  }
  auto* f = static_cast<uint8_t*>(SxAlloc(length + 4));
  if (f == nullptr) {
    SX_LOGE("%s...malloc err", __func__);
    return -1;
  }
  f[0] = 0x10;
  f[1] = 0xEF;
  f[2] = reg;
  f[3] = 0x00;
  int ret = 0;
  if (g_spiReadFunc == nullptr) {
    SX_LOGV("wb_csv_info read failed!!!");
  } else {
    ret = g_spiReadFunc(f, f, static_cast<uint32_t>(length) + 4);
    if (ret == 0) {
      std::memcpy(dst, f + 4, static_cast<size_t>(length));
      if (length > 0) SX_LOGV("wb_csv_info read value = %d", dst[0]);
      ret = length;
    }
  }
  SxFree(f);
  return ret;
}

int zarvo_fp_sensor_fix_mode_set_value(uint8_t agc1, uint8_t agc2, uint8_t agc3, uint8_t agc4, uint16_t dac1,
                                       uint16_t dac2) {
  if (!is_type(ZARVO_SENSOR_MX4212)) return -1;
  const std::array<uint8_t, 8> values{agc1,
                                      agc2,
                                      agc3,
                                      agc4,
                                      static_cast<uint8_t>(dac1 >> 8),
                                      static_cast<uint8_t>(dac1 & 0xFF),
                                      static_cast<uint8_t>(dac2 >> 8),
                                      static_cast<uint8_t>(dac2 & 0xFF)};
  int ret = 0;
  // Each command goes out whatever the previous one returned.
  for (size_t i = 0; i < values.size(); ++i) ret = direct_cmd(static_cast<uint8_t>(0x03 + i), values[i]);
  SX_LOGV(
      "zarvo tech zarvo_fp_sensor_fix_mode_set_value agc1 = %d agc2 = %d agc3 = %d agc4 = %d dac1h = %d dac1l = "
      "%d,dac2h = %d dac2l = %d\n",
      values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7]);
  return ret;
}

void zarvo_fp_sensor_fix_mode_get_value() {
  if (!is_type(ZARVO_SENSOR_MX4212)) return;
  std::array<int, 8> v{};
  for (size_t i = 0; i < v.size(); ++i) v[i] = direct_read(static_cast<uint8_t>(0x03 + i), 0x00);
  SX_LOGV("zarvo get_Value 0 = %d \n", v[0]);
  SX_LOGV("zarvo get_Value 1 = %d \n", v[1]);
  SX_LOGV("zarvo get_Value 2 = %d \n", v[2]);
  SX_LOGV("zarvo get_Value 3 = %d \n", v[3]);
  SX_LOGV("zarvo get_Value 4H = %d \n", v[4]);
  SX_LOGV("zarvo get_Value 4L = %d \n", v[5]);
  SX_LOGV("zarvo get_Value 5H = %d \n", v[6]);
  SX_LOGV("zarvo get_Value 5L = %d \n", v[7]);
}

int zarvo_fp_sensor_fix_agc_enable(uint8_t enable) { return mx4212_cmd(0x02, enable, -1); }

int zarvo_fp_sensor_send_cmd_1e06() { return mx4212_cmd(0x1E, 0x06, -1); }

int zarvo_fp_sensor_switch_cmd_90(uint8_t flag) { return mx4212_cmd(0x00, flag != 0 ? 0x90 : 0x00, -1); }

int zarvo_fp_sensor_get_FW_Workstate() {
  if (!is_type(ZARVO_SENSOR_MX4212)) return -1;
  const int v = direct_read(0x00, 0x00);
  SX_LOGV("zarvo_4212 zarvo_fp_sensor_get_FW_Workstate:%d\n", v);
  return v;
}

uint8_t zarvo_fp_sensor_get_Block_Num() {
  if (!is_type(ZARVO_SENSOR_MX4212)) return UINT8_MAX;
  const int v = direct_read(0x3F, 0x00);
  SX_LOGV("zarvo_4212 zarvo_fp_sensor_get_Block_Num:%d\n", v);
  return static_cast<uint8_t>(v);
}

uint8_t zarvo_fp_sensor_send_cmd_73() { return static_cast<uint8_t>(mx4212_cmd(0x00, 0x73, UINT8_MAX)); }

uint8_t zarvo_fp_sensor_write_byte70_mx4212() {
  if (!is_type(ZARVO_SENSOR_MX4212)) return UINT8_MAX;
  const std::array<uint8_t, 5> f{0x70, 0, 0, 0, 0};
  return static_cast<uint8_t>(write_frame(f.data(), f.size()));
}

uint8_t zarvo_fp_sensor_Set_Force_Wake_EN(uint8_t enable) {
  if (!is_type(ZARVO_SENSOR_MX4212)) return UINT8_MAX;
  direct_cmd(0x46, enable);
  SX_LOGV("zarvo_4212 zarvo_fp_sensor_Set_Force_Wake_EN Enable:%d\n", enable);
  const int v = direct_read(0x46, 0x00);
  SX_LOGV("zarvo_4212 zarvo_fp_sensor_Set_Force_Wake_EN ret:%d\n", v);
  return static_cast<uint8_t>(v);
}
