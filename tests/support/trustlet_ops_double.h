// A recording stand-in for the core's operations. Every operation appends
// one line to calls: its name and arguments, data pointers written as
// "@<offset>" into the command data (g_builtin_buffer->data). Results and
// reply bytes are set by the test.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "yk_ta/core/trustlet_core.h"
#include "yk_ta/solution/trustlet_trans.h"

struct trustlet_double_t {
  // Lines stand in call order, so a test can compare the whole vector to check the sequence as
  // well as the arguments.
  std::vector<std::string> calls;
  int result = 0;             // every int operation
  uint8_t u8_result = 0;      // the 8-bit operations
  uint64_t u64_result = 1;    // pre_enroll, get_authenticator_id
  uint32_t enumerate_count = 0;  // what enumerate writes back as the count
  yk_trustlet_dump_t dump = {0, 0, 0};
  // device_size hands these out; they stay 0 until the test sets them.
  uint32_t columns = 0, rows = 0;
  // Runs on the data pointer an operation receives (reply bytes, checks).
  std::function<void(uint8_t*)> touch;
  int opened = 0, closed = 0;
};

// The operations are lambdas without captures and can carry no state of their own, so the record
// and the scripted results live in this one global. inline makes it the same object in every
// source file that includes the header.
inline trustlet_double_t g_trustlet_double;

namespace trustlet_double_detail {

// Offsets make the record independent of where the buffer was allocated: a pointer to data + 12
// becomes "@12". The pointer must lie in the command data, as the subtraction means nothing for
// any other object.
inline std::string at(const void* p) {
  const uint8_t* base = g_builtin_buffer->data;
  char buf[32];
  std::snprintf(buf, sizeof buf, "@%td", static_cast<const uint8_t*>(p) - base);
  return buf;
}

// The attribute lets the compiler check the arguments against the format. It sits on a separate
// declaration because GCC does not accept it in this position on a definition.
inline void rec(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline void rec(const char* fmt, ...) {
  char buf[256];
  va_list args;
  va_start(args, fmt);
  // vsnprintf cuts a line at 255 characters instead of overrunning buf.
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  g_trustlet_double.calls.emplace_back(buf);
}

// The hook runs before result is read, so a hook may also choose the result of the very call it is
// handling.
inline int touched(void* p) {
  if (g_trustlet_double.touch) g_trustlet_double.touch(static_cast<uint8_t*>(p));
  return g_trustlet_double.result;
}

// #name turns the macro argument into text, so D_PLAIN(cancel) records "cancel" and the recorded
// name cannot drift from the argument.
#define D_PLAIN(name)      \
  [] {                     \
    rec(#name);            \
    return g_trustlet_double.result; \
  }
// Adjacent literals join into one format: D_DATA(init) called with the start of the command data
// records "init @0". The hook then sees the same pointer and may write reply bytes there.
#define D_DATA(name)                                 \
  [](uint8_t* p) {                                   \
    rec(#name " %s", at(p).c_str());                 \
    return touched(p);                               \
  }
// The const_cast exists because touch has a single signature with a writable pointer; for these
// operations the data is input, and a hook would normally just inspect it.
#define D_CDATA(name)                                \
  [](const uint8_t* p) {                             \
    rec(#name " %s", at(p).c_str());                 \
    return touched(const_cast<uint8_t*>(p));         \
  }
#define D_U32(name)                                  \
  [](uint32_t v) {                                   \
    rec(#name " %u", v);                             \
    return g_trustlet_double.result;                 \
  }
// The byte is promoted to int on its way through the variable arguments, so it prints as a number
// from 0 to 255 and not as a character.
#define D_U8(name)                                   \
  [](uint8_t v) {                                    \
    rec(#name " %u", v);                             \
    return g_trustlet_double.result;                 \
  }

// Designated initialisers have to follow the declaration order of yk_trustlet_ops_t, so a new
// operation goes in at its place there. Entries that take pointers but do not go through touched()
// record the offsets and leave the memory alone. event_dump and device_size add no line to calls
// and return 0 whatever result holds.
inline const yk_trustlet_ops_t kOps = {
    .open = [] { rec("open"); ++g_trustlet_double.opened; return g_trustlet_double.result; },
    .close = [] { rec("close"); ++g_trustlet_double.closed; },
    .init = D_DATA(init),
    .sync_config = D_CDATA(sync_config),
    .probe_device = [](uint8_t flag, uint8_t* p) { rec("probe_device %u %s", flag, at(p).c_str()); return touched(p); },
    .init_device = D_DATA(init_device),
    .load_template = D_CDATA(load_template),
    .save_template = D_DATA(save_template),
    .update_template = D_PLAIN(update_template),
    .enroll_all_template = D_PLAIN(enroll_all_template),
    .get_authenticator_id = [] { rec("get_authenticator_id"); return g_trustlet_double.u64_result; },
    .enumerate = [](uint8_t* list, uint32_t* count) {
      // The incoming count is recorded first, because the next line overwrites it with the
      // scripted one.
      rec("enumerate %s %u", at(list).c_str(), *count);
      *count = g_trustlet_double.enumerate_count;
      // The hook gets the list, so a test can fill in entries to match enumerate_count.
      return touched(list);
    },
    .remove = [](uint32_t gid, const uint32_t* fid) { rec("remove %u %u", gid, *fid); return g_trustlet_double.result; },
    .set_active_group = [](uint32_t gid, const uint8_t* p) { rec("set_active_group %u %s", gid, at(p).c_str()); return g_trustlet_double.result; },

    .event = D_DATA(event),
    .event_dump = [](yk_trustlet_dump_t* d) { *d = g_trustlet_double.dump; return 0; },
    .pre_enroll = [] { rec("pre_enroll"); return g_trustlet_double.u64_result; },
    .enroll = [](const uint8_t* token, uint32_t gid) { rec("enroll %s %u", at(token).c_str(), gid); return g_trustlet_double.result; },
    .post_enroll = D_PLAIN(post_enroll),
    .cancel = D_PLAIN(cancel),
    .authenticate = [](uint64_t op, uint32_t gid) {
      // The 64-bit value prints as 16 zero-padded hex digits and the group in decimal: 0x1f and 3
      // give "authenticate 000000000000001f 3". The cast matches %llx on platforms where uint64_t
      // is unsigned long.
      rec("authenticate %016llx %u", static_cast<unsigned long long>(op), gid);
      return g_trustlet_double.result;
    },

    .init_spi = D_PLAIN(init_spi),
    .free_spi = D_PLAIN(free_spi),
    .set_spi_speed = D_U32(set_spi_speed),
    .xfer_spi_data = [](const uint8_t* tx, uint32_t tx_len, uint8_t* rx, uint32_t rx_len) {
      // Both buffers appear as offsets, which shows whether a transfer works in place. The hook is
      // not run, so rx keeps what it held.
      rec("xfer_spi_data %s %u %s %u", at(tx).c_str(), tx_len, at(rx).c_str(), rx_len);
      return g_trustlet_double.result;
    },
    .sync_statistics = D_CDATA(sync_statistics),
    .check_health = D_U32(check_health),
    .query_finger_status = D_PLAIN(query_finger_status),
    .query_finger_status_simple = D_PLAIN(query_finger_status_simple),
    .query_device_status = D_PLAIN(query_device_status),
    .config_power_mode = D_U32(config_power_mode),
    .config_device_mode = D_U32(config_device_mode),
    .esd_handle = D_PLAIN(esd_handle),
    .sync_diagnosis_config = D_CDATA(sync_diagnosis_config),
    .soft_reset_chip = D_PLAIN(soft_reset_chip),
    .set_autotest_mode = D_U8(set_autotest_mode),
    .apk_test = D_PLAIN(apk_test),
    .spi_test = D_PLAIN(spi_test),
    .enter_low_power_mode = D_PLAIN(enter_low_power_mode),
    .get_image_buffer = [](uint8_t* p, uint32_t v) {
      rec("get_image_buffer %s %u", at(p).c_str(), v);
      // Called for the hook alone; the return value is dropped because this operation answers with
      // u8_result, not result.
      touched(p);
      return g_trustlet_double.u8_result;
    },
    .get_image_quality_area = [](const uint8_t* image, uint8_t* q, uint8_t* a) {
      // The hook is not run here, so the bytes behind q and a stay as the caller left them.
      rec("get_image_quality_area %s %s %s", at(image).c_str(), at(q).c_str(), at(a).c_str());
      return g_trustlet_double.u8_result;
    },
    .set_apk_init = D_PLAIN(set_apk_init),
    .set_apk_para = [](const uint8_t* p, uint32_t n) { rec("set_apk_para %s %u", at(p).c_str(), n); return g_trustlet_double.result; },
    .enroll_by_image = [](const uint8_t* p, uint32_t n) {
      // This operation and identify_by_image answer from u8_result, so setting result has no
      // effect on them.
      rec("enroll_by_image %s %u", at(p).c_str(), n);
      return g_trustlet_double.u8_result;
    },
    .identify_by_image = [](const uint8_t* p, uint32_t n) {
      rec("identify_by_image %s %u", at(p).c_str(), n);
      return g_trustlet_double.u8_result;
    },
    .get_image_buffer_and_tpl = [](uint8_t* p, uint32_t n) {
      rec("get_image_buffer_and_tpl %s %u", at(p).c_str(), n);
      // Unlike get_image_buffer, this one answers with result, after the hook has had its chance
      // to fill the buffer.
      return touched(p);
    },
    .enroll_by_tpl = [](const uint8_t* p, uint32_t n) { rec("enroll_by_tpl %s %u", at(p).c_str(), n); return g_trustlet_double.result; },
    .identify_by_tpl = [](uint8_t* i, uint8_t* u, uint32_t n, const uint8_t* t) {
      // Pointers and length are recorded in parameter order, and nothing is written through i or
      // u.
      rec("identify_by_tpl %s %s %u %s", at(i).c_str(), at(u).c_str(), n, at(t).c_str());
      return g_trustlet_double.result;
    },
    .apk_save_template_test = [](uint16_t s, int a, int b, int c) {
      // The three int arguments print signed, so a -1 shows as "-1".
      rec("apk_save_template_test %u %d %d %d", s, a, b, c);
      return g_trustlet_double.result;
    },
    .apk_update_template_test = D_DATA(apk_update_template_test),
    .apk_del_template_test = D_U8(apk_del_template_test),
    .get_rawdata = [](uint8_t sel, uint8_t* out, uint32_t n) { rec("get_rawdata %u %s %u", sel, at(out).c_str(), n); return g_trustlet_double.result; },
    .dead_pixel = D_PLAIN(dead_pixel),
    .checker_board = D_PLAIN(checker_board),
    .scene = D_PLAIN(scene),
    .get_image_quality = D_DATA(get_image_quality),
    .register_test = D_U8(register_test),
    .config_spi_mode = D_U32(config_spi_mode),
    .chip_control = [](uint8_t a, uint8_t b) { rec("chip_control %u %u", a, b); return g_trustlet_double.result; },
    .get_alg_diagnosis_data = D_DATA(get_alg_diagnosis_data),
    .device_size = [](uint32_t* c, uint32_t* r) {
      *c = g_trustlet_double.columns;
      *r = g_trustlet_double.rows;
      return 0;
    },
};

#undef D_PLAIN
#undef D_DATA
#undef D_CDATA
#undef D_U32
#undef D_U8

}  // namespace trustlet_double_detail

// Clears the record and installs the double as the dispatcher's table.
inline void trustlet_double_install() {
  // The fresh object also drops the touch hook and every scripted result, so a test must install
  // first and set its results afterwards.
  g_trustlet_double = trustlet_double_t{};
  // kOps has static storage, so the pointer handed over stays valid for the rest of the program.
  yk_trustlet_set_ops(&trustlet_double_detail::kOps);
}
