// zarvofp-ta with the real core, the scripted algorithm library and a
// scripted sensor, so enrollment, authentication, templates and identity
// files go through the real operations, the host's secure storage and the
// keymaster key file.
//
// The environment variable ZARVO_TA_SCRIPT may name a script that says what
// the sensor and the library answer (ta_script.h).
// The library builds each slot's template from the accepted samples, as the
// real one does, so a finished enrollment can be saved.
#include <cstdlib>

#include "support/scripted_device.h"
#include "support/zarvo_double.h"
#include "ta_script.h"
#include "yk_ta/solution/zoda/zarvofp/host/host_entry.h"

int main(int argc, char** argv) {
  scripted_device_install();
  zarvo_double::lib().enroll_builds_template = true;
  if (const char* script = std::getenv("ZARVO_TA_SCRIPT"); script != nullptr && *script != '\0') {
    if (e2e::load_ta_script(script, true) != 0) return 2;
  }
  return zarvofp_host_run(argc, argv);
}
