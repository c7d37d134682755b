// zarvofp-ta with the real core, the scripted algorithm library and a
// scripted sensor, so templates and identity files go through the real
// operations and the host's secure storage. Enrollment is not in the core
// yet: its command stands in for a finished one (the library holds a
// template for the new finger), which is what a save needs.
#define LOG_TAG "zarvotech:test"
#include <cstring>
#include <vector>

#include "base/hw_auth_token.h"
#include "support/scripted_device.h"
#include "support/zarvo_double.h"
#include "yk_ta/common/log.h"
#include "yk_ta/core/trustlet_core.h"
#include "yk_ta/solution/trustlet_trans.h"
#include "yk_ta/solution/zoda/zarvofp/host/host_entry.h"

namespace {

// The finger every stand-in enrollment produces; its last digit is its slot.
constexpr uint32_t kFid = 4243;
constexpr uint32_t kTemplateBytes = 200;

int finished_enrollment(const uint8_t* token, uint32_t gid) {
  hw_auth_token_t t{};
  hw_auth_token_decode(token, HW_AUTH_TOKEN_SIZE, &t);
  const uint32_t slot = kFid % 10;
  std::vector<uint8_t> tpl(kTemplateBytes);
  for (size_t i = 0; i < tpl.size(); ++i) tpl[i] = static_cast<uint8_t>(i * 3 + 1);
  zarvo_double::lib().templates[slot] = tpl;
  g_context.current_gid = gid;
  g_context.current_slot = slot;
  g_context.enrolling_fid = kFid;
  g_context.secure_user_id = t.user_id;
  YK_LOGI("double: enrolled fid %u at slot %u.", kFid, slot);
  return 0;
}

yk_trustlet_ops_t make_ops() {
  yk_trustlet_ops_t ops = g_trustlet_core_ops;
  ops.enroll = finished_enrollment;
  return ops;
}

const yk_trustlet_ops_t g_ops = make_ops();

}  // namespace

int main(int argc, char** argv) {
  scripted_device_install();
  yk_trustlet_set_ops(&g_ops);
  return zarvofp_host_run(argc, argv);
}
