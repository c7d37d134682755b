// Pieces the swipe flows share: the readiness check, the cost-time line
// under the flow's name, the duplicate-finger check, frame copies out of the
// saved-frame list and scoped owners of the flows' templates and blocks.
#pragma once
#include <cstdint>

#include "FpSensorLib/config_info.h"
#include "FpSensorLib/swipe_flows.h"
#include "SxAlg.h"

// Bytes of the fixed work images of variants 6 and 7.
inline constexpr uint32_t ZARVO_SWIPE_WORK_IMAGE_BYTES = 25600;

// What a flow checks before it touches a buffer.
enum swipe_needs : uint32_t {
  SWIPE_NEEDS_BUFFERS = 0,     // configuration and image buffers of its size
  SWIPE_NEEDS_SENSOR = 1,  // also the sensor instances and a raw frame that fits the buffers
  SWIPE_NEEDS_WORK_IMAGES = 2  // also cols x rows within the 25600-byte work images
};

// True when the flow may run; otherwise an error record under name. A
// configuration and image buffers built at the configured cols x rows are
// always needed.
bool swipe_flow_ready(const char* name, uint32_t needs);

// Bytes of one image of the configured size (the flows' buffers hold it).
uint32_t swipe_image_bytes();

// The cost-time line "<name>...<step> cost time = %d ms" for a step that
// began at the mark t0 (sx_func_time_mark()); nothing while timing is off.
void swipe_cost_time(const char* name, const char* step, uint64_t t0);

// Verdict of the duplicate-finger check.
enum swipe_dup_verdict {
  SWIPE_DUP_NEW,    // SxVerifyByTemplate found no finger (-1)
  SWIPE_DUP_KNOWN,  // the low 16 bits of its result are 0: an enrolled finger
  SWIPE_DUP_OTHER,  // any other result: goes on as a new finger
};
// Runs SxVerifyByTemplate on tpl with VerifyQuicklyEn and cleared outputs,
// with its cost-time line under name.
swipe_dup_verdict swipe_duplicate_check(const char* name, ST_ZarvoTemplate* tpl);

// Copies saved frame number (cols x rows bytes, at most the frame) into dst.
void swipe_fetch_frame(uint8_t* dst, uint32_t number);

// A template the flow owns until it hands it over; released on every exit.
struct swipe_tpl {
  ST_ZarvoTemplate* tpl = nullptr;
  swipe_tpl() = default;
  swipe_tpl(const swipe_tpl&) = delete;
  swipe_tpl& operator=(const swipe_tpl&) = delete;
  ~swipe_tpl() { SxReleaseZarvoTemplate(tpl); }
  // Releases what it holds and creates a new one; false when that fails.
  bool renew() {
    SxReleaseZarvoTemplate(tpl);
    tpl = SxCreateZarvoTemplate();
    return tpl != nullptr;
  }
  // Makes this template g_lastTemplate (releasing the one held there); the
  // flow no longer owns it.
  void hand_to_last_template();
};

// A block from SxAlloc freed on every exit.
struct swipe_block {
  uint8_t* p = nullptr;
  swipe_block() = default;
  explicit swipe_block(uint32_t bytes) : p(static_cast<uint8_t*>(SxAlloc(static_cast<int>(bytes)))) {}
  swipe_block(const swipe_block&) = delete;
  swipe_block& operator=(const swipe_block&) = delete;
  ~swipe_block() { SxFree(p); }
};

// Puts g_libState back to 0 on every exit of a flow (the flow sets it).
struct swipe_lib_state {
  swipe_lib_state() = default;
  swipe_lib_state(const swipe_lib_state&) = delete;
  swipe_lib_state& operator=(const swipe_lib_state&) = delete;
  ~swipe_lib_state() { g_libState = 0; }
};
