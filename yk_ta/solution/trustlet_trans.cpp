// Serves the commands a client places in a message buffer: a header of command, data length and
// result, followed by the data that request and reply share. zarvofp_dispatch_non_secure publishes
// the buffer in g_builtin and hands it to yk_trustlet_message_cb, which validates the header,
// finds the kCommands entry, applies the factory gate and runs the handler. A handler passes the
// request to an operation of the g_ops table and records result and reply length in a
// command_call, from which the reply header is written. yk_trustlet_run_command runs the same
// table on an area its caller supplies, swapping g_builtin for the duration. g_builtin, g_ops and
// g_transfer are plain globals without a lock, so dispatches must not overlap.
#define LOG_TAG "zarvotech:ta:trans"
#include "yk_ta/solution/trustlet_trans.h"

#include <algorithm>
#include <cstring>

#include "base/codec.h"
#include "base/util.h"
#include "yk_ta/common/config.h"
#include "yk_ta/common/log.h"
#include "yk_ta/common/statistics.h"
#include "yk_ta/solution/trustlet_transfer.h"
#include "yk_ta/solution/zoda/factory.h"
#include "yk_ta/solution/zoda/zarvofp/trustlet_entry.h"

namespace {

// Describes the area of the command now running. The pointers are null until the first dispatch,
// and yk_trustlet_message_cb accepts a message only at the address recorded here.
yk_builtin_buffer_t g_builtin = {nullptr, nullptr, static_cast<uint32_t>(YK_REQUEST_AREA_SIZE)};
// Never null, because yk_trustlet_set_ops replaces null with the core table. Single slots may be
// null, so a handler tests its slot before the call.
const yk_trustlet_ops_t* g_ops = &g_trustlet_core_ops;
// The transfer of the connection being dispatched; null outside a dispatch.
yk_transfer_t** g_transfer = nullptr;

// Held in 64 bits so that comparisons with the computed sizes are made without narrowing them.
constexpr uint64_t kMaxData = YK_MAX_DATA_LEN;
// Differs from reply(0): that writes a length of 0 into the reply header, while this value makes
// yk_trustlet_message_cb leave the header's length untouched.
constexpr uint64_t kNoReply = ~0ull;  // dlen stays as the request had it

// One dispatch: the command data, the bytes that arrived, and what the
// command answers.
struct command_call {
  uint8_t* data;
  uint32_t cmd;
  uint32_t arrived;  // the request's dlen, at most the data area
  uint64_t room = kMaxData;  // the data area: 976, or a transfer's staging buffer
  // Set to false by a handler without an operation to call. yk_trustlet_message_cb turns that into
  // YK_ERR_BAD_PROTOCOL, and yk_trustlet_run_command returns false.
  bool served = true;
  int result = 0;
  uint64_t dlen = kNoReply;
  // Only records the length. The comparison with room is made later, in reply_length, so a handler
  // may pass a value it has not checked.
  void reply(uint64_t n) { dlen = n; }
};

// The function name is fixed text because the checks are made in several helpers. The condition
// text is what tells them apart in the log, since __LINE__ here is this helper's own line.
void assertion_failed(const char* text) {
  YK_LOG_AT(g_log_level, YK_LOG_ERROR, "error at %s[%s:%d]: assertion '%s' failed.", "yk_trustlet_message_cb",
            yk_basename(__FILE__), __LINE__, text);
}

// A size check of the table. need is computed in 64 bits by the caller, so
// lengths from the request can never wrap around.
bool fits(command_call& c, uint64_t need, const char* text) {
  // The limit is the data area of a message, whatever room the call has. On failure no reply
  // length is set, so dlen stays kNoReply and the message keeps the length it came with.
  if (need <= kMaxData) return true;
  assertion_failed(text);
  c.result = YK_ERR_INTERNAL;
  return false;
}

void not_served(command_call& c) { c.served = false; }

void reply_too_long(uint32_t cmd, uint64_t dlen, uint64_t room) {
  YK_LOG_AT(g_log_level, YK_LOG_ERROR, "error at %s[%s:%d]: reply of 0x%x (%llu bytes) does not fit in %llu bytes.",
            "yk_trustlet_message_cb", yk_basename(__FILE__), __LINE__, cmd, static_cast<unsigned long long>(dlen),
            static_cast<unsigned long long>(room));
}

// Refusals of a command whose request or reply cannot stay inside the data
// area: -202, no reply data, and the operation does not run.
bool request_holds(command_call& c, uint64_t need) {
  // Measures against the bytes that arrived, not against the size of the area, so stale bytes
  // behind a short request are not taken for its data. A need equal to arrived passes.
  if (need <= c.arrived) return true;
  YK_LOG_AT(g_log_level, YK_LOG_ERROR, "error at %s[%s:%d]: request of 0x%x needs %llu bytes, %u arrived.",
            "yk_trustlet_message_cb", yk_basename(__FILE__), __LINE__, c.cmd, static_cast<unsigned long long>(need),
            c.arrived);
  c.result = YK_ERR_OVERFLOW;
  c.reply(0);
  return false;
}
// Meant to be called before the operation, when the reply size is known in advance. It uses room,
// so a reply above 976 bytes can pass when the command runs on a larger staging buffer.
bool reply_fits(command_call& c, uint64_t dlen) {
  if (dlen <= c.room) return true;
  reply_too_long(c.cmd, dlen, c.room);
  c.result = YK_ERR_OVERFLOW;
  c.reply(0);
  return false;
}

// Returns the largest 64-bit value when the product overflows, so that a later comparison with the
// room fails. A wrapped product could come out small and pass.
uint64_t sat_mul(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? ~0ull : r;
}

// Returns 0 when the size cannot be had. Callers then work with an empty image: a plain image
// reply has 0 bytes, and a raw-data reply has (0 + 1) * 2 = 2. The cast comes before the
// multiplication so that the product is formed in 64 bits.
uint64_t device_pixels(const yk_trustlet_ops_t& o) {
  uint32_t columns = 0, rows = 0;
  if (o.device_size == nullptr || o.device_size(&columns, &rows) != 0) return 0;
  return static_cast<uint64_t>(columns) * rows;
}

// Dump records behind the shared context, from the core's own account of
// the last event (never from the block the client sent).
uint64_t event_dump_bytes(const yk_trustlet_ops_t& o) {
  yk_trustlet_dump_t d = {0, 0, 0};
  if (o.event_dump == nullptr || o.event_dump(&d) != 0 || d.records == 0) return 0;
  YK_LOGV("ctx->dump: %u image(s) of %ux%u behind the context.", d.records, d.width, d.height);
  const uint64_t pixels = static_cast<uint64_t>(d.width) * d.height;
  // For 2 records of 80x64 there are 5120 pixels each: format 8 gives 2 * 5128 = 10256 bytes,
  // format 16 counts two images per record and gives 4 * 5154 = 20616. With another format value
  // nothing is counted behind the context.
  if (g_config.dump_format == 8) return sat_mul(d.records, pixels + 8);
  if (g_config.dump_format == 16) return sat_mul(2 * static_cast<uint64_t>(d.records), pixels + 34);
  return 0;
}

// The commands without request data or size check: no argument, a u32 or
// a byte at data offset 0; no reply data.
template <int (*yk_trustlet_ops_t::*op)()>
void plain(const yk_trustlet_ops_t& o, command_call& c) {
  // The slot is a template argument, so each instance is a function of its own with the run_fn
  // signature and can stand in the table directly. The null test must come before the call through
  // the slot.
  if (!(o.*op)) return not_served(c);
  c.result = (o.*op)();
  c.reply(0);
}
template <int (*yk_trustlet_ops_t::*op)(uint32_t)>
void word_arg(const yk_trustlet_ops_t& o, command_call& c) {
  if (!(o.*op)) return not_served(c);
  c.result = (o.*op)(yk_get_le32(c.data));
  c.reply(0);
}
template <int (*yk_trustlet_ops_t::*op)(uint8_t)>
void byte_arg(const yk_trustlet_ops_t& o, command_call& c) {
  if (!(o.*op)) return not_served(c);
  c.result = (o.*op)(c.data[0]);
  c.reply(0);
}

using run_fn = void (*)(const yk_trustlet_ops_t& o, command_call& c);
// run is a bare function pointer, so handlers must be lambdas without captures or template
// instances. What they need arrives through o and c, and the table can stay constexpr.
struct yk_command_t {
  uint32_t cmd;
  run_fn run;
};

// The command table: each entry checks its request, calls its operation and
// sets the reply length. An operation the core does not serve yet is
// answered like an unknown code.
constexpr yk_command_t kCommands[] = {
    {YK_CMD_TA_INIT, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.init) return not_served(c);
       if (!fits(c, YK_INIT_INFO_SIZE, "sizeof(yk_trustlet_init_info_t) <= max_data_len")) return;
       // The operation works on the request bytes in place, and the same block goes back as the
       // reply, also when the result is an error.
       c.result = o.init(c.data);
       c.reply(YK_INIT_INFO_SIZE);
     }},
    {YK_CMD_TA_INIT_SPI, plain<&yk_trustlet_ops_t::init_spi>},
    {YK_CMD_TA_FREE_SPI, plain<&yk_trustlet_ops_t::free_spi>},
    {YK_CMD_TA_SET_SPI_SPEED, word_arg<&yk_trustlet_ops_t::set_spi_speed>},
    {YK_CMD_TA_XFER_SPI_DATA, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.xfer_spi_data) return not_served(c);
       const uint32_t tx = yk_get_le32(c.data), rx = yk_get_le32(c.data + 4);
       // Layout: two length words, tx bytes, then space for rx bytes. With tx = 3 and rx = 5 the
       // sent bytes start at 8, the received ones at 11, and need is 16. The cast matters: tx =
       // 0xffffffff and rx = 1 give 4294967304 and are refused, where a 32-bit sum would wrap to
       // 8.
       const uint64_t need = 8 + static_cast<uint64_t>(tx) + rx;
       if (!fits(c, need, "sizeof(int) * 2 <= max_data_len - tx_len - rx_len")) return;
       c.result = o.xfer_spi_data(c.data + 8, tx, c.data + 8 + tx, rx);
       c.reply(need);
     }},
    {YK_CMD_TA_PROBE_DEVICE, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.probe_device) return not_served(c);
       // The first data byte is passed by value before the operation starts, so the information
       // block written over the same bytes cannot change it.
       c.result = o.probe_device(c.data[0], c.data);
       c.reply(YK_DEVICE_INFO_BLOCK_SIZE);
     }},
    {YK_CMD_TA_INIT_DEVICE, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.init_device) return not_served(c);
       if (!fits(c, YK_DEVICE_INFO_BLOCK_SIZE, "sizeof(yk_device_info_t) <= max_data_len")) return;
       c.result = o.init_device(c.data);
       c.reply(YK_DEVICE_INFO_BLOCK_SIZE);
     }},
    {YK_CMD_TA_SYNC_CONFIG, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.sync_config) return not_served(c);
       if (!fits(c, YK_CONFIG_SIZE, "sizeof(yk_config_t) <= max_data_len")) return;
       c.result = o.sync_config(c.data);
       c.reply(0);
     }},
    {YK_CMD_TA_SYNC_STATISTICS, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.sync_statistics) return not_served(c);
       if (!fits(c, YK_STATISTICS_SIZE, "sizeof(yk_statistics_t) <= max_data_len")) return;
       c.result = o.sync_statistics(c.data);
       c.reply(0);
     }},
    {YK_CMD_TA_LOAD_TEMPLATE, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.load_template) return not_served(c);
       // The body length comes from the template's own head. It is widened before the addition, so
       // a length near 0xffffffff fails the check instead of wrapping to a small total.
       const uint64_t need = YK_TEMPLATE_HEAD_SIZE + static_cast<uint64_t>(yk_get_le32(c.data + YK_TEMPLATE_LEN_OFFSET));
       if (!fits(c, need, "YK_SIZEOF_TEMPLATE(tpl) <= max_data_len")) return;
       c.result = o.load_template(c.data);
       c.reply(0);
     }},
    {YK_CMD_TA_SAVE_TEMPLATE, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.save_template) return not_served(c);
       // Clears the client's length word before the operation runs, so a length read afterwards
       // does not come from the request.
       yk_put_le32(c.data + YK_TEMPLATE_LEN_OFFSET, 0);
       if (!fits(c, YK_TEMPLATE_HEAD_SIZE, "YK_SIZEOF_TEMPLATE(tpl) <= max_data_len")) return;
       c.result = o.save_template(c.data);
       uint64_t n = 0;
       // Template bytes are counted only for YK_ERR_TEMPLATE_IN_REE, which here accompanies data
       // rather than an empty reply. With any other result, 0 included, the template stays out of
       // the reply.
       if (c.result == YK_ERR_TEMPLATE_IN_REE) {
         n = YK_TEMPLATE_HEAD_SIZE + static_cast<uint64_t>(yk_get_le32(c.data + YK_TEMPLATE_LEN_OFFSET));
       }
       // Added independently of the template, so with statistics on and no template to return the
       // reply length is the trailer size alone.
       if (g_config.statistics_en != 0) n += YK_STATISTICS_TRAILER_SIZE;
       c.reply(n);
     }},
    {YK_CMD_TA_UPDATE_TEMPLATE, plain<&yk_trustlet_ops_t::update_template>},
    {YK_CMD_TA_ENROLL_ALL_TEMPLATE, plain<&yk_trustlet_ops_t::enroll_all_template>},
    {YK_CMD_TA_CHECK_HEALTH, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.check_health) return not_served(c);
       if (!fits(c, 4, "sizeof(yk_esd_check_type_t) <= max_data_len")) return;
       c.result = o.check_health(yk_get_le32(c.data));
       c.reply(0);
     }},
    {YK_CMD_TA_EVENT, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.event) return not_served(c);
       if (!fits(c, YK_SHARED_CONTEXT_SIZE, "sizeof(yk_trustlet_shared_context_t) <= max_data_len")) return;
       // The dump words belong to the application: whatever the client put
       // there is cleared, and no address of ours ever goes back.
       uint8_t* dump = c.data + YK_SHARED_DUMP_OFFSET;
       std::memset(dump, 0, YK_SHARED_DUMP_SIZE);
       c.result = o.event(c.data);
       // Must follow the event call, because the account describes the last event and would
       // otherwise belong to the one before.
       uint64_t extra = event_dump_bytes(o);
       // Written as a subtraction from room because extra may be the saturated maximum. Adding the
       // context size to that would wrap to a small number and pass.
       if (extra > c.room - YK_SHARED_CONTEXT_SIZE) {
         // The images cannot travel: the block goes back without them.
         reply_too_long(YK_CMD_TA_EVENT, YK_SHARED_CONTEXT_SIZE + extra, c.room);
         // The event has already run at this point. Its own result is replaced, but the context
         // block is still returned so the client sees the event's outcome.
         c.result = YK_ERR_OVERFLOW;
         extra = 0;
       }
       // fingerprint_image: the offset of the first record when a dump follows.
       yk_put_le32(dump + 8, extra != 0 ? static_cast<uint32_t>(YK_SHARED_CONTEXT_SIZE) : 0);
       // Cleared again because the operation had the whole block in its hands after the first
       // clearing.
       yk_put_le32(dump + 12, 0);
       c.reply(YK_SHARED_CONTEXT_SIZE + extra);
     }},
    {YK_CMD_TA_QUERY_FINGER_STATUS, plain<&yk_trustlet_ops_t::query_finger_status>},
    {YK_CMD_TA_QUERY_FINGER_STATUS_SIMPLE, plain<&yk_trustlet_ops_t::query_finger_status_simple>},
    {YK_CMD_TA_QUERY_DEVICE_STATUS, plain<&yk_trustlet_ops_t::query_device_status>},
    {YK_CMD_TA_CONFIG_POWER_MODE, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.config_power_mode) return not_served(c);
       if (!fits(c, 4, "sizeof(yk_power_mode_t) <= max_data_len")) return;
       c.result = o.config_power_mode(yk_get_le32(c.data));
       c.reply(0);
     }},
    {YK_CMD_TA_CONFIG_DEVICE_MODE, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.config_device_mode) return not_served(c);
       if (!fits(c, 4, "sizeof(yk_device_mode_t) <= max_data_len")) return;
       c.result = o.config_device_mode(yk_get_le32(c.data));
       c.reply(0);
     }},
    {YK_CMD_TA_ESD_HANDLE, plain<&yk_trustlet_ops_t::esd_handle>},
    {YK_CMD_TA_SYNC_DIAGNOSIS_CONFIG, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.sync_diagnosis_config) return not_served(c);
       if (!fits(c, YK_CONFIG_DIAGNOSIS_SIZE, "sizeof(yk_config_diagnosis_t) <= max_data_len")) return;
       c.result = o.sync_diagnosis_config(c.data);
       c.reply(0);
     }},
    {YK_CMD_TA_SOFT_RESET_CHIP, plain<&yk_trustlet_ops_t::soft_reset_chip>},
    {YK_CMD_TA_SET_AUTOTEST_MODE, byte_arg<&yk_trustlet_ops_t::set_autotest_mode>},
    {YK_CMD_TA_PRE_ENROLL, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.pre_enroll) return not_served(c);
       // This operation returns a value instead of a status. Zero stands for failure and is
       // translated to YK_ERR_UNTRUSTED, and the 8 bytes are sent in both cases.
       const uint64_t v = o.pre_enroll();
       if (!fits(c, 8, "sizeof(uint64_t) <= max_data_len")) return;
       yk_put_le64(c.data, v);
       c.result = v == 0 ? YK_ERR_UNTRUSTED : 0;
       c.reply(8);
     }},
    {YK_CMD_TA_ENROLL, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.enroll) return not_served(c);
       if (!fits(c, YK_AUTH_TOKEN_SIZE + 4, "sizeof(uint32_t) <= max_data_len - sizeof(hw_auth_token_t)")) return;
       // The token comes first in the data and the 32-bit argument directly behind it, which is
       // why the size check adds 4.
       c.result = o.enroll(c.data, yk_get_le32(c.data + YK_AUTH_TOKEN_SIZE));
       c.reply(0);
     }},
    {YK_CMD_TA_POST_ENROLL, plain<&yk_trustlet_ops_t::post_enroll>},
    {YK_CMD_TA_GET_AUTHENTICATOR_ID, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.get_authenticator_id) return not_served(c);
       const uint64_t v = o.get_authenticator_id();
       if (!fits(c, 8, "sizeof(uint64_t) <= max_data_len")) return;
       yk_put_le64(c.data, v);
       c.result = v == 0 ? YK_ERR_UNTRUSTED : 0;
       c.reply(8);
     }},
    {YK_CMD_TA_CANCEL, plain<&yk_trustlet_ops_t::cancel>},
    {YK_CMD_TA_ENUMERATE, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.enumerate) return not_served(c);
       // Goes in as the client's capacity and comes back as the number the operation reports. The
       // size check uses the capacity, the reply length the reported number: a request for 5
       // answered with 2 returns the count word and two ids.
       uint32_t count = yk_get_le32(c.data);
       const uint64_t need = 4 + static_cast<uint64_t>(YK_FINGER_ID_SIZE) * count;
       if (!fits(c, need, "sizeof(uint32_t) <= max_data_len - sizeof(fingerprint_finger_id_t) * (*max_size)")) return;
       c.result = o.enumerate(c.data + 4, &count);
       yk_put_le32(c.data, count);
       c.reply(static_cast<uint64_t>(YK_FINGER_ID_SIZE) * count + 4);
     }},
    {YK_CMD_TA_REMOVE, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.remove) return not_served(c);
       if (!fits(c, 8, "sizeof(uint32_t) + sizeof(uint32_t) <= max_data_len")) return;
       // A local copy, so the operation gets no pointer into the request. The reply consists of
       // the two request words.
       const uint32_t fid = yk_get_le32(c.data + 4);
       c.result = o.remove(yk_get_le32(c.data), &fid);
       c.reply(8);
     }},
    {YK_CMD_TA_SET_ACTIVE_GROUP, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.set_active_group) return not_served(c);
       if (!fits(c, 4, "sizeof(uint32_t) <= max_data_len")) return;
       c.result = o.set_active_group(yk_get_le32(c.data), c.data + 4);
       c.reply(0);
     }},
    {YK_CMD_TA_AUTHENTICATE, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.authenticate) return not_served(c);
       if (!fits(c, 12, "sizeof(uint64_t) + sizeof(uint32_t) <= max_data_len")) return;
       c.result = o.authenticate(yk_get_le64(c.data), yk_get_le32(c.data + 8));
       c.reply(0);
     }},
    {YK_CMD_TA_APK_TEST, plain<&yk_trustlet_ops_t::apk_test>},
    {YK_CMD_TA_SPI_TEST, plain<&yk_trustlet_ops_t::spi_test>},
    {YK_CMD_TA_ENTER_LOW_POWER_MODE, plain<&yk_trustlet_ops_t::enter_low_power_mode>},
    {YK_CMD_TA_APK_GET_IMAGE, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.get_image_buffer) return not_served(c);
       const uint64_t pixels = device_pixels(o);
       if (!reply_fits(c, pixels)) return;
       c.result = o.get_image_buffer(c.data, yk_get_le32(c.data + 1));
       c.reply(pixels);
     }},
    {YK_CMD_TA_APK_GET_IMAGE_QUALITY_AREA, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.get_image_quality_area) return not_served(c);
       if (!request_holds(c, device_pixels(o))) return;  // the whole image
       // Input and output share the area: the two result bytes land on the first two pixels. The
       // operation must be finished with those pixels before it writes, and the image is no longer
       // intact afterwards.
       c.result = o.get_image_quality_area(c.data, c.data, c.data + 1);
       c.reply(2);
     }},
    {YK_CMD_TA_APK_SET_INIT, plain<&yk_trustlet_ops_t::set_apk_init>},
    {YK_CMD_TA_APK_SET_PARA, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.set_apk_para) return not_served(c);
       const uint32_t len = yk_get_le32(c.data);
       // The 4 covers the length word itself: len = 10 needs 14 arrived bytes.
       if (!request_holds(c, 4 + static_cast<uint64_t>(len))) return;
       c.result = o.set_apk_para(c.data + 4, len);
       c.reply(1);
     }},
    {YK_CMD_TA_APK_ENROLL_BY_IMAGE, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.enroll_by_image) return not_served(c);
       const uint32_t len = yk_get_le32(c.data);
       // The larger count decides, so a len below the sensor's image size still requires a whole
       // image. With len = 100 and 5120 pixels, 5124 bytes must have arrived, more than a
       // message's 976.
       if (!request_holds(c, 4 + std::max<uint64_t>(len, device_pixels(o)))) return;
       c.result = o.enroll_by_image(c.data + 4, len);
       c.reply(0);
     }},
    {YK_CMD_TA_APK_IDENTIFY_BY_IMAGE, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.identify_by_image) return not_served(c);
       const uint32_t len = yk_get_le32(c.data);
       if (!request_holds(c, 4 + std::max<uint64_t>(len, device_pixels(o)))) return;
       c.result = o.identify_by_image(c.data + 4, len);
       c.reply(0);
     }},
    {YK_CMD_TA_APK_GET_IMAGE_AND_TPL, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.get_image_buffer_and_tpl) return not_served(c);
       const uint32_t len = yk_get_le32(c.data);
       YK_LOGI("YK_CMD_TA_APK_GET_IMAGE_AND_TPL......len = 0x%x", len);
       if (!reply_fits(c, 4 + device_pixels(o))) return;  // the template's size is known only afterwards
       c.result = o.get_image_buffer_and_tpl(c.data, len);
       // The length in front of this reply is read as big-endian, unlike the request's len: bytes
       // 00 00 01 00 mean 256 and give a reply of 260. It is used only after success, and a total
       // beyond the room is caught by reply_length.
       c.reply(c.result == 0 ? static_cast<uint64_t>(yk_get_be32(c.data)) + 4 : 0);
     }},
    {YK_CMD_TA_APK_ENROLL_FINGER_BY_TPL, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.enroll_by_tpl) return not_served(c);
       const uint32_t len = yk_get_le32(c.data);
       YK_LOGI("YK_CMD_TA_APK_ENROLL_FINGER_BY_TPL......len = 0x%x", len);
       if (!request_holds(c, 4 + static_cast<uint64_t>(len))) return;
       c.result = o.enroll_by_tpl(c.data + 4, len);
       c.reply(0);
     }},
    {YK_CMD_TA_APK_IDENTIFY_FINGER_BY_TPL, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.identify_by_tpl) return not_served(c);
       const uint32_t len = yk_get_le32(c.data);
       YK_LOGI("YK_CMD_TA_APK_IDENTIFY_FINGER_BY_TPL......len = 0x%x", len);
       if (!request_holds(c, 4 + static_cast<uint64_t>(len))) return;
       // The two output bytes overwrite the length word, which has already been copied to len. The
       // template starts at offset 4 and is not touched by them.
       c.result = o.identify_by_tpl(c.data, c.data + 1, len, c.data + 4);
       c.reply(2);
     }},
    {YK_CMD_TA_APK_SAVE_TEMPLATE_TEST, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.apk_save_template_test) return not_served(c);
       c.result = o.apk_save_template_test(yk_get_le16(c.data), 0, 0, 0);
       c.reply(0);
     }},
    {YK_CMD_TA_APK_UPDATE_TEMPLATE_TEST, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.apk_update_template_test) return not_served(c);
       c.result = o.apk_update_template_test(c.data);
       c.reply(1);
     }},
    {YK_CMD_TA_APK_DEL_TEMPLATE_TEST, byte_arg<&yk_trustlet_ops_t::apk_del_template_test>},
    {YK_CMD_TA_APK_GET_RAWDATA, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.get_rawdata) return not_served(c);
       const uint64_t pixels = device_pixels(o);
       // Two leading bytes, then two bytes per pixel: 5120 pixels make 10242 bytes. Once this
       // check has passed, the pixel count also fits the 32-bit argument below.
       if (!reply_fits(c, (pixels + 1) * 2)) return;
       c.result = o.get_rawdata(c.data[0], c.data + 2, static_cast<uint32_t>(pixels));
       c.reply((pixels + 1) * 2);
     }},
    {YK_CMD_TA_DEAD_PIXEL, plain<&yk_trustlet_ops_t::dead_pixel>},
    {YK_CMD_TA_CHECKER_BOARD, plain<&yk_trustlet_ops_t::checker_board>},
    {YK_CMD_TA_SCENE, plain<&yk_trustlet_ops_t::scene>},
    {YK_CMD_TA_GET_IMAGE_QUALITY, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.get_image_quality) return not_served(c);
       c.result = o.get_image_quality(c.data);
       c.reply(1);
     }},
    {YK_CMD_TA_REGISTER_TEST, byte_arg<&yk_trustlet_ops_t::register_test>},
    {YK_CMD_TA_CONFIG_SPI_MODE, word_arg<&yk_trustlet_ops_t::config_spi_mode>},
    {YK_CMD_TA_CHIP_CONTROL, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.chip_control) return not_served(c);
       c.result = o.chip_control(c.data[0], c.data[1]);
       c.reply(0);
     }},
    {YK_CMD_TA_GET_ALG_DIAGNOSIS_DATA, [](const yk_trustlet_ops_t& o, command_call& c) {
       if (!o.get_alg_diagnosis_data) return not_served(c);
       c.result = o.get_alg_diagnosis_data(c.data);
       // Little-endian here, in contrast to the image-and-template reply. After a failure the
       // length word is not consulted and the reply is empty.
       c.reply(c.result == 0 ? static_cast<uint64_t>(yk_get_le32(c.data)) + 4 : 0);
     }},
    // The dispatcher's own: factory transfers on the connection's staging buffer.
    {YK_CMD_TA_APK_TRANSFER, [](const yk_trustlet_ops_t&, command_call& c) {
       // Set only while zarvofp_dispatch_non_secure has a message in progress. Without a
       // connection there is no staging buffer to work on, so the command counts as not served.
       if (g_transfer == nullptr) return not_served(c);
       uint32_t n = 0;
       c.result = yk_transfer_serve(g_transfer, c.data, c.arrived, &n);
       c.reply(n);
     }},
};

// Linear search in table order. If a code were listed twice, the first entry would win. The result
// points into the static table and stays valid.
const yk_command_t* find_command(uint32_t cmd) {
  for (const yk_command_t& e : kCommands) {
    if (e.cmd == cmd) return &e;
  }
  return nullptr;
}

// The reply length of a command that ran: what it set, or 0 with -202 when
// that passes its data area.
uint32_t reply_length(command_call& c) {
  // Callers must sort out kNoReply first: as the largest 64-bit value it would be taken here for a
  // reply that is too long. The narrowing is harmless because room comes from 32-bit sizes.
  if (c.dlen <= c.room) return static_cast<uint32_t>(c.dlen);
  reply_too_long(c.cmd, c.dlen, c.room);
  c.result = YK_ERR_OVERFLOW;
  return 0;
}

}  // namespace

// The pointer is fixed, but the contents change with each dispatch, so pointers read through it
// must not be kept beyond the command.
yk_builtin_buffer_t* const g_builtin_buffer = &g_builtin;

// Three 32-bit little-endian words at offsets 0, 4 and 8, the last one signed. The dispatcher also
// patches these words by offset, so a change of layout has to reach those writes as well.
void yk_transfer_header_decode(const uint8_t* p, yk_transfer_header_t* header) {
  yk_reader r(p, YK_TRANSFER_HEADER_SIZE);
  header->cmd = r.le32();
  header->dlen = r.le32();
  header->result = r.les32();
}

void yk_transfer_header_encode(const yk_transfer_header_t* header, uint8_t* p) {
  yk_writer w(p, YK_TRANSFER_HEADER_SIZE);
  w.le32(header->cmd);
  w.le32(header->dlen);
  w.les32(header->result);
}

// Runs the one command in the published area and returns its code. Of the reply header it writes
// only the length; the caller fills in the result and the flagged command.
int yk_trustlet_message_cb(uint8_t* message, uint32_t length) {
  // The null test is needed in its own right: before the first dispatch the recorded pointer is
  // null too, and the comparison alone would accept a null message.
  if (message == nullptr || message != g_builtin_buffer->ptr) {
    assertion_failed("msgbuf == g_builtin_buffer->ptr");
    return YK_ERR_INTERNAL;
  }
  yk_transfer_header_t header;
  yk_transfer_header_decode(message, &header);
  // The first condition keeps the unsigned subtraction from wrapping for a message shorter than
  // the header. Such a message falls through to the check below.
  if (length >= YK_TRANSFER_HEADER_SIZE &&
      (header.dlen > length - YK_TRANSFER_HEADER_SIZE || header.dlen > YK_MAX_DATA_LEN)) {
    assertion_failed("trans->request.dlen <= len - sizeof(yk_transfer_header_t)");
    return YK_ERR_INTERNAL;
  }
  if (length < YK_TRANSFER_HEADER_SIZE) {
    assertion_failed("sizeof(yk_transfer_header_t) <= len");
    return YK_ERR_INTERNAL;
  }

  // An unknown code, a command closed outside factory mode and an empty slot all give
  // YK_ERR_BAD_PROTOCOL, and the request's length stays in the header.
  const yk_command_t* entry = find_command(header.cmd);
  if (entry == nullptr) return YK_ERR_BAD_PROTOCOL;
  if (!yk_factory_allows(yk_factory_kind::command, header.cmd)) {
    // Raw images, SPI traffic, templates and matcher internals stay in the
    // device outside factory mode: answered like a code that is not served.
    YK_LOGW("'%s' (0x%x) is served in factory mode only.", yk_factory_find(yk_factory_kind::command, header.cmd)->name,
            header.cmd);
    return YK_ERR_BAD_PROTOCOL;
  }
  // room keeps its default, the data area of a message. dlen was checked above, so it can serve as
  // the count of arrived bytes.
  command_call call{message + YK_TRANSFER_HEADER_SIZE, header.cmd, header.dlen};
  entry->run(*g_ops, call);
  if (!call.served) return YK_ERR_BAD_PROTOCOL;
  if (call.dlen == kNoReply) return call.result;  // a failed size check

  // Reply data live in the data area only: behind it the log stream follows
  // and would overwrite them.
  yk_put_le32(message + 4, reply_length(call));
  // Must be read after reply_length, which replaces the result when the reply does not fit.
  return call.result;
}

// Runs one command on an area laid out like a message. The caller provides the header's size plus
// room bytes, with the request data already behind the header. False means that nothing was
// served, and both outputs are then 0.
bool yk_trustlet_run_command(uint32_t cmd, uint8_t* area, uint32_t arrived, uint32_t room, int* result,
                             uint32_t* dlen) {
  *result = 0;
  *dlen = 0;
  const yk_command_t* entry = find_command(cmd);
  // Has to precede the header write below, which already stores into area.
  if (entry == nullptr || area == nullptr || arrived > room) return false;
  uint8_t* data = area + YK_TRANSFER_HEADER_SIZE;
  const yk_transfer_header_t header = {cmd, arrived, 0};
  yk_transfer_header_encode(&header, area);
  // A copy of the whole descriptor, since this may run in the middle of another message. It is put
  // back before the served test, so both exits leave the outer message's area in place.
  const yk_builtin_buffer_t message = g_builtin;
  g_builtin = {area, data, static_cast<uint32_t>(YK_TRANSFER_HEADER_SIZE + room)};
  command_call call{data, cmd, arrived};
  // Lets reply_fits and reply_length measure against this area instead of the default 976 bytes.
  call.room = room;
  entry->run(*g_ops, call);
  g_builtin = message;
  if (!call.served) return false;
  *result = call.result;
  *dlen = call.dlen == kNoReply ? 0 : reply_length(call);
  return true;
}

// The data size of the area now published: during yk_trustlet_run_command that is its room,
// otherwise the message's. The comparison avoids an unsigned wrap if the length does not exceed
// the header.
uint32_t yk_trustlet_data_room() {
  return g_builtin.len > YK_TRANSFER_HEADER_SIZE ? g_builtin.len - static_cast<uint32_t>(YK_TRANSFER_HEADER_SIZE) : 0;
}

// Returns 0 once a message has been processed, even if the command was refused. The command's own
// code travels in the reply header, so callers must not take the return value for it.
int zarvofp_dispatch_non_secure(zarvofp_ctx_t* ctx, uint32_t* reply_len) {
  if (ctx == nullptr || ctx->msg_buf == nullptr || reply_len == nullptr) return YK_ERR_NULL_POINTER;
  uint8_t* buf = ctx->msg_buf;
  uint8_t* header = buf + YK_REQUEST_AREA_OFFSET;
  const uint32_t cmd = yk_get_le32(header);
  // Set anew for each message because the buffer belongs to the connection, and
  // yk_trustlet_message_cb refuses a message at any other address.
  g_builtin = {header, header + YK_TRANSFER_HEADER_SIZE, static_cast<uint32_t>(YK_REQUEST_AREA_SIZE)};

  // Valid only around the callback. It is cleared right after, so no pointer to a connection's
  // transfer outlives the dispatch.
  g_transfer = &ctx->transfer;
  const int result = yk_trustlet_message_cb(header, static_cast<uint32_t>(YK_REQUEST_AREA_SIZE));
  g_transfer = nullptr;
  // Result and flagged command are written only after the callback, which needs the plain command
  // code in the header to find its entry.
  yk_put_le32(header + 8, static_cast<uint32_t>(result));
  yk_put_le32(header, cmd | YK_REPLY_FLAG);

  // A refused request keeps its dlen, which may claim more than the data area.
  uint32_t dlen = yk_get_le32(header + 4);
  // For example, a refused request claiming 5000 bytes is answered with the header and 976 data
  // bytes.
  if (dlen > YK_MAX_DATA_LEN) dlen = YK_MAX_DATA_LEN;
  uint32_t len = dlen + static_cast<uint32_t>(YK_TRANSFER_HEADER_SIZE);
  const int n = yk_logcat(buf + YK_LOG_STREAM_OFFSET, YK_LOG_STREAM_SIZE);
  // Log bytes lie behind the request area, so with any present the whole area is sent and n is
  // added to it. The client then finds the extent of the reply data in the header's length, not in
  // this total.
  if (n > 0) len = static_cast<uint32_t>(YK_REQUEST_AREA_SIZE) + static_cast<uint32_t>(n);
  *reply_len = len;
  return 0;
}

// A missing open operation counts as success. A non-zero code is logged and passed on to the
// caller.
int yk_trustlet_opened_cb() {
  const int r = g_ops->open != nullptr ? g_ops->open() : 0;
  if (r != 0) YK_LOGE_CODE(r);
  return r;
}

void yk_trustlet_closed_cb() {
  if (g_ops->close != nullptr) g_ops->close();
}

// Stores the pointer without copying the table, so the table must stay alive as long as it is set.
// Null brings the core's own operations back.
void yk_trustlet_set_ops(const yk_trustlet_ops_t* ops) { g_ops = ops != nullptr ? ops : &g_trustlet_core_ops; }

const yk_trustlet_ops_t* yk_trustlet_get_ops() { return g_ops; }
