// The classifiers' field path on the host (field_rig.h).
#include "tools/train/rig/field_rig.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <unistd.h>

#include "FpSensorLib.h"
#include "FpSensorLib/flows.h"
#include "FpSensorLib/lib_state.h"
#include "SxAlg/alg_state.h"
#include "SxAlg/match_internal.h"
#include "SxCore.h"
#include "FpSensorLib/config_info.h"
#include "base/template.h"
#include "sim/fingergen/fingergen.h"
#include "tools/lib/zarvofp_fingerprint.h"
#include "trusty_host/control.h"
#include "yk_ta/common/config.h"
#include "yk_ta/core/trustlet_core.h"
#include "yk_ta/device/device.h"

namespace field_rig {

namespace {

// Drives the real driver and library against a simulated chip on a virtual clock. bring_up() has
// to succeed first: it creates the chip, picks the driver functions of its family and puts
// capture_tap() between library and driver. press() then acquires from the chip and leaves the
// driver's bytes in g_raw. enroll(), identify() and probe_template() queue such images in
// g_replay, so the library's flows run on them without the chip, and match() compares two
// templates directly. Everything rests on process-wide state without locks, so calls must not
// overlap.
std::unique_ptr<chipsim::chip> g_chip;
zarvo_get_image_func_t g_capture = nullptr;
zarvo_finger_status_func_t g_status = nullptr;
// Consumed from the front; while it is empty, captures go to the chip.
std::deque<std::vector<uint8_t>> g_replay;
std::vector<uint8_t> g_raw;
int g_pixels = 0;

// The copy length is fixed, so a replayed image must hold at least g_pixels bytes. Replayed
// captures leave g_raw alone.
int capture_tap(uint8_t* image, int arg) {
  if (!g_replay.empty()) {
    std::memcpy(image, g_replay.front().data(), static_cast<size_t>(g_pixels));
    g_replay.pop_front();
    return 0;
  }
  const int r = g_capture(image, arg);
  // Taken here, before the library gets the image back and can alter it.
  g_raw.assign(image, image + g_pixels);
  return r;
}

int finger_on() { return 1; }

// Widened before multiplying: 3000 ms is 3,000,000,000 ns, too much for a 32-bit int.
void advance_ms(int ms) { trusty::host::clock_advance_ns(static_cast<int64_t>(ms) * 1000000LL); }

// The flag is tested before each 1 ms step, so one already raised costs no virtual time. The test
// after the loop catches a flag raised by the very last step. The flag is not cleared here.
bool wait_flag(uint16_t flag, int limit_ms) {
  for (int i = 0; i < limit_ms && (g_chip->flags() & flag) == 0; ++i) advance_ms(1);
  return (g_chip->flags() & flag) != 0;
}

}  // namespace

int bring_up(const std::string& model, bool allow_untrained) {
  chipsim::chip_profile p;
  // g_chip stays set even when a later step fails, so a second attempt in the same process is
  // refused as well.
  if (g_chip || chipsim::chip_profile_by_name(model, &p) != 0) {
    std::fprintf(stderr, "field_rig: cannot bring up %s\n", model.c_str());
    return -1;
  }
  // The application's log only when asked for (ZARVO_RIG_LOG=1).
  const char* log = std::getenv("ZARVO_RIG_LOG");
  const bool verbose = log != nullptr && std::strcmp(log, "1") == 0;
  trusty::host::console_set_quiet(!verbose);
  trusty::host::clock_use_virtual(true);
  trusty::host::clock_set_ns(1000000000LL);
  g_chip = std::make_unique<chipsim::chip>(p);
  g_chip->attach();
  const std::vector<uint8_t> cfg = zarvofp_default_config();
  yk_config_sync(cfg.data());
  uint8_t dev[YK_DEVICE_INFO_SIZE] = {};
  if (yk_trustlet_probe_device(0, dev) != 0 || yk_trustlet_init_device(dev) != 0) {
    std::fprintf(stderr, "field_rig: %s: probe or device init failed\n", model.c_str());
    return -1;
  }
  uint8_t init[YK_INIT_INFO_SIZE] = {};
  int r = yk_trustlet_init(init);
  // Only zarvo_InitFpAlg is run again, with the checks switched off, and its result replaces r, so
  // the test below judges the retry. Without an image buffer there is no retry.
  if (r != 0 && allow_untrained && g_fp_image_buf != nullptr) {
    std::fprintf(stderr, "field_rig: %s: initialisation gave %d; network checks off\n", model.c_str(), r);
    zarvo_SetNonFingerDetectVer(0);
    zarvo_EnrollNonFingerDetect(0);
    zarvo_IdentifyNonFingerDetect(0);
    r = zarvo_InitFpAlg();
  }
  if (r != 0) {
    std::fprintf(stderr, "field_rig: %s: initialisation failed (%d)\n", model.c_str(), r);
    return -1;
  }
  // The driver's own functions are kept because capture_tap() forwards to the one and
  // clear_replay() reinstates the other.
  switch (p.family) {
    case chipsim::chip_family::mx4132:
      g_capture = mx4132_capture_image;
      g_status = mx4132_query_finger_status_simple;
      break;
    case chipsim::chip_family::sx41xx:
      g_capture = sx41xx_img_data_get_alg;
      g_status = sx41xx_query_finger_status_simple;
      break;
    case chipsim::chip_family::mx4148:
      g_capture = mx4148_get_imagedata;
      g_status = mx4148_query_finger_status_simple;
      break;
  }
  zarvo_SetGetImageFunc(capture_tap);
  if (verbose) zarvo_DebugInfoSwitch(1);
  g_pixels = static_cast<int>(gSensorInfor.width) * static_cast<int>(gSensorInfor.height);
  return 0;
}

chipsim::chip* chip() { return g_chip.get(); }
int pixels() { return g_pixels; }
// Points into the library's buffer rather than to a copy, so callers that keep an image must copy
// it.
const uint8_t* image() { return g_fp_image_buf != nullptr ? g_fp_image_buf->g_fpImageBufAlg : nullptr; }
const std::vector<uint8_t>& raw() { return g_raw; }

int press(const chipsim::touch_request& req, ST_FpSensorImageInfo* info) {
  yk_device_t* dev = g_device;
  dev->config_device_mode(YK_DEVICE_MODE_WAIT_TOUCH);
  if (g_chip->place(req) != 0) return -101;
  // Stays -100 when no touch interrupt comes within 400 virtual milliseconds; *info is then left
  // unwritten.
  int r = -100;
  // Keeps the previous touch's image from passing for this one's when no capture takes place.
  g_raw.clear();
  if (wait_flag(chipsim::INT_FDT_DOWN, 400)) {
    dev->query_event_status();
    *info = ST_FpSensorImageInfo{255, 255, 255, 255};
    r = zarvo_GetImageData(0, info, 0);
    // Outside a flow nobody empties the rescan list the acquisition fills.
    zarvo_DestroyRescanImage();
  }
  // Runs whether or not the acquisition succeeded, so the next press starts from a lifted finger
  // and an idle device.
  dev->config_device_mode(YK_DEVICE_MODE_WAIT_LEAVE);
  g_chip->lift();
  if (wait_flag(chipsim::INT_FDT_UP, 400)) dev->query_event_status();
  dev->config_device_mode(YK_DEVICE_MODE_IDLE);
  advance_ms(50);
  return r;
}

void replay(const std::vector<std::vector<uint8_t>>& images) {
  // Replaces whatever was still queued and copies the images, so the caller's list need not
  // outlive the call.
  g_replay.assign(images.begin(), images.end());
  zarvo_SetFingerStatusFunc(finger_on);
}

// Needed even after the queue has run dry: that alone sends captures back to the chip, but
// finger_on() would go on reporting a finger.
void clear_replay() {
  g_replay.clear();
  zarvo_SetFingerStatusFunc(g_status);
}

int press_nonfinger(const std::string& kind, uint64_t seed, ST_FpSensorImageInfo* info) {
  fingergen::nonfinger nf;
  if (!fingergen::parse_nonfinger(kind, &nf)) return -101;
  // Larger than the fingertip outline, so the object covers the sensor.
  const fingergen::impression s = fingergen::make_nonfinger(nf, seed, 320, 400);
  const char* dir = std::getenv("TMPDIR");
  // Process id and kind in the name keep rigs running side by side off each other's files.
  const std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/zarvofp-rig-" +
                           std::to_string(getpid()) + "-" + kind + ".pgm";
  if (!fingergen::write_pgm(path, s.width, s.height, s.grey)) return -101;
  const int r = press(print(path, seed, 0, 0, 0, 1.0f, chipsim::finger_condition::normal), info);
  // Removed only after press() is done, because the request carries the path and not the pixels.
  std::remove(path.c_str());
  return r;
}

chipsim::touch_request generated(uint64_t seed, float dx, float dy, float angle, float pressure,
                                 chipsim::finger_condition cond) {
  chipsim::touch_request t;
  t.source = chipsim::finger_source_kind::generator;
  t.seed = seed;
  t.dx = dx;
  t.dy = dy;
  t.angle_deg = angle;
  t.pressure = pressure;
  t.condition = cond;
  return t;
}

chipsim::touch_request print(const std::string& path, uint64_t seed, float dx, float dy, float angle, float pressure,
                             chipsim::finger_condition cond) {
  chipsim::touch_request t = generated(seed, dx, dy, angle, pressure, cond);
  t.source = chipsim::finger_source_kind::image_file;
  t.image_path = path;
  return t;
}

}  // namespace field_rig

namespace field_rig {

bool enroll(const std::vector<std::vector<uint8_t>>& touches, std::vector<uint8_t>* tpl) {
  zarvo_DelFinger(0);
  zarvo_ResetTemplateBuff();
  const int samples = static_cast<int>(g_config.enroll_sample_count);
  // Also the sample index given to the library. It advances only on success, so a refused touch's
  // index is used again: if the second of three touches fails, the indexes are 0, 1, 1.
  int enrolled = 0;
  for (const std::vector<uint8_t>& t : touches) {
    if (enrolled >= samples) break;
    replay({t});
    uint8_t out = 0;
    int r = zarvo_Enroll(0, static_cast<uint8_t>(enrolled), &out);
    if (r == FP_RET_MOVE_LITTLE) r = zarvo_ForceEnroll(0, static_cast<uint8_t>(enrolled), &out);
    if (r == FP_RET_OK) ++enrolled;
  }
  clear_replay();
  bool ok = false;
  // One accepted touch is enough to serialise the finger, even below the configured sample count.
  // On failure *tpl keeps its old content.
  if (enrolled > 0) {
    static std::vector<uint8_t> buf(YK_TEMPLATE_PAYLOAD_MAX);
    uint32_t type = 0, len = 0;
    ok = zarvo_SaveAlgTplData(0, &type, &len, buf.data()) == 0;
    if (ok) tpl->assign(buf.begin(), buf.begin() + len);
  }
  zarvo_DelFinger(0);
  return ok;
}

bool load_fingers(const std::vector<const std::vector<uint8_t>*>& tpls) {
  // Every slot is emptied first, so a short list leaves no finger of an earlier one behind. List
  // position equals slot number, which lets callers map a matched slot back to its finger.
  for (int s = 0; s < SX_MAX_FINGERS; ++s) zarvo_DelFinger(static_cast<uint8_t>(s));
  for (size_t s = 0; s < tpls.size(); ++s) {
    if (s >= SX_MAX_FINGERS ||
        zarvo_InitAlgTplData(static_cast<uint16_t>(s), static_cast<uint8_t>(ZARVO_TEMPLATE_TYPE),
                             static_cast<uint32_t>(tpls[s]->size()), tpls[s]->data()) != 0)
      return false;
  }
  return true;
}

int identify(const std::vector<uint8_t>& touch, uint8_t* slot) {
  // Every capture of the flow sees the same image.
  const size_t captures = static_cast<size_t>(std::max<int>(g_zarvoConfigInfo->ImageRescanCnt, 1)) + 1;
  replay(std::vector<std::vector<uint8_t>>(captures, touch));
  uint8_t update = 0;
  const int r = zarvo_Identify(slot, &update);
  clear_replay();
  return r;
}

ST_ZarvoTemplate* probe_template(const std::vector<uint8_t>& touch) {
  replay({touch});
  ST_FpSensorImageInfo info{};
  const int r = zarvo_GetImageData(0, &info, 0);
  zarvo_DestroyRescanImage();
  // Comes before the result check so that a failed acquisition also gives the chip back.
  clear_replay();
  if (r != 0) return nullptr;
  ST_ZarvoTemplate* t = SxCreateZarvoTemplate();
  if (t != nullptr && SxGetTemplate(g_fp_image_buf->g_fpImageBufAlg, t, &info) != 0) {
    SxReleaseZarvoTemplate(t);
    t = nullptr;
  }
  return t;
}

int verify_threshold() { return gVerifyFarLevelTable[gSensorInfor.algVerifyFarLevel]; }

namespace {

// The gate of the matcher's rule stage for a match that scored y without it.
bool rule_stage_gate(int y, const ST_MatchDebugInfo& rec, int qt, int qs) {
  // An overlap below 20 percent passes for types 8 to 11 whatever the qualities, though type 8
  // also needs algoMode 1 or 2. Only types 9 to 11 have the middle band: at overlap 22, qualities
  // 55 and 70 pass, since the lower one reaches 51. At overlap 30 the same pair fails, as both
  // must then reach 61.
  if (gSensorInfor.classifierOn != 1 || y < verify_threshold() || rec.ransacScore > 14) return false;
  const uint16_t type = SxSensorTypeGet();
  const int P = rec.overlapPercent;
  if (type == 8) return (gSensorInfor.algoMode == 1 || gSensorInfor.algoMode == 2) && (P < 20 || (qt >= 61 && qs >= 61));
  if (type >= 9 && type <= 11) return P < 20 || (qt >= 61 && qs >= 61) || (P >= 20 && P <= 25 && std::min(qt, qs) >= 51);
  return false;
}

}  // namespace

match_result match(ST_ZarvoTemplate* sample, ST_ZarvoTemplate* tpl, bool reverse) {
  const uint8_t recall = gSensorInfor.adjustMatchEn == 1 ? gAutoMatchLevelInfor.recallEn : 1;
  // Saved because the match runs under state 2; the caller's state is put back before returning.
  const int32_t state = g_libState;
  g_libState = 2;
  gReverseMatchFlag = reverse ? 1 : 0;
  // The matcher reports through this global, so it is cleared before the match and copied right
  // after it; otherwise values of an earlier match could show up in this record.
  std::memset(&gZarvoMachInfo, 0, sizeof gZarvoMachInfo);
  ST_HMatrix h{};
  match_result m;
  m.score = SxVerifyTwoTemplate(sample, tpl, &h, recall);
  m.rec = gZarvoMachInfo;
  // A flagged match fell to 1 after the recall stage recorded its count.
  m.score_before = m.rec.classifierResult != 0 ? m.rec.recallMatchNum : m.score;
  // Callers swap the two arguments for a reverse match. This undoes the swap, so the enrolled
  // side's quality comes first in both directions.
  const ST_ZarvoTemplate* side = reverse ? sample : tpl;
  const ST_ZarvoTemplate* probe = reverse ? tpl : sample;
  m.reached = rule_stage_gate(m.score_before, m.rec, side->templateQuality, probe->templateQuality);
  gReverseMatchFlag = 0;
  g_libState = state;
  return m;
}

}  // namespace field_rig
