// zarvofp-ta-drivers: the host application with the real device registry and
// chip drivers behind a stand-in core (the library is the scripted double).
// It serves what the end-to-end test and the demo need before the core's
// operations exist:
//   0x1009 probe and 0x100a init: the registry's yk_device_probe / yk_device_init;
//   0x1013 event: the driver's query_event_status; on a touch the driver's
//     capture callback runs as the library would call it, its result and the
//     image's quality, area and condition go into the shared context, and the
//     image is written as "capture-<n>.pgm" into the state directory (the
//     only way a test sees it: images never travel in replies); then the
//     sensor waits for the leave, and after it for the next touch.
// Test-only: never installed, never the shipped core.
#define LOG_TAG "zarvotech:test"
#include <cstdio>
#include <string>
#include <vector>

#include "base/codec.h"
#include "base/util.h"
#include "src/FpSensorLib.h"
#include "tools/lib/image_file.h"
#include "yk_ta/common/log.h"
#include "yk_ta/device/device.h"
#include "yk_ta/solution/trustlet_trans.h"
#include "yk_ta/solution/zoda/zarvofp/host/host_entry.h"

namespace {

constexpr uint16_t kChip4132 = 0x4132;
uint32_t g_captures = 0;

int probe_device(uint8_t flag, uint8_t* out) {
  yk_device_info_t info{};
  const int ret = yk_device_probe(flag, &info);
  if (ret == 0) yk_device_info_encode(&info, out);
  return ret;
}

int init_device(uint8_t* out) {
  yk_device_info_t info{};
  const int ret = yk_device_init(&info, 0);
  if (ret == 0) yk_device_info_encode(&info, out);
  return ret;
}

// The driver's capture, as the library calls it during an enrollment or an
// authentication step.
void capture(uint8_t* ctx) {
  const yk_device_info_t& info = g_device->info;
  if (info.chip_id != kChip4132) {
    YK_LOGW("stand-in core: no capture for chip 0x%04x.", info.chip_id);
    return;
  }
  std::vector<uint8_t> image(static_cast<size_t>(info.columns) * info.rows, 0);
  const int result = mx4132_capture_image(image.data(), 0);
  uint8_t quality = 0, area = 0, cond = 0;
  mx4132_img_send_info_to_alg(&quality, &area, &cond);
  yk_put_le32(ctx + 20, static_cast<uint32_t>(result));
  yk_put_le32(ctx + 24, quality);
  yk_put_le32(ctx + 28, area);
  yk_put_le32(ctx + 32, cond);
  ++g_captures;
  const std::string path =
      zarvofp_host_settings().state_dir + "/capture-" + std::to_string(g_captures) + ".pgm";
  if (zarvofp_write_pgm(path, info.columns, info.rows, image) != 0) {
    YK_LOGE("stand-in core: cannot write %s.", path.c_str());
  }
  YK_LOGI("stand-in core: capture %u gave %d (quality %d, area %d).", g_captures, result, quality, area);
}

int event(uint8_t* ctx) {
  if (g_device == nullptr || g_device->query_event_status == nullptr) {
    YK_LOGE_CODE(YK_ERR_NULL_POINTER);
    return YK_ERR_NULL_POINTER;
  }
  const int e = g_device->query_event_status();
  yk_put_le32(ctx + 0, 0);  // no operation runs
  yk_put_le32(ctx + 4, static_cast<uint32_t>(e));
  switch (e) {
    case YK_EVENT_STAT_FINGER_TOUCH:
      YK_LOGI("got finger touched event.");
      capture(ctx);
      return g_device->config_device_mode(YK_DEVICE_MODE_WAIT_LEAVE);
    case YK_EVENT_STAT_FINGER_LEAVE:
      YK_LOGI("got finger released event.");
      return g_device->config_device_mode(YK_DEVICE_MODE_WAIT_TOUCH);
    case YK_EVENT_STAT_ESD:
      YK_LOGI("got esd event.");
      return YK_ERR_DEAD_DEVICE;
    default:
      return e;
  }
}

yk_trustlet_ops_t make_ops() {
  yk_trustlet_ops_t ops{};
  ops.probe_device = probe_device;
  ops.init_device = init_device;
  ops.event = event;
  return ops;
}

const yk_trustlet_ops_t g_ops = make_ops();

}  // namespace

int main(int argc, char** argv) {
  // The library double's measures need its resources.
  zarvo_SensorResourceCreate();
  yk_trustlet_set_ops(&g_ops);
  return zarvofp_host_run(argc, argv);
}
