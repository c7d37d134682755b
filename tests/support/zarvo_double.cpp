/*
 * Stands in for the fingerprint algorithm library with an in-memory fake whose state sits in one
 * global object. A library call first records its name and numeric arguments, then, where it
 * depends on the lifecycle, checks that the resources exist or that initialisation succeeded, and
 * then answers from results queued by the test or from a default. Enrolling and identifying need
 * zarvo_SensorResourceCreate and then zarvo_InitFpAlg to have succeeded; a call out of order is
 * noted as a violation and fails the running test. Tests script and inspect the state through
 * lib(), query the record with helpers such as args_of(), and start over with reset().
 */
#include "support/zarvo_double.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

// These two globals mirror the log settings for code that reads them directly:
// zarvo_DebugInfoSwitch sets the mode and zarvo_SetLogFunc the function.
uint8_t g_logMode = 0;
zarvo_log_func_t g_logFunc = nullptr;

namespace zarvo_double {
namespace {
// Nothing clears this between tests by itself; without reset() the calls, scripts and callbacks of
// one test carry over into the next.
state g;

// Settings under these names survive drop_configuration().
constexpr const char* kLogSettings[] = {"zarvo_DebugInfoSwitch", "zarvo_PrintFuncTime"};

// Arguments are kept as double so that one list type holds both integers and scale factors; a
// 32-bit integer fits in a double exactly.
void record(const char* name, std::initializer_list<double> args = {}) { g.calls.push_back({name, args}); }

// ADD_FAILURE does not end the test, so the function that broke the order still runs on and has to
// return its own error.
void violation(const char* name, const char* what) {
  std::string msg = std::string(name) + " called " + what;
  g.violations.push_back(msg);
  ADD_FAILURE() << "zarvo double: " << msg;
}

bool need_created(const char* name) {
  if (g.created) return true;
  violation(name, "while the library resources do not exist");
  return false;
}

// Creation is checked first, so a call made with no resources yields one violation and not two.
bool need_ready(const char* name) {
  if (!need_created(name)) return false;
  if (g.initialised) return true;
  violation(name, "before zarvo_InitFpAlg succeeded");
  return false;
}

// The call is recorded even when the setting is refused, so calls shows what was attempted and
// settings what took effect. A later call replaces the earlier value.
void setter(const char* name, std::initializer_list<double> args) {
  record(name, args);
  if (need_created(name)) g.settings[name] = args;
}

// Results are queued per function name and used up one per call. With {-1, 0} queued for
// zarvo_Enroll, the first call gets -1, the second 0, and the third the fallback. Callers that
// check the lifecycle do so before coming here, so a refused call uses up no result.
int next_result(const char* name, int fallback = 0) {
  auto it = g.results.find(name);
  if (it == g.results.end() || it->second.empty()) return fallback;
  int r = it->second.front();
  it->second.pop_front();
  return r;
}

// The library's configuration comes back to its defaults; the log settings stay.
void drop_configuration() {
  std::erase_if(g.settings, [](const auto& entry) {
    // entry.first is a std::string, so the comparison with the names goes by content and not by
    // pointer.
    return std::find(std::begin(kLogSettings), std::end(kLogSettings), entry.first) == std::end(kLogSettings);
  });
}

// 80 by 64, or 5120 bytes, until a sensor size is set. Widening before the multiplication keeps
// the product in size_t.
size_t image_size() { return static_cast<size_t>(columns()) * rows(); }

// Copies src into dst (n bytes), zero-padding or cutting.
void fill(uint8_t* dst, size_t n, const std::vector<uint8_t>& src) {
  std::memset(dst, 0, n);
  // An empty vector may return a null data(), which memcpy must not be given even for zero bytes;
  // dst is then all zeros.
  if (!src.empty()) std::memcpy(dst, src.data(), std::min(n, src.size()));
}

// A capture through the registered callback, when the test asks for it.
int capture(uint8_t* into = nullptr) {
  // Returning 0 lets the calling flow go on as if a capture had succeeded; into is left untouched.
  if (!g.capture_in_flows || g.get_image == nullptr) return 0;
  std::vector<uint8_t> buf(image_size(), 0);
  int r = g.get_image(buf.data(), 0);
  // The copy is made whatever the callback returned, so into must have room for image_size() bytes
  // even on a failed capture.
  if (into != nullptr) std::memcpy(into, buf.data(), buf.size());
  // The callback gets pointers to the same fields that zarvo_GetLastImageInfo reports, here in the
  // order quality, area, condition.
  if (g.image_quality_info != nullptr) g.image_quality_info(&g.last_quality, &g.last_area, &g.last_cond);
  // on_capture has to run before the move below, which takes the contents out of buf.
  if (g.on_capture != nullptr) g.on_capture(buf, r);
  g.captured.push_back(std::move(buf));
  return r;
}

identify_outcome next_identify() {
  // With nothing scripted the answer is a failed match with finger index 255 and no update flag.
  if (g.identify.empty()) return {FP_RET_FAIL, 255, 0};
  identify_outcome o = g.identify.front();
  g.identify.pop_front();
  return o;
}

// A braced list of double rejects the narrowing conversion from a non-constant integer, hence
// these explicit casts. Arguments of type uint8_t and uint16_t promote to int and so pick the
// int32_t overload.
double d(uint32_t v) { return static_cast<double>(v); }
double d(int32_t v) { return static_cast<double>(v); }
double d(float v) { return static_cast<double>(v); }
}  // namespace

state& lib() { return g; }

void reset() {
  // This also forgets the registered callbacks and the created state, so the code under test has
  // to set the library up again.
  g = state{};
  g_logMode = 0;
  g_logFunc = nullptr;
}

// Returns null if the function was not called. The pointer leads into the record, so read it
// before making further library calls or calling reset().
const std::vector<double>* last_args(const std::string& name) {
  for (auto it = g.calls.rbegin(); it != g.calls.rend(); ++it) {
    if (it->name == name) return &it->args;
  }
  return nullptr;
}

// Returns copies in call order, which stay valid after later calls and after reset().
std::vector<std::vector<double>> args_of(const std::string& name) {
  std::vector<std::vector<double>> out;
  for (const call& c : g.calls) {
    if (c.name == name) out.push_back(c.args);
  }
  return out;
}

// Refused calls count too, since recording comes before the lifecycle checks.
size_t call_count(const std::string& name) {
  return static_cast<size_t>(
      std::count_if(g.calls.begin(), g.calls.end(), [&](const call& c) { return c.name == name; }));
}

std::vector<std::string> call_names() {
  std::vector<std::string> out;
  for (const call& c : g.calls) out.push_back(c.name);
  return out;
}

// Falls back to 80 whenever no size is set, including after a create or destroy has dropped the
// configuration.
uint32_t columns() {
  auto it = g.settings.find("zarvo_SetFpSensorColsRows");
  return it == g.settings.end() ? 80u : static_cast<uint32_t>(it->second[0]);
}

// The second recorded argument is the row count; the fallback is 64.
uint32_t rows() {
  auto it = g.settings.find("zarvo_SetFpSensorColsRows");
  return it == g.settings.end() ? 64u : static_cast<uint32_t>(it->second[1]);
}

}  // namespace zarvo_double

using zarvo_double::d;
using zarvo_double::g;
using zarvo_double::need_created;
using zarvo_double::need_ready;
using zarvo_double::next_result;
using zarvo_double::record;
using zarvo_double::setter;

// ---- lifecycle and versions ----
int zarvo_GetLibType() {
  record(__func__);
  return g.lib_type;
}

int zarvo_SensorResourceCreate() {
  record(__func__);
  int r = next_result(__func__);
  // A scripted failure leaves the library not created, even if an earlier create had succeeded.
  g.created = (r == 0);
  g.initialised = false;
  // Settings made before this call are lost, so configuration has to follow creation;
  // initialisation likewise has to be done again.
  zarvo_double::drop_configuration();
  return r;
}

// Templates and registered callbacks stay in the state; the configuration and the pending rescan
// images go.
void zarvo_SensorResourceDestroy() {
  record(__func__);
  g.created = false;
  g.initialised = false;
  zarvo_double::drop_configuration();
  g.rescan_images.clear();
}

int zarvo_InitFpAlg() {
  record(__func__);
  if (!need_created(__func__)) return -1;
  int r = next_result(__func__);
  // A failed repeat clears the flag as well, so calls that need initialisation are refused until
  // an attempt succeeds.
  g.initialised = (r == 0);
  return r;
}

void zarvo_ShowSensorConfig() {
  record(__func__);
  need_created(__func__);
}

// The caller's buffer must hold 64 bytes: strncpy pads a short text with zeros up to 63, and the
// last byte is set by hand because a longer text would be cut without a terminator.
static void copy_version(char* text, const std::string& v) {
  if (text == nullptr) return;
  std::strncpy(text, v.c_str(), 63);
  text[63] = '\0';
}
void zarvo_GetAlgoCoreVersion(char* text) {
  record(__func__);
  copy_version(text, g.core_version);
}
void zarvo_GetAlgoApiVersion(char* text) {
  record(__func__);
  copy_version(text, g.api_version);
}

// ---- callback registration ----
void zarvo_SetSpiWriteFunc(zarvo_spi_write_func_t fn) { record(__func__); g.spi_write = fn; }
// The registrations make no lifecycle check, so they may come before creation. A later
// registration replaces the earlier one, and null removes it.
void zarvo_SetSpiReadFunc(zarvo_spi_read_func_t fn) { record(__func__); g.spi_read = fn; }
void zarvo_SetDelayFunc(zarvo_delay_func_t fn) { record(__func__); g.delay = fn; }
void zarvo_SetTimestampFunc(zarvo_timestamp_func_t fn) { record(__func__); g.timestamp = fn; }
void zarvo_SetDeviceStatusFunc(zarvo_device_status_func_t fn) { record(__func__); g.device_status = fn; }
void zarvo_SetGetImageFunc(zarvo_get_image_func_t fn) { record(__func__); g.get_image = fn; }
void zarvo_SetFingerStatusFunc(zarvo_finger_status_func_t fn) { record(__func__); g.finger_status = fn; }
void zarvo_SetImageQualityInfoFunc(zarvo_image_quality_info_func_t fn) { record(__func__); g.image_quality_info = fn; }
void zarvo_SetLogFunc(zarvo_log_func_t fn) {
  record(__func__);
  g.log_func = fn;
  g_logFunc = fn;
}

// ---- configuration setters ----
void zarvo_SetFpSensorColsRows(uint32_t c, uint32_t r) { setter(__func__, {d(c), d(r)}); }
// __func__ is the key under which a value is stored, so zarvo_SetModuleType(3) ends up as
// settings["zarvo_SetModuleType"] = {3}.
void zarvo_IcInfoSwitch(uint32_t v) { setter(__func__, {d(v)}); }
void zarvo_SetModuleType(uint32_t v) { setter(__func__, {d(v)}); }
void zarvo_SetImageBit(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetTransferBytesMax(uint32_t v) { setter(__func__, {d(v)}); }
void zarvo_SetMcuStateCheckMode(uint32_t v) { setter(__func__, {d(v)}); }
// The int-returning setters answer 0 even when the setting is refused; the refusal shows only as a
// violation.
int zarvo_SetMcuInterrupMode(uint8_t v) { setter(__func__, {d(v)}); return 0; }
void zarvo_SetEnrollMaxTpl(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetFpAlgMaxTpl(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetAlgoMode(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetAlgFarLevel(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetUpdateTemplateFarLevel(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetImageQualityScore(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetImageVerifyQualityScore(uint8_t v) { setter(__func__, {d(v)}); }
// The float is widened without rounding, so 0.5f compares equal to 0.5, but 0.3f is stored as the
// float's value and differs from the double 0.3.
int zarvo_SetImageValidAreaScale(float v) { setter(__func__, {d(v)}); return 0; }
int zarvo_SetImageVerifyValidAreaScale(float v) { setter(__func__, {d(v)}); return 0; }
int zarvo_SetImageValidCondScale(uint16_t v) { setter(__func__, {d(v)}); return 0; }
int zarvo_SetImageVerifyValidCondScale(uint16_t v) { setter(__func__, {d(v)}); return 0; }
void zarvo_SetImageWetCondThr(uint16_t v) { setter(__func__, {d(v)}); }
void zarvo_SetEnrollmentTipsEn(uint32_t v) { setter(__func__, {d(v)}); }
void zarvo_SetEnrollmentTipsParameter(int32_t a, uint32_t b, uint8_t c, uint8_t e) {
  setter(__func__, {d(a), d(b), d(c), d(e)});
}
void zarvo_EnrollmentDuplicateCheckEn(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_EnrollNonFingerDetect(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_IdentifyNonFingerDetect(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetNonFingerDetectVer(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetTrueFalseFingerDetect(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetNoneFingerLevel(uint32_t a, uint32_t b) { setter(__func__, {d(a), d(b)}); }
void zarvo_VerifyQuicklyEn(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SpaEn(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_FilterEnhanceEn(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetForceIdentifyEnable(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetSmallAreaImageUpdateEn(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetAbnormalImgDetectMode(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetImageNoiseFilter(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetImageSaveEn(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetForeignBodyAttackSwitch(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetMultiAreaMatchEn(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetTemplateBuffEn(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetNegativeTemplateBuffEn(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetMulTemplateCrossCheckEn(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetClassifierOn(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetImageStretchEn(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetBinImageEnhance(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_UpdateTemplateOutsideEn(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetImproveFeatureEn(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetAdjustMatchEn(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetBadPixBitRef(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetValidBitRef(uint32_t v) { setter(__func__, {d(v)}); }
void zarvo_SetImageRescanCnt(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetNormalImageRescanCnt(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetRescanOverlapAreaThreshold(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetSlideEnrollEn(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetSlideEnrollGetImageCnt(uint32_t v) { setter(__func__, {d(v)}); }
void zarvo_SetOneSlideEnrollMaxTpls(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetSlideEnrollArealapThreshold(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetSlideEnrollSpeedThreshold(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_SetSlideVerifySpeedThreshold(uint8_t v) { setter(__func__, {d(v)}); }
void zarvo_InitStandardDeviationThr(uint32_t v) { setter(__func__, {d(v)}); }
void zarvo_SetImageEnhance(uint32_t v) { setter(__func__, {d(v)}); }
void zarvo_SetImageContrastEnhance(uint32_t a, uint32_t b, uint32_t c) { setter(__func__, {d(a), d(b), d(c)}); }
void zarvo_SetDirtyParameter(uint32_t a, uint32_t b, uint32_t c) { setter(__func__, {d(a), d(b), d(c)}); }
void zarvo_SetImprovedLevel(uint32_t v) { setter(__func__, {d(v)}); }
void zarvo_SetImprovedFrrEn(uint32_t v) { setter(__func__, {d(v)}); }
void zarvo_SetUpdateTemplateAreaThreshold(uint32_t v) { setter(__func__, {d(v)}); }
void zarvo_SetUpdateTemplateThreshold(uint32_t v) { setter(__func__, {d(v)}); }
void zarvo_SetOptimizeIdentifyLevel(uint32_t a, uint32_t b, uint32_t c) { setter(__func__, {d(a), d(b), d(c)}); }

// ---- log settings ----
void zarvo_DebugInfoSwitch(uint8_t mode) {
  // This does not go through setter(), because log settings are accepted before the library
  // resources exist.
  record(__func__, {d(mode)});
  g.settings[__func__] = {d(mode)};
  g_logMode = mode;
}
void zarvo_PrintFuncTime(uint32_t on) {
  record(__func__, {d(on)});
  g.settings[__func__] = {d(on)};
}

// ---- enrollment and identification ----
void zarvo_ResetTemplateBuff() {
  record(__func__);
  need_created(__func__);
}

// Enrolls one sub-template: checks, an optional capture, the scripted result, then the tip and the
// stored template. captures is what sets zarvo_Enroll apart from zarvo_ForceEnroll.
static int enroll_like(const char* name, uint16_t slot, uint8_t index, uint8_t* out, bool captures) {
  record(name, {d(slot), d(index)});
  if (!need_ready(name)) return FP_RET_ERROR;
  if (out == nullptr) return FP_RET_ERROR;
  *out = 0;
  if (captures) {
    int c = zarvo_double::capture();
    // Only a negative capture result stops here, with *out still 0 and neither the scripted result
    // nor the tip used up.
    if (c < 0) return c;
  }
  int r = next_result(name);
  // A tip is used up on each call that gets this far, even when the scripted result is a failure.
  if (!g.enroll_tips.empty()) {
    *out = g.enroll_tips.front();
    g.enroll_tips.pop_front();
  }
  // A failed enrollment adds nothing to the template, and a slot beyond the table is ignored
  // without an error.
  if (g.enroll_builds_template && r >= 0 && slot < g.templates.size()) {
    std::vector<uint8_t>& t = g.templates[slot];
    // Index 0 starts the slot's template afresh; later indexes append, so indexes 0, 1 and 2 leave
    // 48 bytes. For slot 2 and index 1 the added bytes begin 33, 40, 47.
    if (index == 0) t.clear();
    // One sub-template: 16 bytes that name slot and index.
    for (uint8_t i = 0; i < 16; ++i) t.push_back(static_cast<uint8_t>(slot * 16 + index + i * 7));
  }
  return r;
}
int zarvo_Enroll(uint16_t slot, uint8_t index, uint8_t* out) { return enroll_like(__func__, slot, index, out, true); }
int zarvo_ForceEnroll(uint16_t slot, uint8_t index, uint8_t* out) {
  return enroll_like(__func__, slot, index, out, false);
}

void zarvo_CancelEnroll(uint16_t slot) {
  record(__func__, {d(slot)});
  need_created(__func__);
  // The slot is emptied only when the double builds templates itself; templates supplied by the
  // test are otherwise kept.
  if (g.enroll_builds_template && slot < g.templates.size()) g.templates[slot].clear();
}

int zarvo_Identify(uint8_t* finger_index, uint8_t* update_flag) {
  record(__func__);
  if (!need_ready(__func__)) return FP_RET_ERROR;
  if (finger_index == nullptr || update_flag == nullptr) return FP_RET_ERROR;
  *finger_index = 255;
  *update_flag = 0;
  int c = zarvo_double::capture();
  // Both outputs already hold the no-finger values here, and the queued outcome stays for the next
  // attempt.
  if (c < 0) return c;
  const zarvo_double::identify_outcome o = zarvo_double::next_identify();
  *finger_index = o.finger_index;
  *update_flag = o.update_flag;
  return o.result;
}

int zarvo_UpdateTemplate(uint8_t update_flag, uint32_t* finger) {
  record(__func__, {d(update_flag)});
  if (!need_ready(__func__)) return FP_RET_ERROR;
  // The finger is written before the scripted result is taken, so it is set even when that result
  // is a failure.
  if (finger != nullptr && g.update_finger) *finger = *g.update_finger;
  return next_result(__func__);
}

int zarvo_SlideEnrollAllImage(uint8_t slot) {
  record(__func__, {d(slot)});
  if (!need_ready(__func__)) return FP_RET_ERROR;
  return next_result(__func__);
}

void zarvo_GetLastImageInfo(uint8_t* area, uint8_t* quality, uint8_t* condition) {
  record(__func__);
  // Each pointer may be null on its own, for a caller that wants only some of the values.
  if (area != nullptr) *area = g.last_area;
  if (quality != nullptr) *quality = g.last_quality;
  if (condition != nullptr) *condition = g.last_cond;
}

void zarvo_ResetLastImageInfo() {
  record(__func__);
  g.last_area = g.last_quality = g.last_cond = 0;
}

uint8_t zarvo_GetFpImageNum(uint8_t* count) {
  record(__func__);
  // 255, not 0, means that no rescan image is waiting.
  const uint8_t n = g.rescan_images.empty() ? 255 : static_cast<uint8_t>(g.rescan_images.size());
  if (count != nullptr) *count = n;
  return n;
}

void zarvo_GetFpImageBuff(uint8_t* dst, uint16_t size, uint8_t index) {
  record(__func__, {d(size), d(index)});
  auto it = g.rescan_images.find(index);
  if (it == g.rescan_images.end() || dst == nullptr) return;
  zarvo_double::fill(dst, size, it->second);
  // Each image is served once, so the number from zarvo_GetFpImageNum falls with every successful
  // read. An unknown index leaves dst unchanged.
  g.rescan_images.erase(it);
}

// ---- templates ----
static int serve_template(const char* name, uint16_t slot, uint32_t* type, uint32_t* length, uint8_t* data) {
  record(name, {d(slot)});
  if (!need_created(name)) return FP_RET_ERROR;
  int r = next_result(name);
  // A scripted failure wins over the stored data and leaves the outputs untouched.
  if (r != 0) return r;
  if (slot >= g.templates.size() || g.templates[slot].empty()) return FP_RET_ERROR;
  if (type == nullptr || length == nullptr || data == nullptr) return FP_RET_ERROR;
  const std::vector<uint8_t>& t = g.templates[slot];
  *type = ZARVO_TEMPLATE_TYPE;
  *length = g.template_length.value_or(static_cast<uint32_t>(t.size()));
  // The whole stored template is copied regardless of the reported length, so data must have room
  // for all of it.
  std::memcpy(data, t.data(), t.size());
  return 0;
}
int zarvo_SaveAlgTplData(uint16_t slot, uint32_t* type, uint32_t* length, uint8_t* data) {
  return serve_template(__func__, slot, type, length, data);
}
// Serves the same bytes as zarvo_SaveAlgTplData but draws on its own queue of results, so a test
// can fail one and not the other.
int zarvo_GetAlgTplData(uint16_t slot, uint32_t* type, uint32_t* length, uint8_t* data) {
  return serve_template(__func__, slot, type, length, data);
}

int zarvo_InitAlgTplData(uint16_t slot, uint8_t type, uint32_t length, const uint8_t* data) {
  record(__func__, {d(slot), d(type), d(length)});
  if (!need_created(__func__)) return FP_RET_ERROR;
  int r = next_result(__func__);
  if (r != 0) return r;
  if (slot >= g.templates.size() || data == nullptr) return FP_RET_ERROR;
  // Replaces the slot's contents; type is only recorded. A length of 0 leaves the slot empty, and
  // reading it back then gives FP_RET_ERROR.
  g.templates[slot].assign(data, data + length);
  return 0;
}

int zarvo_DelFinger(uint8_t slot) {
  record(__func__, {d(slot)});
  if (!need_created(__func__)) return FP_RET_ERROR;
  int r = next_result(__func__);
  if (r != 0) return r;
  if (slot >= g.templates.size()) return FP_RET_ERROR;
  // Deleting a slot that is already empty succeeds as well.
  g.templates[slot].clear();
  return 0;
}

// ---- images, quality and test flows ----
int zarvo_FingerDetect() {
  record(__func__);
  if (!need_created(__func__)) return FP_RET_ERROR;
  return next_result(__func__);
}

uint8_t zarvo_GetFpImageByType(uint8_t kind, uint8_t* data) {
  record(__func__, {d(kind)});
  if (!need_ready(__func__)) return 255;
  if (data == nullptr) return 255;
  // Repeats the test made inside capture(), because without a capture the scripted image has to be
  // supplied instead.
  if (g.capture_in_flows && g.get_image != nullptr) {
    int c = zarvo_double::capture(data);
    // Any nonzero result stops here, unlike in enrollment. The cast wraps negatives, so -1 comes
    // back as 255, the same value as for a refused call.
    if (c != 0) return static_cast<uint8_t>(c);
  } else {
    zarvo_double::fill(data, zarvo_double::image_size(), g.image);
  }
  return static_cast<uint8_t>(next_result(__func__));
}

static int measure(const char* name, const uint8_t* image, uint8_t* quality, uint8_t* area, uint8_t* cond) {
  record(name);
  if (!need_created(name)) return FP_RET_ERROR;
  if (image == nullptr || quality == nullptr || area == nullptr) return FP_RET_ERROR;
  // Keeps a copy of what was measured for the test to inspect; image must hold image_size() bytes
  // at the current sensor size.
  g.measured.emplace_back(image, image + zarvo_double::image_size());
  *quality = g.image_quality;
  *area = g.image_area;
  if (cond != nullptr) *cond = g.image_cond;
  // The outputs are already written at this point, so a scripted failure still delivers the
  // numbers.
  return next_result(name);
}
int zarvo_SendImageAndGetQualityArea(const uint8_t* image, uint8_t* quality, uint8_t* area) {
  return measure(__func__, image, quality, area, nullptr);
}
int zarvo_SendImageAndGetQualityAreaCond(const uint8_t* image, uint8_t* quality, uint8_t* area, uint8_t* cond) {
  return measure(__func__, image, quality, area, cond);
}

// Shared by the two image-based test calls: it keeps a copy of the image and returns a scripted
// result. The fallback differs, as enrolling succeeds by default while identifying reports no
// match.
static int test_flow(const char* name, const uint8_t* image, std::initializer_list<double> args, int fallback) {
  g.calls.push_back({name, args});
  if (!need_ready(name)) return FP_RET_ERROR;
  if (image == nullptr) return FP_RET_ERROR;
  g.measured.emplace_back(image, image + zarvo_double::image_size());
  return next_result(name, fallback);
}
int zarvo_Enroll_frr_far(const uint8_t* image) { return test_flow(__func__, image, {}, 0); }
int zarvo_Identify_frr_far(const uint8_t* image, int flag) {
  return test_flow(__func__, image, {static_cast<double>(flag)}, FP_RET_FAIL);
}

int zarvo_GetFpImageAndTpl(uint8_t kind, uint8_t* image, uint32_t* tpl_size, uint8_t* tpl) {
  record(__func__, {d(kind)});
  if (!need_ready(__func__)) return FP_RET_ERROR;
  if (image == nullptr || tpl_size == nullptr || tpl == nullptr) return FP_RET_ERROR;
  int r = next_result(__func__);
  if (r != 0) return r;
  zarvo_double::fill(image, zarvo_double::image_size(), g.image);
  // The entire scripted template is copied, so the caller's tpl buffer must be large enough; the
  // guard avoids a memcpy from a null pointer.
  if (!g.image_template.empty()) std::memcpy(tpl, g.image_template.data(), g.image_template.size());
  *tpl_size = static_cast<uint32_t>(g.image_template.size());
  return 0;
}

int zarvo_EnrollFrrFarByTpl(uint8_t slot, uint8_t index, const uint8_t* data, uint32_t length) {
  record(__func__, {d(slot), d(index), d(length)});
  if (!need_ready(__func__)) return FP_RET_ERROR;
  if (data == nullptr) return FP_RET_ERROR;
  // The data is kept for inspection only and does not enter g.templates, so slot and index show up
  // just in the record.
  g.templates_given.emplace_back(data, data + length);
  return next_result(__func__);
}

int zarvo_IdentifyFrrFarByTpl(uint8_t* finger_index, uint8_t* update_flag, uint32_t length, const uint8_t* data) {
  record(__func__, {d(length)});
  if (!need_ready(__func__)) return FP_RET_ERROR;
  if (finger_index == nullptr || update_flag == nullptr || data == nullptr) return FP_RET_ERROR;
  g.templates_given.emplace_back(data, data + length);
  // Draws on the same queue as zarvo_Identify, so outcomes are used in the order of calls across
  // both functions. No capture takes place.
  const zarvo_double::identify_outcome o = zarvo_double::next_identify();
  *finger_index = o.finger_index;
  *update_flag = o.update_flag;
  return o.result;
}

int zarvo_SetTplValid(uint16_t slot) {
  record(__func__, {d(slot)});
  if (!need_created(__func__)) return FP_RET_ERROR;
  return next_result(__func__);
}

int zarvo_ResetFrrFarEnroll() {
  record(__func__);
  if (!need_created(__func__)) return FP_RET_ERROR;
  int r = next_result(__func__);
  // Only slot 0 is cleared, and only on success.
  if (r == 0) g.templates[0].clear();
  return r;
}

// ---- diagnosis ----
const char* zarvo_GetAlgDiagnosisData(uint32_t* length) {
  record(__func__);
  if (length != nullptr) *length = static_cast<uint32_t>(g.diagnosis.size());
  // The pointer leads into the stored string, so it must not be used after
  // zarvo_ResetAlgDiagnosisData or reset(). The reported length leaves out the terminating zero.
  return g.diagnosis.c_str();
}

void zarvo_ResetAlgDiagnosisData() {
  record(__func__);
  g.diagnosis.clear();
}
