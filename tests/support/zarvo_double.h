// A scripted stand-in for the algorithm library's interface (src/FpSensorLib.h)
// for core and driver tests: link the `zarvo_double` target instead of
// zarvo_alg. It records every call with its values, serves programmed
// results, and fails the running test (ADD_FAILURE) when the caller breaks
// the library's lifecycle: a configuration setter, the listing or
// zarvo_InitFpAlg while the resources do not exist (before
// zarvo_SensorResourceCreate or after destroy), or a flow before a successful
// zarvo_InitFpAlg. Callback registration and the log settings are allowed at
// any time, as in the library.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "src/FpSensorLib.h"

namespace zarvo_double {

// One call: the entry's name and its integer and float arguments as the
// library received them (bytes after narrowing, floats exactly); pointer
// arguments are not listed.
struct call {
  std::string name;
  std::vector<double> args;
};

struct identify_outcome {
  int result;
  uint8_t finger_index;
  uint8_t update_flag;
};

struct state {
  // ---- recorded ----
  std::vector<call> calls;  // every interface call, in order
  // The configuration in force: the arguments of the last call of each
  // setter. Create and destroy drop it (the library's defaults come back),
  // except the two log settings, which the library keeps.
  std::map<std::string, std::vector<double>> settings;
  bool created = false;      // resources exist
  bool initialised = false;  // zarvo_InitFpAlg succeeded since the last create
  std::vector<std::string> violations;  // lifecycle breaches (each also failed the test)

  // Callback slots.
  zarvo_spi_write_func_t spi_write = nullptr;
  zarvo_spi_read_func_t spi_read = nullptr;
  zarvo_delay_func_t delay = nullptr;
  zarvo_timestamp_func_t timestamp = nullptr;
  zarvo_device_status_func_t device_status = nullptr;
  zarvo_get_image_func_t get_image = nullptr;
  zarvo_finger_status_func_t finger_status = nullptr;
  zarvo_image_quality_info_func_t image_quality_info = nullptr;
  zarvo_log_func_t log_func = nullptr;

  // ---- programmed ----
  int lib_type = ZARVO_LIB_TYPE;
  // Next results of any int entry, by name ("zarvo_Enroll", "zarvo_InitFpAlg",
  // ...); an empty queue gives 0, except the identify entries (see identify).
  std::map<std::string, std::deque<int>> results;
  // *out of zarvo_Enroll and zarvo_ForceEnroll, one per call (0 when empty).
  std::deque<uint8_t> enroll_tips;
  // zarvo_Identify and zarvo_IdentifyFrrFarByTpl, one per call; when empty
  // {FP_RET_FAIL, 255, 0}. zarvo_Identify_frr_far uses results (default FP_RET_FAIL).
  std::deque<identify_outcome> identify;
  // Written through the pointer of zarvo_UpdateTemplate when set.
  std::optional<uint32_t> update_finger;
  // zarvo_GetLastImageInfo.
  uint8_t last_area = 0, last_quality = 0, last_cond = 0;
  // zarvo_SendImageAndGetQualityArea(Cond).
  uint8_t image_quality = 0, image_area = 0, image_cond = 0;
  // The template store per slot (zarvo_SaveAlgTplData / GetAlgTplData serve
  // it, zarvo_InitAlgTplData fills it, zarvo_DelFinger empties it). An
  // empty slot makes save and get fail with -1.
  std::array<std::vector<uint8_t>, 5> templates;
  // When set, the length save and get report in place of the bytes they copy.
  std::optional<uint32_t> template_length;
  // When set, enrollment builds the slot's template as the library does:
  // each accepted zarvo_Enroll / zarvo_ForceEnroll sample (result 0 or
  // more) adds its bytes to templates[slot] (index 0 starts it afresh), and
  // zarvo_CancelEnroll drops it.
  bool enroll_builds_template = false;
  // The rescan image list, by index (zarvo_GetFpImageNum / GetFpImageBuff).
  std::map<uint8_t, std::vector<uint8_t>> rescan_images;
  // Image of zarvo_GetFpImageByType and zarvo_GetFpImageAndTpl (zero-padded
  // or cut to the configured size) and the template of the latter.
  std::vector<uint8_t> image;
  std::vector<uint8_t> image_template;
  std::string core_version = "double-core-version";
  std::string api_version = "double-api-version";
  std::string diagnosis;
  // When set, zarvo_Enroll, zarvo_Identify and zarvo_GetFpImageByType capture
  // through the registered get-image callback (a negative result becomes the
  // entry's result), as the library does; after each capture the registered
  // image-quality callback, when there is one, gives the last image's
  // quality, area and condition (zarvo_GetLastImageInfo).
  bool capture_in_flows = false;
  std::vector<std::vector<uint8_t>> captured;  // images the capture callback delivered
  // Called after each such capture with the image (columns() x rows()
  // bytes) and the callback's result; null: nothing is called.
  void (*on_capture)(const std::vector<uint8_t>& image, int result) = nullptr;
  std::vector<std::vector<uint8_t>> measured;  // images given to the quality entries and test flows
  std::vector<std::vector<uint8_t>> templates_given;  // templates given to the by-template test flows
};

// The one library state.
state& lib();
// Back to a fresh state (not created, nothing recorded, g_logMode 0, no g_logFunc).
void reset();

// The arguments of the last call of name, or null when there was none.
const std::vector<double>* last_args(const std::string& name);
// The arguments of every call of name, in order.
std::vector<std::vector<double>> args_of(const std::string& name);
size_t call_count(const std::string& name);
// The names of all calls, in order.
std::vector<std::string> call_names();
// The configured image size (80 x 64 until zarvo_SetFpSensorColsRows).
uint32_t columns();
uint32_t rows();

}  // namespace zarvo_double
