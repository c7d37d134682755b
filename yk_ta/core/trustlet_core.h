// The fingerprint operations that the command dispatcher calls, and the
// table through which it calls them.
//
// Every operation works on the bytes of the request area: blocks that cross
// the boundary (init info, configuration, template records, tokens, the
// shared context) arrive as byte pointers and are decoded with base/codec.h.
// The dispatcher has checked that each block fits in the 976-byte data area
// before the call. An operation writes its reply data in place and must stay
// inside the data area; a reply that would not fit is an error (-202).
//
// The core serves an operation by defining it and naming it in its table
// (yk_ta/core/trustlet_ops.cpp); an entry left null is answered as an unknown
// command (-203). Tests install a table of their own with yk_trustlet_set_ops
// (yk_ta/solution/trustlet_trans.h).
#pragma once
#include <cstddef>
#include <cstdint>

// Sizes of the blocks the operations exchange with the client.
inline constexpr size_t YK_INIT_INFO_SIZE = 256;       // four 64-byte texts
inline constexpr size_t YK_INIT_INFO_FIELD_SIZE = 64;
inline constexpr size_t YK_SHARED_CONTEXT_SIZE = 544;  // event block of 0x1013
inline constexpr size_t YK_TEMPLATE_HEAD_SIZE = 20;    // gid, fid, slot, type, len
inline constexpr size_t YK_TEMPLATE_LEN_OFFSET = 16;
inline constexpr size_t YK_AUTH_TOKEN_SIZE = 69;       // packed hardware auth token
inline constexpr size_t YK_FINGER_ID_SIZE = 8;         // {u32 gid, u32 fid}
inline constexpr size_t YK_DEVICE_INFO_BLOCK_SIZE = 20;
inline constexpr size_t YK_STATISTICS_TRAILER_SIZE = 412;  // u32 408 and the statistics block

// The diagnosis records of the shared context (offsets in the 544 bytes).
// The client's values there are cleared before the event runs; the core
// writes the counts, never an address.
inline constexpr size_t YK_SHARED_DUMP_OFFSET = 528;      // rescan_times, selected_idx, image, spare
inline constexpr size_t YK_SHARED_DUMP_SIZE = 16;

// What the last event command left behind the shared context, from the
// core's own state: records = rescan_times + 1 images of width x height
// (records 0: no dump follows).
struct yk_trustlet_dump_t {
  uint32_t records;
  uint32_t width;
  uint32_t height;
};

// ---- the operations ----
// Each returns 0 or a negative code unless stated otherwise.

// Lifecycle, templates and groups.
int yk_trustlet_open();                                   // client connected (timing self-test)
void yk_trustlet_close();                                 // client hung up: library, device, SPI released
int yk_trustlet_init(uint8_t* info);                      // 0x1003: writes the 256-byte init info
int yk_trustlet_sync_config(const uint8_t* config);       // 0x100b: the 488-byte configuration
int yk_trustlet_probe_device(uint8_t flag, uint8_t* info);  // 0x1009: writes the 20-byte device info
int yk_trustlet_init_device(uint8_t* info);               // 0x100a: writes the 20-byte device info
int yk_trustlet_load_template(const uint8_t* tpl);        // 0x100e: 20-byte head and len payload bytes
int yk_trustlet_save_template(uint8_t* reply);            // 0x100f: head (for -208) and statistics trailer
int yk_trustlet_update_template();                        // 0x1010
int yk_trustlet_enroll_all_template();                    // 0x1011
uint64_t yk_trustlet_get_authenticator_id();              // 0x2003: 0 = none
// 0x2005: *count in = room in entries, out = entries written at list as
// {u32 gid, u32 fid}; returns the count.
int yk_trustlet_enumerate(uint8_t* list, uint32_t* count);
int yk_trustlet_remove(uint32_t gid, const uint32_t* fid);  // 0x2006
int yk_trustlet_set_active_group(uint32_t gid, const uint8_t* unused);  // 0x2007

// Events, enrollment and authentication.
int yk_trustlet_event(uint8_t* ctx);                      // 0x1013: the 544-byte block, in place
// The dump of the last event command (records 0 when none). Returns 0.
int yk_trustlet_event_dump(yk_trustlet_dump_t* dump);
uint64_t yk_trustlet_pre_enroll();                        // 0x2000: the challenge, 0 on failure
int yk_trustlet_enroll(const uint8_t* token, uint32_t gid);  // 0x2001: 69-byte token
int yk_trustlet_post_enroll();                            // 0x2002
int yk_trustlet_cancel();                                 // 0x2004
int yk_trustlet_authenticate(uint64_t operation_id, uint32_t gid);  // 0x2008

// Device operations, health, SPI pass-through and factory tests.
int yk_trustlet_init_spi();                               // 0x1005
int yk_trustlet_free_spi();                               // 0x1006
int yk_trustlet_set_spi_speed(uint32_t speed);            // 0x1007
// 0x1008: the rx bytes land right behind the tx bytes.
int yk_trustlet_xfer_spi_data(const uint8_t* tx, uint32_t tx_len, uint8_t* rx, uint32_t rx_len);
int yk_trustlet_sync_statistics(const uint8_t* block);    // 0x100c: 408 bytes
int yk_trustlet_check_health(uint32_t type);              // 0x1012: yk_esd_check_type_t
int yk_trustlet_query_finger_status();                    // 0x1014
int yk_trustlet_query_finger_status_simple();             // 0x1015
int yk_trustlet_query_device_status();                    // 0x1016
int yk_trustlet_config_power_mode(uint32_t mode);         // 0x1018: yk_power_mode_t
int yk_trustlet_config_device_mode(uint32_t mode);        // 0x1019: yk_device_mode_t
int yk_trustlet_esd_handle();                             // 0x101a
int yk_trustlet_sync_diagnosis_config(const uint8_t* block);  // 0x101b: 20 bytes
int yk_trustlet_soft_reset_chip();                        // 0x101c
int yk_trustlet_set_autotest_mode(uint8_t mode);          // 0x101d
int yk_trustlet_apk_test();                               // 0x2009
int yk_trustlet_spi_test();                               // 0x300d
int yk_trustlet_enter_low_power_mode();                   // 0x4002
uint8_t yk_trustlet_get_image_buffer(uint8_t* data, uint32_t unused);  // 0x4004
uint8_t yk_trustlet_get_image_quality_area(const uint8_t* image, uint8_t* quality, uint8_t* area);  // 0x4006
int yk_trustlet_set_apk_init();                           // 0x4007
int yk_trustlet_set_apk_para(const uint8_t* params, uint32_t length);  // 0x4008
uint8_t yk_trustlet_enroll_by_image(const uint8_t* image, uint32_t length);    // 0x400c
uint8_t yk_trustlet_identify_by_image(const uint8_t* image, uint32_t length);  // 0x400d
// 0x400e: on success the big-endian u32 at data[0] is the byte count behind it.
int yk_trustlet_get_image_buffer_and_tpl(uint8_t* data, uint32_t length);
int yk_trustlet_enroll_by_tpl(const uint8_t* tpl, uint32_t length);  // 0x400f
int yk_trustlet_identify_by_tpl(uint8_t* index, uint8_t* update, uint32_t length, const uint8_t* tpl);  // 0x4010
int yk_trustlet_apk_save_template_test(uint16_t slot, int a, int b, int c);  // 0x4011
int yk_trustlet_apk_update_template_test(uint8_t* data);  // 0x4012: one result byte
int yk_trustlet_apk_del_template_test(uint8_t slot);      // 0x4013
int yk_trustlet_get_rawdata(uint8_t selector, uint8_t* out, uint32_t count);  // 0x401f
int yk_trustlet_dead_pixel();                             // 0x4100
int yk_trustlet_checker_board();                          // 0x4101
int yk_trustlet_scene();                                  // 0x4102
int yk_trustlet_get_image_quality(uint8_t* out);          // 0x4103: one result byte
int yk_trustlet_register_test(uint8_t value);             // 0x5100
int yk_trustlet_config_spi_mode(uint32_t mode);           // 0x5102
int yk_trustlet_chip_control(uint8_t a, uint8_t b);       // 0x5103
// 0x5104: writes a u32 text length and the text.
int yk_trustlet_get_alg_diagnosis_data(uint8_t* out);
// Columns and rows of the current device (0 and 0 without one). Returns 0.
int yk_trustlet_device_size(uint32_t* columns, uint32_t* rows);

// ---- the table the dispatcher calls through ----
// One pointer per operation above, in the same groups; null = not served.
struct yk_trustlet_ops_t {
  // lifecycle, templates and groups
  int (*open)();
  void (*close)();
  int (*init)(uint8_t* info);
  int (*sync_config)(const uint8_t* config);
  int (*probe_device)(uint8_t flag, uint8_t* info);
  int (*init_device)(uint8_t* info);
  int (*load_template)(const uint8_t* tpl);
  int (*save_template)(uint8_t* reply);
  int (*update_template)();
  int (*enroll_all_template)();
  uint64_t (*get_authenticator_id)();
  int (*enumerate)(uint8_t* list, uint32_t* count);
  int (*remove)(uint32_t gid, const uint32_t* fid);
  int (*set_active_group)(uint32_t gid, const uint8_t* unused);

  // events, enrollment and authentication
  int (*event)(uint8_t* ctx);
  int (*event_dump)(yk_trustlet_dump_t* dump);
  uint64_t (*pre_enroll)();
  int (*enroll)(const uint8_t* token, uint32_t gid);
  int (*post_enroll)();
  int (*cancel)();
  int (*authenticate)(uint64_t operation_id, uint32_t gid);

  // device operations, health, SPI pass-through and factory tests
  int (*init_spi)();
  int (*free_spi)();
  int (*set_spi_speed)(uint32_t speed);
  int (*xfer_spi_data)(const uint8_t* tx, uint32_t tx_len, uint8_t* rx, uint32_t rx_len);
  int (*sync_statistics)(const uint8_t* block);
  int (*check_health)(uint32_t type);
  int (*query_finger_status)();
  int (*query_finger_status_simple)();
  int (*query_device_status)();
  int (*config_power_mode)(uint32_t mode);
  int (*config_device_mode)(uint32_t mode);
  int (*esd_handle)();
  int (*sync_diagnosis_config)(const uint8_t* block);
  int (*soft_reset_chip)();
  int (*set_autotest_mode)(uint8_t mode);
  int (*apk_test)();
  int (*spi_test)();
  int (*enter_low_power_mode)();
  uint8_t (*get_image_buffer)(uint8_t* data, uint32_t unused);
  uint8_t (*get_image_quality_area)(const uint8_t* image, uint8_t* quality, uint8_t* area);
  int (*set_apk_init)();
  int (*set_apk_para)(const uint8_t* params, uint32_t length);
  uint8_t (*enroll_by_image)(const uint8_t* image, uint32_t length);
  uint8_t (*identify_by_image)(const uint8_t* image, uint32_t length);
  int (*get_image_buffer_and_tpl)(uint8_t* data, uint32_t length);
  int (*enroll_by_tpl)(const uint8_t* tpl, uint32_t length);
  int (*identify_by_tpl)(uint8_t* index, uint8_t* update, uint32_t length, const uint8_t* tpl);
  int (*apk_save_template_test)(uint16_t slot, int a, int b, int c);
  int (*apk_update_template_test)(uint8_t* data);
  int (*apk_del_template_test)(uint8_t slot);
  int (*get_rawdata)(uint8_t selector, uint8_t* out, uint32_t count);
  int (*dead_pixel)();
  int (*checker_board)();
  int (*scene)();
  int (*get_image_quality)(uint8_t* out);
  int (*register_test)(uint8_t value);
  int (*config_spi_mode)(uint32_t mode);
  int (*chip_control)(uint8_t a, uint8_t b);
  int (*get_alg_diagnosis_data)(uint8_t* out);
  int (*device_size)(uint32_t* columns, uint32_t* rows);
};

// The core's own table: the operations it serves so far.
extern const yk_trustlet_ops_t g_trustlet_core_ops;
