#define LOG_TAG "zarvotech:ta:spi"
#include "yk_ta/solution/zoda/spi.h"

#include <cstring>

#include "trusty/ioctl.h"
#include "trusty/settings.h"
#include "yk_ta/common/config.h"
#include "yk_ta/common/log.h"
#include "yk_ta/solution/zoda/factory.h"
#include "yk_ta/solution/zoda/util.h"

uint32_t g_spi_speed = YK_SPI_DEFAULT_SPEED;

namespace {
yk_spi_transfer_t g_transfer;

// The controller comes from the device's own settings: the client's
// spi_master_index is carried in the configuration but never chooses the bus.
void fill_descriptor(const uint8_t* tx, uint8_t* rx, uint32_t length) {
  g_transfer = {};
  g_transfer.speed_hz = g_spi_speed;
  g_transfer.bits_per_word = 8;
  g_transfer.controller = trusty::settings().spi_controller;
  g_transfer.rx = rx;
  g_transfer.tx = tx;
  g_transfer.len = length;
}

// Raw SPI bytes reach the log only in factory mode, whatever the client set.
// The header names where the bytes sit in the transfer (offset) and how many
// there are: never an address, which would show the heap and stack layout.
void dump(const char* what, uint32_t offset, const uint8_t* bytes, uint32_t length) {
  if (g_config.spi_hexdump_en == 0 ||
      !yk_factory_allows(yk_factory_kind::config_switch, YK_CONFIG_SPI_HEXDUMP_EN_OFFSET)) {
    return;
  }
  YK_LOG_AT(g_log_level, YK_LOG_WARN, "%s(+%u, %d):", what, static_cast<unsigned>(offset), static_cast<int>(length));
  yk_util_hexdump(bytes, static_cast<int>(length));
}

// Scratch that is wiped and freed on every path.
struct bounce_buffer {
  uint8_t* p = nullptr;
  size_t n = 0;
  ~bounce_buffer() {
    if (p != nullptr) {
      std::memset(p, 0, n);
      yk_util_free(p);
    }
  }
};
}  // namespace

int yk_spi_config_speed(uint32_t speed) {
  if (speed - 1u <= YK_SPI_MAX_SPEED - 1u) {
    g_spi_speed = speed;
  } else {
    YK_LOGE("invalid spi speed %d(bps), reset to default 2Mbps.", static_cast<int>(speed));
    g_spi_speed = YK_SPI_FALLBACK_SPEED;
  }
  YK_LOGI("spi max speed: %d bps, spi master index: %d", static_cast<int>(g_spi_speed),
          static_cast<int>(trusty::settings().spi_controller));
  return 0;
}

int yk_spi_init() {
  YK_ENTER();
  int ret = yk_spi_config_speed(g_config.spi_speed);
  YK_LEAVE();
  return ret;
}

int yk_spi_free() {
  YK_ENTER();
  YK_LEAVE();
  return 0;
}

int yk_spi_write_buf(const uint8_t* bytes, uint32_t length) {
  if (bytes == nullptr) {
    YK_LOG_AT(g_log_level, YK_LOG_ERROR, "[%s:%s:%d]", yk_basename(__FILE__), __func__, __LINE__);
    return -1;
  }
  fill_descriptor(bytes, nullptr, length);
  dump("yk_spi_write", 0, bytes, length);
  return trusty::ioctl(trusty::FP_IOCTL_FD, trusty::FP_IOCTL_SPI_TRANSFER, &g_transfer);
}

int yk_spi_write_then_read_buf(const uint8_t* tx, uint32_t tx_length, uint8_t* rx, uint32_t rx_length) {
  if (tx == nullptr || rx == nullptr) {
    YK_LOG_AT(g_log_level, YK_LOG_ERROR, "[%s:%s:%d]", yk_basename(__FILE__), __func__, __LINE__);
    return -1;
  }
  const uint64_t total64 = static_cast<uint64_t>(tx_length) + rx_length;
  if (total64 > UINT32_MAX) {
    YK_LOGE("'%s'.", yk_strerror(YK_ERR_BAD_PARAMS));
    return -1;
  }
  const uint32_t total = static_cast<uint32_t>(total64);
  // The controller clocks total bytes out: tx, then zero filler, so nothing
  // is read beyond the caller's tx buffer. The answer comes into a second
  // buffer of the same length.
  bounce_buffer out, in;
  out.n = in.n = total;
  out.p = static_cast<uint8_t*>(yk_util_malloc(total ? total : 1));
  in.p = static_cast<uint8_t*>(yk_util_malloc(total ? total : 1));
  if (out.p == nullptr || in.p == nullptr) {
    YK_LOGE("failed_no_memory");
    return -1;
  }
  std::memset(out.p, 0, total);
  std::memset(in.p, 0, total);
  if (tx_length != 0) std::memcpy(out.p, tx, tx_length);

  fill_descriptor(out.p, in.p, total);
  dump("yk_spi_write", 0, tx, tx_length);
  int ret = trusty::ioctl(trusty::FP_IOCTL_FD, trusty::FP_IOCTL_SPI_TRANSFER, &g_transfer);
  if (rx_length != 0) std::memcpy(rx, in.p + tx_length, rx_length);
  g_transfer.rx = nullptr;  // the buffers die here
  g_transfer.tx = nullptr;
  dump("yk_spi_read", tx_length, rx, rx_length);
  return ret;
}

const yk_spi_transfer_t& yk_spi_last_transfer() { return g_transfer; }
