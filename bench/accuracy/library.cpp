/*
 * Drives the fingerprint library without a sensor, feeding it crops from memory. Setup has to
 * succeed first: it configures the library for a chip and then puts a memory copy in place of the
 * capture. Enrollment, identification and probe extraction each publish a crop through one shared
 * pointer, call the library, which fetches the image through the callback, and clear the pointer
 * again. Scoring skips the capture and runs the matcher on the templates held in the library's
 * globals, so these calls must not overlap.
 */
#include "bench/accuracy/library.h"

#include <ctime>
#include <cstring>

#include "FpSensorLib.h"
#include "FpSensorLib/config_info.h"
#include "FpSensorLib/flows.h"
#include "FpSensorLib/lib_state.h"
#include "SxAlg/alg_state.h"
#include "SxAlg/match_internal.h"
#include "tools/lib/zarvofp_fingerprint.h"
#include "trusty_host/control.h"
#include "yk_ta/algorithm/algorithm.h"
#include "yk_ta/common/config.h"
#include "yk_ta/device/device.h"

namespace accuracy {

namespace {

const std::vector<uint8_t>* g_present = nullptr;
yk_device_t g_bench_device{};

int serve_capture(uint8_t* image, int) {
  // The size must match the configured image exactly, which bounds the copy; any other size is
  // reported as no finger.
  const uint32_t n = static_cast<uint32_t>(library_cols() * library_rows());
  if (g_present == nullptr || g_present->size() != n) return FP_RET_NOT_FINGER;
  std::memcpy(image, g_present->data(), n);
  return 0;
}
int finger_on() { return 1; }
int spi_write(const uint8_t*, uint32_t) { return 0; }
int spi_read(const uint8_t*, uint8_t*, uint32_t) { return 0; }
void no_delay(uint32_t) {}

// The identify flow's state word while it verifies its first capture.
constexpr int32_t kIdentifyFirst = 2;

}  // namespace

int setup_library(const chip_config& c) {
  trusty::host::console_set_quiet(true);
  std::vector<uint8_t> block = zarvofp_default_config();
  // Decoding the default block, changing three limits and encoding it again leaves the other
  // settings at their defaults.
  yk_config_t cfg{};
  yk_config_decode(block.data(), &cfg);
  cfg.alg_max_tpl = MAX_SUBTEMPLATES_PER_FINGER;
  cfg.enroll_max_tpl = static_cast<uint32_t>(c.enroll_samples);
  cfg.enroll_sample_count = static_cast<uint32_t>(c.enroll_samples);
  yk_config_encode(&cfg, block.data());
  if (yk_config_sync(block.data()) != 0) return -1;

  g_bench_device = yk_device_t{};
  g_bench_device.info.chip_id = c.chip_id;
  g_bench_device.info.probed_chip_id = c.chip_id;
  g_bench_device.info.columns = static_cast<uint16_t>(c.cols);
  g_bench_device.info.rows = static_cast<uint16_t>(c.rows);
  // Set only for the create and configure calls below, and cleared before their result is checked,
  // so a failure there does not leave it pointing at the bench device.
  g_device = &g_bench_device;

  zarvo_SetSpiWriteFunc(spi_write);
  zarvo_SetSpiReadFunc(spi_read);
  zarvo_SetDelayFunc(no_delay);
  int r = yk_algo_resource_create();
  if (r == 0) r = yk_algo_do_config();
  if (r == 0 && c.far_level >= 0) {
    zarvo_SetAlgFarLevel(static_cast<uint8_t>(c.far_level));
    r = zarvo_InitFpAlg();
  }
  g_device = nullptr;
  // A positive library code becomes -1, so the caller sees only 0 or a negative value.
  if (r != 0) return r < 0 ? r : -1;
  // The chip family's capture and measure callbacks talk to a sensor; the
  // crops take their place.
  zarvo_SetGetImageFunc(serve_capture);
  zarvo_SetFingerStatusFunc(finger_on);
  zarvo_SetImageQualityInfoFunc(nullptr);
  zarvo_DebugInfoSwitch(0);
  zarvo_PrintFuncTime(0);
  return 0;
}

void release_library() {
  yk_algo_resource_destroy();
  g_present = nullptr;
}

int library_cols() { return g_zarvoConfigInfo != nullptr ? static_cast<int>(g_zarvoConfigInfo->cols) : 0; }
int library_rows() { return g_zarvoConfigInfo != nullptr ? static_cast<int>(g_zarvoConfigInfo->rows) : 0; }
int library_far_level() { return SxGetAlgFarLevel(); }
int library_threshold(int far_level) {
  // Out-of-range levels are clamped: -1 reads entry 0, and anything above SX_MAX_FAR_LEVEL reads
  // that entry.
  return gVerifyFarLevelTable[far_level < 0 ? 0 : (far_level > SX_MAX_FAR_LEVEL ? SX_MAX_FAR_LEVEL : far_level)];
}

void present(const std::vector<uint8_t>* image) { g_present = image; }

double cpu_ms() {
  timespec ts{};
  // Counts processor time of the whole process, not time spent waiting; only differences between
  // two calls are used here.
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

int enroll_finger(uint16_t slot, const std::vector<std::vector<uint8_t>>& crops, int samples, enroll_outcome* out) {
  *out = enroll_outcome{};
  for (const std::vector<uint8_t>& crop : crops) {
    if (out->enrolled >= samples) break;
    // Follows accepted samples, not offered ones: with 3 taken, crops go in as index 3 until one
    // is accepted. While it is 0, each attempt starts from a reset template buffer.
    const uint8_t index = static_cast<uint8_t>(out->enrolled);
    if (index == 0) zarvo_ResetTemplateBuff();
    present(&crop);
    uint8_t tips = 0;
    const double t0 = cpu_ms();
    int r = zarvo_Enroll(slot, index, &tips);
    // The forced result replaces the first one, so a refusal is counted under the forced call's
    // code, and the sample's time covers both calls.
    if (r == FP_RET_MOVE_LITTLE) r = zarvo_ForceEnroll(slot, index, &tips);
    out->sample_ms.push_back(cpu_ms() - t0);
    present(nullptr);
    ++out->offered;
    if (r == FP_RET_OK)
      ++out->enrolled;
    else
      ++out->refused[r];
  }
  // No accepted sample is not an error: the result is 0 and the record stays empty.
  if (out->enrolled == 0) return 0;
  std::vector<uint8_t> buf(static_cast<size_t>(SxGetTplDataSize(static_cast<int>(slot))) + 16);
  uint32_t length = 0;
  const int r = zarvo_SaveAlgTplData(slot, &out->type, &length, buf.data());
  if (r != 0) return r;
  buf.resize(length);
  out->record = std::move(buf);
  return 0;
}

int load_finger(uint16_t slot, uint32_t type, const std::vector<uint8_t>& record) {
  return zarvo_InitAlgTplData(slot, static_cast<uint8_t>(type), static_cast<uint32_t>(record.size()), record.data());
}

identify_outcome identify(const std::vector<uint8_t>& crop) {
  identify_outcome o;
  present(&crop);
  // Preset so that a call which writes no slot still reports 255.
  uint8_t finger = 255, update = 0;
  const double t0 = cpu_ms();
  o.result = zarvo_Identify(&finger, &update);
  o.ms = cpu_ms() - t0;
  o.slot = finger;
  present(nullptr);
  return o;
}

int probe_template(const std::vector<uint8_t>& crop, ST_ZarvoTemplate* out) {
  present(&crop);
  ST_FpSensorImageInfo info{};
  int r = zarvo_GetImageData(0, &info, 0);
  // The extraction below reads the library's own image buffer, so the crop can be withdrawn here,
  // before any return.
  present(nullptr);
  if (r < 0) return r;
  r = SxGetTemplate(g_fp_image_buf->g_fpImageBufAlg, out, &info);
  // A positive code is negated, 3 becoming -3, so an extraction failure comes back negative.
  return r == 0 ? 0 : (r < 0 ? r : -r);
}

int finger_score(ST_ZarvoTemplate* probe, uint16_t slot) {
  // An empty or out-of-range slot scores 0, the same as a finger that does not match at all.
  if (slot >= SX_MAX_FINGERS || gEnrolledTemplate[slot] == nullptr) return 0;
  ST_ZarvoEnrollTemplate* finger = gEnrolledTemplate[slot];
  // Saved here and put back before the final return; a return added in between would leave the
  // library in the identify state.
  const int32_t state = g_libState;
  g_libState = kIdentifyFirst;
  // As the verification starts: a fresh diagnosis record and consensus.
  gMaxMatchNum = 0;
  gZarvoMachInfo = ST_MatchDebugInfo{};
  gZarvoMachInfo.fingerId = gZarvoMachInfo.matchIndex = gZarvoMachInfo.updateIndex = 255;
  const uint8_t recall = gSensorInfor.adjustMatchEn == 1 ? gAutoMatchLevelInfor.recallEn : 1;
  int best = 0;
  for (int j = 0; j < finger->currentSubtemplatesNum && j < MAX_SUBTEMPLATES_PER_FINGER; ++j) {
    ST_ZarvoTemplate* sub = &finger->subtemplates[j];
    // Points collected for the previous sub-template must not carry over into this pair.
    if (gMatchPointBuf != nullptr) gMatchPointBuf->curPointNum = 0;
    gReverseMatchFlag = 0;
    ST_HMatrix h{};
    int s = SxVerifyTwoTemplate(probe, sub, &h, recall);
    // A forward score of 0 skips the reverse pass and stays 0; a forward 40 with a reverse 55
    // counts as 55. The flag tells the matcher that the arguments are swapped.
    if (s > 0) {
      gReverseMatchFlag = 1;
      ST_HMatrix hr{};
      const int r = SxVerifyTwoTemplate(sub, probe, &hr, recall);
      if (r > s) s = r;
    }
    if (s > best) best = s;
  }
  gReverseMatchFlag = 0;
  g_libState = state;
  return best;
}

}  // namespace accuracy
