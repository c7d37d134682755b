#define LOG_TAG "zarvotech:fw"
#include "chips/mx4132/health.h"

#include <algorithm>

#include "chips/mx4132/afe.h"
#include "chips/mx4132/factory.h"
#include "chips/mx4132/fdt.h"
#include "chips/mx4132/mx4132.h"
#include "yk_ta/common/config.h"
#include "yk_ta/common/log.h"
#include "yk_ta/solution/zoda/util.h"

namespace {

constexpr int ALIVE_ROUNDS = 8;
constexpr int ALIVE_ROUNDS_SHOWN = 6;  // the count the retry record has always shown
constexpr int RECOVERY_ROUNDS = 5;
constexpr uint8_t SETUP_NONE = 0xA0;
constexpr uint8_t MARK_NONE = 0xAA;

// The set-up state as after a reset, so the next mode set-ups write everything.
void forget_setup() {
  REG4132.img_mode_inited = 0;
  REG4132.fdt_mode_inited = 0;
  mx4132_last_dac = MARK_NONE;
  mx4132_last_cal = MARK_NONE;
  mx4132_fdt_param = SETUP_NONE;
}

void rearm_by_direction() { mx4132_fdt_auto_start(REG4132.fdt_direction != 0 ? 1 : 0); }

}  // namespace

int mx4132_FDT_ESD_Manual_Check(int store) {
  const char* fn = __func__;
  const int blocks = mx4132_fdt_block_num();
  uint16_t v[MX4132_FDT_MAX_BLOCKS + 1] = {};
  mx4132_fdt_manual_start();
  mx4132_fdt_read_raw(v);
  uint16_t* ref = FDT4132.fdt_esd_ref;
  int ret = 0;
  if (store == 0) {
    // A working engine always shows noise: an unchanged reading is frozen.
    if (std::equal(v, v + blocks, ref) || v[0] == 0) {
      YK_DLOGI("'%s ESD FAIL RESET CHIP", fn);
      ret = -1;
    }
  }
  YK_DLOGI("'%s last:%3d %3d  %3d  %3d", fn, ref[0], ref[1], ref[2], ref[3]);
  YK_DLOGI("'%s curr:%3d %3d  %3d  %3d", fn, v[0], v[1], v[2], v[3]);
  std::copy(v, v + blocks, ref);
  YK_DLOGI("'%s RETURN:%d", fn, ret);
  return ret;
}

int mx4132_check_alive() {
  if (mx4132_chipid_get() != MX4132_CHIP_ID) return YK_ERR_DEAD_DEVICE;
  int ret = YK_ERR_DEAD_DEVICE;
  if (mx4132_dead_pixel_test(1) == 0) {
    for (int round = 1; round <= ALIVE_ROUNDS; ++round) {
      mx4132_FDT_ESD_Manual_Check(1);
      yk_util_msleep(1);
      if (mx4132_FDT_ESD_Manual_Check(0) == 0) {
        ret = 0;
        break;
      }
      if (round < ALIVE_ROUNDS) {
        YK_DLOGI("mx4132_FDT_ESD_Manual_Check failed,try again(%d/%d).", round, ALIVE_ROUNDS_SHOWN);
      }
    }
  }
  // The test scans left the engine in image or manual mode: touches would go
  // unseen until the next mode change.
  rearm_by_direction();
  return ret;
}

int mx4132_FDT_ESD_Handle() {
  const char* fn = __func__;
  YK_DLOGI("%s ENTER", fn);
  mx4132_int_flag_clear(MX4132_INT_ALL);
  const uint8_t kept = MX4132_INIT_RE_CHECK;
  bool verified = false;
  for (int round = 0; round < RECOVERY_ROUNDS; ++round) {
    MX4132_INIT_RE_CHECK = 1;
    mx4132_config_spi_mode(1);
    forget_setup();
    mx4132_img_mode_init(0);
    mx4132_fdt_mode_init();
    YK_DLOGI("%s loop:%d MX4132_INIT_RE_CHECK  = %d", fn, round, MX4132_INIT_RE_CHECK);
    if (MX4132_INIT_RE_CHECK != 2) {
      YK_DLOGI("%s initial pass", fn);
      verified = true;
      break;
    }
    YK_DLOGE("%s initial fail", fn);
  }
  MX4132_INIT_RE_CHECK = kept;
  mx4132_FDT_ESD_Manual_Check(1);
  mx4132_fdt_auto_start(1);
  int ret = mx4132_FDT_ESD_Manual_Check(0);
  // The compare is a manual scan, which takes the engine out of automatic
  // detection: arm it again so the recovered chip sees the next touch.
  mx4132_fdt_auto_start(1);
  // Detection is armed either way, but a chip whose set-up never read back
  // right is not recovered, however its engine converts.
  if (!verified) ret = -1;
  YK_DLOGI("%s RETURN ret:%d", fn, ret);
  return ret;
}

int mx4132_ESD_Handle() {
  YK_DLOGI("%s ENTER", __func__);
  const int ret = mx4132_FDT_ESD_Handle();
  YK_DLOGI("%s return", __func__);
  return ret;
}
