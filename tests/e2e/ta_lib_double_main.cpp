// zarvofp-ta-lib-double: the shipped application (core, device registry,
// chip drivers, the simulated sensor) with the library's scripted double in
// place of the algorithm library, so a test sees every image the driver
// hands the library (the mx4132 capture tests). End-to-end claims
// are made on the shipped zarvofp-ta.
//
// The double captures through the capture callback the core registered for
// the probed family, as the library does inside enrollment and
// identification, so every image comes from the simulated chip through the
// real driver. Each accepted enrollment sample adds to the slot's template.
// Matching is scripted: ZARVO_TA_SCRIPT may name a script (ta_script.h; no
// event lines, the sensor is real); without one, the first identification
// of an accepted image matches slot 0 and later ones match nothing.
//
// Images never travel in replies (a 64 x 80 image does not fit one), so each
// capture is also written as "capture-<n>.pgm" into the state directory for
// the tests to look at. Test-only: never installed.
#define LOG_TAG "zarvotech:test"
#include <cstdlib>
#include <string>
#include <vector>

#include "support/zarvo_double.h"
#include "ta_script.h"
#include "tools/lib/image_file.h"
#include "yk_ta/common/log.h"
#include "yk_ta/solution/zoda/zarvofp/host/host_entry.h"

namespace {

uint32_t g_captures = 0;

void keep_capture(const std::vector<uint8_t>& image, int result) {
  ++g_captures;
  const std::string path = zarvofp_host_settings().state_dir + "/capture-" + std::to_string(g_captures) + ".pgm";
  const int w = static_cast<int>(zarvo_double::columns()), h = static_cast<int>(zarvo_double::rows());
  if (zarvofp_write_pgm(path, w, h, image) != 0) YK_LOGE("library stand-in: cannot write %s.", path.c_str());
  const zarvo_double::state& lib = zarvo_double::lib();
  YK_LOGI("library stand-in: capture %u gave %d (quality %d, area %d).", g_captures, result, lib.last_quality,
          lib.last_area);
}

}  // namespace

int main(int argc, char** argv) {
  zarvo_double::state& lib = zarvo_double::lib();
  lib.capture_in_flows = true;
  lib.enroll_builds_template = true;
  lib.on_capture = keep_capture;
  lib.core_version = "stand-in library (test double)";
  lib.api_version = "stand-in library (test double)";
  if (const char* script = std::getenv("ZARVO_TA_SCRIPT"); script != nullptr && *script != '\0') {
    if (e2e::load_ta_script(script, false) != 0) return 2;
  } else {
    lib.identify.push_back({0, 0, 0});
  }
  return zarvofp_host_run(argc, argv);
}
