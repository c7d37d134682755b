// zarvofp-ta with a small core double: the connection callbacks and two
// commands leave traces a test can see over the socket and on the console.
#define LOG_TAG "zarvotech:test"
#include <cstring>

#include "yk_ta/common/log.h"
#include "yk_ta/solution/trustlet_trans.h"
#include "yk_ta/solution/zoda/zarvofp/host/host_entry.h"

namespace {

yk_trustlet_ops_t make_ops() {
  yk_trustlet_ops_t ops{};
  ops.open = [] {
    YK_LOGI("double: opened.");
    return 0;
  };
  ops.close = [] { YK_LOGI("double: closed."); };
  ops.init = [](uint8_t* info) {
    std::memset(info, 0, YK_INIT_INFO_SIZE);
    std::memcpy(info, "double-chip", 11);
    return 0;
  };
  ops.query_device_status = [] {
    YK_LOGW("double: device status asked.");
    return 3;
  };
  return ops;
}

const yk_trustlet_ops_t g_ops = make_ops();

}  // namespace

int main(int argc, char** argv) {
  yk_trustlet_set_ops(&g_ops);
  return zarvofp_host_run(argc, argv);
}
