// Host device settings: set by the host entry from its flags, or by tests.
#include "trusty/settings.h"
#include "trusty_host/control.h"

namespace {
trusty::ta_settings g_settings = {false, 0};
}

namespace trusty {
const ta_settings& settings() { return g_settings; }
}  // namespace trusty

namespace trusty::host {
void settings_set(const trusty::ta_settings& s) { g_settings = s; }
}  // namespace trusty::host
