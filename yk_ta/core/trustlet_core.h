// The fingerprint operations that the command dispatcher calls, and the
// table through which it calls them.
//
// Every operation works on the bytes of the request area: blocks that cross
// the boundary (init info, configuration, template records, tokens, the
// shared context) arrive as byte pointers and are decoded with base/codec.h.
// The dispatcher has checked that each block fits in the 976-byte data area
// before the call. An operation writes its reply data in place and must stay
// inside the data area (yk_trustlet_data_room: 976 bytes, or the staging
// buffer of a factory transfer); a reply that would not fit is an error (-202).
//
// The core serves an operation by defining it and naming it in its table
// (yk_ta/core/trustlet_ops.cpp); an entry left null is answered as an unknown
// command (-203). Tests install a table of their own with yk_trustlet_set_ops
// (yk_ta/solution/trustlet_trans.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/hw_auth_token.h"
#include "base/shared_context.h"

// Sizes of the blocks the operations exchange with the client.
inline constexpr size_t YK_INIT_INFO_SIZE = 256;       // four 64-byte texts
inline constexpr size_t YK_INIT_INFO_FIELD_SIZE = 64;
inline constexpr size_t YK_TEMPLATE_HEAD_SIZE = 20;    // gid, fid, slot, type, len
inline constexpr size_t YK_TEMPLATE_LEN_OFFSET = 16;
inline constexpr size_t YK_AUTH_TOKEN_SIZE = 69;       // packed hardware auth token
inline constexpr size_t YK_FINGER_ID_SIZE = 8;         // {u32 gid, u32 fid}
inline constexpr size_t YK_DEVICE_INFO_BLOCK_SIZE = 20;
inline constexpr size_t YK_STATISTICS_TRAILER_SIZE = 412;  // u32 408 and the statistics block

// What the last event command left behind the shared context, from the
// core's own state: records = rescan_times + 1 images of width x height
// (records 0: no dump follows).
struct yk_trustlet_dump_t {
  uint32_t records;
  uint32_t width;
  uint32_t height;
};


// ---- the core's state ----
// What an image from the sensor is used for.
enum yk_operation_t : uint32_t {
  YK_OPERATION_NONE = 0,          // images and touches are not used
  YK_OPERATION_ENROLL = 1,        // each image is an enrollment sample
  YK_OPERATION_AUTHENTICATE = 2,  // each image is identified
  YK_OPERATION_GESTURE = 3,       // navigation: touches and gestures become navigation messages
  YK_OPERATION_APK_TEST = 4,      // factory test mode
};

// Template slots of the finger-id table; the configured max_fingers bounds
// every slot loop and never exceeds it.
inline constexpr uint32_t YK_MAX_FINGER_SLOTS = 10;

// The core's one state block. Zero at load and never reset as a whole, so a
// client that reconnects finds groups, finger ids and operation as they were.
struct yk_trustlet_context_t {
  uint32_t fid_list[YK_MAX_FINGER_SLOTS];  // finger id per slot; 0 = empty
  uint32_t current_slot;       // slot last loaded, being enrolled or last matched (255: no match)
  uint32_t enrolling_fid;      // finger id of the enrollment in progress until it is saved; 0 none
  uint32_t current_gid;        // active group; the templates in memory belong to it
  uint32_t samples_remaining;  // samples still to present in the running enrollment
  uint32_t finger_down;        // 1 while a finger is known to be on the sensor
  uint8_t gesture_active;      // set by a gesture touch, cleared at the end of every event
  uint8_t update_pending;      // the last identification asked for a template update
  uint8_t autotest_mode;       // automatic-test switch (0x101d)
  uint64_t enrollment_challenge;  // from pre-enroll; 0 none
  uint64_t secure_user_id;        // of the active group's enrolled set
  uint64_t authenticator_id;      // of the active group's enrolled set; renewed by every saved enrollment
  hw_auth_token_t auth_token;     // of the enrollment or authentication in progress
  yk_operation_t operation;
  uint8_t enroll_samples;  // low byte of enroll_sample_count at enroll start
  uint8_t slow_count;      // "moving too slow" results since the last forced sample that counted
  uint8_t force_budget;    // forced samples still allowed in this enrollment
};
extern yk_trustlet_context_t g_context;

// The init info of 0x1003: four NUL-terminated 64-byte texts, in this order
// on the wire (yk_trustlet_init_info_encode).
struct yk_trustlet_init_info_t {
  char chip_version[YK_INIT_INFO_FIELD_SIZE];       // 0: the chip driver's version slot
  char ta_version[YK_INIT_INFO_FIELD_SIZE];         // 64: YK_TA_VERSION
  char algo_core_version[YK_INIT_INFO_FIELD_SIZE];  // 128
  char algo_api_version[YK_INIT_INFO_FIELD_SIZE];   // 192
};
// Writes info as its 256 bytes at out (each text cut to 63 characters and
// zero-padded).
void yk_trustlet_init_info_encode(const yk_trustlet_init_info_t* info, uint8_t out[YK_INIT_INFO_SIZE]);

// The application's version text: base, "-r" and the revision when there is
// one (there is none), build time, build type.
inline constexpr char YK_TA_VERSION_BASE[] = "v2.5.0";
inline constexpr char YK_TA_REVISION[] = "";
inline constexpr char YK_TA_BUILD_TIME[] = "20230210114657";
inline constexpr char YK_TA_BUILD_TYPE[] = "debug";
// Writes the version text ("v2.5.0-20230210114657-debug") into text (size bytes).
void yk_trustlet_version(char* text, size_t size);

// ---- helpers of the core ----
// A 64-bit random value from the hardware source: up to 4 draws of two
// values; the first draw whose two values are non-zero and differ gives the
// first. 0 after 4 failed draws (logged).
uint64_t yk_secured_rand64();

// Reads (write 0) or writes (write non-zero) the identity file of gid,
// "yk_secured_token_<gid>.bin": secure_user_id and authenticator_id of
// g_context as two little-endian u64. A read that fails leaves them as they
// were. 0; -201 when the file cannot be opened; -5 when the 16 bytes do not
// move; the close's failure ORed in.
int sync_secured_token(uint32_t gid, int write);

// Test support: g_context back to all zero.
void yk_trustlet_reset_for_test();

// ---- the operations ----
// Each returns 0 or a negative code unless stated otherwise.

// Lifecycle, templates and groups.
// Client connected: logs the timing self-test (a 50 ms sleep). Returns 0.
int yk_trustlet_open();
// Client hung up: destroys the library's resources, releases the device (no
// current device afterwards) and the SPI link, in that order. g_context stays.
void yk_trustlet_close();
// 0x1003: initialises the device when it is not yet, waits up to ~300 ms
// for it to be ready, registers the library's platform callbacks, creates
// and configures the library, puts the sensor to sleep and at rest (gesture
// mode and YK_OPERATION_GESTURE with navigation, else idle and NONE). The
// 256-byte init info is written at info whatever the result; fields not
// reached stay empty. 0; -205 without a probed device; the device init's,
// the configuration's or a mode slot's code; -1 when the library cannot be
// created. A failure leaves the operation unchanged.
int yk_trustlet_init(uint8_t* info);
// 0x100b: stores the 488-byte block; with a device also configures the
// library again, runs init_chip and, unless an enrollment or authentication
// is running, brings the sensor and operation to rest. The store's result
// ORed with the library configuration's; device results never count.
int yk_trustlet_sync_config(const uint8_t* config);
// 0x1009 / 0x100a: the registry's probe (flag as yk_device_probe) or device
// initialisation; the 20-byte information block is written at info (zeros
// when the registry gave none). The registry's result.
int yk_trustlet_probe_device(uint8_t flag, uint8_t* info);
int yk_trustlet_init_device(uint8_t* info);
// 0x100e: tpl holds a 20-byte head and its len payload bytes (the caller
// has checked they are there). Loads it into the library at the head's slot
// and books slot and fid. 0; -207 for a slot not below max_fingers; -1 when
// the library refuses it.
int yk_trustlet_load_template(const uint8_t* tpl);
// 0x100f: stores the current slot's template: a just-finished enrollment
// (books its fid, draws a new authenticator id, writes the identity file)
// or the library's current template of the finger. reply is the data area:
// with statistics on, the trailer (u32 408 and the block, or u32 0) goes at
// 0, or behind an empty 20-byte head for -208. 0 or the file close's code;
// -201 without memory, -1 for a library failure, -5 for a storage failure
// (the stored file stays as it was), -208 when no authenticator id could be
// drawn (the files are written all the same).
int yk_trustlet_save_template(uint8_t* reply);
// 0x1010: the library's template update of the last match (it may write
// the updated finger's slot into current_slot). The library's result.
int yk_trustlet_update_template();
// 0x1011: the library enrolls its swipe images into the current slot.
int yk_trustlet_enroll_all_template();
// 0x2003: the active group's authenticator id; while none is stored, a new
// random value on every call (not kept). 0 when no random value can be had.
uint64_t yk_trustlet_get_authenticator_id();
// 0x2005: *count in = room in entries, out = entries written at list as
// {u32 gid, u32 fid} in slot order (with a null list: the number of fingers).
// Returns the number of fingers of the active group.
int yk_trustlet_enumerate(uint8_t* list, uint32_t* count);
// 0x2006: removes finger *fid of the active group gid from the library,
// the id table, the statistics and storage. The file deletion's result;
// -200 for another group, -2 for an unknown fid, -1 when the library refuses.
int yk_trustlet_remove(uint32_t gid, const uint32_t* fid);
// 0x2007: makes gid the active group: unloads the previous group's fingers,
// clears the ids, loads every stored template of gid (damaged and foreign
// files are deleted and skipped) and, when one loaded, restores the ids from
// the group's identity file. 0; -1 when the library refuses an unload; -201
// without memory; the last failed load's code when none loaded; the identity
// file's code. unused is not read.
int yk_trustlet_set_active_group(uint32_t gid, const uint8_t* unused);

// Events, enrollment and authentication.
// 0x1013: asks the device what happened (query_event_status) and acts on it
// by the current operation, writing the answer into the 544-byte block at
// ctx, in place. ctx is the start of the data area: a diagnosis dump
// (factory mode only) goes behind the block when the area holds it. The handler's result
// (device mode switch, -202 for a dump that does not fit, -206 for an ESD
// event, the event code itself for events without handling); the query's
// negative code with the block unchanged (-1 for a device without the
// query); -205 without a current device; -201 for a null ctx.
int yk_trustlet_event(uint8_t* ctx);
// The dump of the last event command (records 0 when none). Returns 0.
int yk_trustlet_event_dump(yk_trustlet_dump_t* dump);
// 0x2000: a new enrollment challenge, kept until post-enroll; 0 when the
// random source fails (the challenge is then cleared).
uint64_t yk_trustlet_pre_enroll();
// 0x2001: token is the 69-byte hw_auth_token_t. The token is always checked
// (HMAC in constant time, version 0, a password authenticator, the pending
// challenge). Takes the user id, picks a free slot (no finger in memory and
// no template file of the group on storage), draws the finger id
// (last decimal digit = slot), sets the library's enrollment options and
// puts the sensor into wait-for-touch under YK_OPERATION_ENROLL. 0; -200 for
// a group other than the active one; -209 for a refused token or no random
// value; -207 without a free slot; the identity file's code; -205 without a
// device; -1 while the library does not exist; the mode switch's code.
int yk_trustlet_enroll(const uint8_t* token, uint32_t gid);
// 0x2002: clears the enrollment challenge. Returns 0.
int yk_trustlet_post_enroll();
// 0x2004: abandons a running enrollment in the library and brings sensor and
// operation to rest. 0, or the mode switch's code (operation unchanged).
int yk_trustlet_cancel();
// 0x2008: arms authentication for the active group gid: the operation id
// becomes the challenge of the next token, a running enrollment is broken
// off, the sensor waits for a touch (or for the finger on it to leave).
// 0; -200 for another group (nothing changed); -205 without a device; the
// mode switch's code (the operation is AUTHENTICATE all the same).
int yk_trustlet_authenticate(uint64_t operation_id, uint32_t gid);

// The steps of an event command (they run inside yk_trustlet_event; ctx is
// the decoded block, written back when the command ends). Each returns the
// device mode switch's result unless stated otherwise.
// Software reset: re-runs the device's chip parameter set-up. 0, -201 without a device.
int on_sw_reset(yk_trustlet_shared_context_t* ctx);
// Finger touch: an image in enrollment and authentication, a gesture touch
// in navigation, otherwise wait-for-leave.
int on_finger_touched(yk_trustlet_shared_context_t* ctx);
// Finger leave: wait-for-touch (enrollment, authentication), gesture mode
// (navigation) or idle.
int on_finger_released(yk_trustlet_shared_context_t* ctx);
// Image ready: do_enroll / do_authenticate / a gesture touch by operation,
// then the diagnosis dump when it is switched on (factory mode only).
int on_image_ready(yk_trustlet_shared_context_t* ctx);
// Gesture touch: gesture mode; the home-key press (96) into *msg_type and
// *gesture in navigation modes 2 and 4.
int on_gesture_touch(uint32_t* msg_type, uint32_t* gesture);
// Gesture ready: the driver's gesture code reported by navigation mode.
int on_gestured(yk_trustlet_shared_context_t* ctx);
// Gesture leave: the home-key release (97) in navigation modes 2 and 4.
int on_gesture_leave(yk_trustlet_shared_context_t* ctx);
// One enrollment sample: the library's enroll entry, the status table, the
// forced-sample rule, then wait-for-touch / wait-for-leave or, when no
// sample remains, rest.
int do_enroll(yk_trustlet_shared_context_t* ctx);
// One identification: on a match the finger id, the signed token, the
// statistics, the payment report and wait-for-leave (navigation: gesture
// mode, no switch); otherwise the status and wait-for-leave.
int do_authenticate(yk_trustlet_shared_context_t* ctx);
// The image dump behind the block (format 8), sized from the device and the
// library's rescan count. 0; -202 when it does not fit the data area.
int dump_fingerprint_data(yk_trustlet_shared_context_t* ctx);
// Hands the enrollment-tips switch and parameters to the library (logged).
// Returns 0.
int enrollment_tips_parameter_restore(uint32_t on, int32_t min_area, uint32_t max_area, uint8_t mode,
                                      uint8_t delta_angle);

// Device operations, health, SPI pass-through and factory tests.
//
// The device-slot commands call one slot of the current device and return
// its result; without a device or with an empty slot the queries answer -1
// and the settings 0. The library's entries need its resources: while they
// do not exist (before 0x1003, after the hang-up) a command that needs them
// answers -1 (255 for the 8-bit ones) and calls nothing. Which of these run
// outside factory mode is the dispatcher's decision
// (yk_ta/solution/zoda/factory.h); the dispatcher has also checked every
// length of the request against the bytes that arrived, and that a reply it
// can size beforehand fits the data area.

// 0x1005 / 0x1006 / 0x1007: the SPI link's set-up, release and clock
// (yk_ta/solution/zoda/spi.h); their results.
int yk_trustlet_init_spi();
int yk_trustlet_free_spi();
int yk_trustlet_set_spi_speed(uint32_t speed);
// 0x1008: rx_len 0: writes the tx_len bytes at tx; otherwise one full-duplex
// transfer whose last rx_len bytes land at rx (right behind tx in the
// request). The transfer's result.
int yk_trustlet_xfer_spi_data(const uint8_t* tx, uint32_t tx_len, uint8_t* rx, uint32_t rx_len);
// 0x100c: stores the 408-byte block, then zeroes the match count of every
// slot (below max_fingers) without a finger id. The store's result.
int yk_trustlet_sync_statistics(const uint8_t* block);
// 0x1012: type 1 always runs, any other type is skipped (0) during a
// gesture. Up to 5 attempts of check_alive, each with one wake-up and a
// second check when the first fails. Alive without a wake-up: 0; after one:
// device_mode_restore (0), else the gesture mode (in YK_OPERATION_GESTURE)
// or auto sleep, and that switch's result. Never alive: the last check's
// code (logged). -1 without a device or check_alive slot.
int yk_trustlet_check_health(uint32_t type);
int yk_trustlet_query_finger_status();                    // 0x1014
int yk_trustlet_query_finger_status_simple();             // 0x1015
int yk_trustlet_query_device_status();                    // 0x1016
int yk_trustlet_config_power_mode(uint32_t mode);         // 0x1018: yk_power_mode_t
int yk_trustlet_config_device_mode(uint32_t mode);        // 0x1019: yk_device_mode_t
int yk_trustlet_esd_handle();                             // 0x101a
// 0x101b: takes the 20-byte diagnosis block and hands its library log mode
// and image-save switch to the library (the switch only while the library
// exists; the configuration routine hands it over at init). 0; -201 for null.
int yk_trustlet_sync_diagnosis_config(const uint8_t* block);
int yk_trustlet_soft_reset_chip();                        // 0x101c
// 0x101d: the automatic-test switch of enrollment and authentication. 0.
int yk_trustlet_set_autotest_mode(uint8_t mode);
// 0x2009: the sensor into the APK test mode, and on success the operation
// YK_OPERATION_APK_TEST. The mode switch's result (an absent slot counts as done).
int yk_trustlet_apk_test();
int yk_trustlet_spi_test();                               // 0x300d
// 0x4002: the library's finger detection (low power); its result.
int yk_trustlet_enter_low_power_mode();
// 0x4004: captures an image of kind data[0] and writes its columns x rows
// bytes over data (at most the data area). The capture's result; 255
// without a device or when the image cannot stay in the data area.
uint8_t yk_trustlet_get_image_buffer(uint8_t* data, uint32_t unused);
// 0x4006: grades the columns x rows image at image; the library writes the
// quality and area bytes (which may overlap the image). 0 when the quality
// reaches image_quality_score, else 255.
uint8_t yk_trustlet_get_image_quality_area(const uint8_t* image, uint8_t* quality, uint8_t* area);
// 0x4007: resets the library's test enrollment, empties its slots 1-4 and
// clears the finger ids of slots 0-4 (the group has to be loaded again);
// the enroll maximum becomes 36 for a swipe-enrolling 0x4148 / 0x4156, else
// 20. The reset's result.
int yk_trustlet_set_apk_init();
// 0x4008: length 1 sets the enroll maximum to params[0], length 2 also the
// library maximum to params[1]; any other length changes nothing. 0.
int yk_trustlet_set_apk_para(const uint8_t* params, uint32_t length);
// 0x400c / 0x400d: test enrollment into slot 0 / test identification of the
// columns x rows image at image. The library's result as a byte.
uint8_t yk_trustlet_enroll_by_image(const uint8_t* image, uint32_t length);
uint8_t yk_trustlet_identify_by_image(const uint8_t* image, uint32_t length);
// 0x400e: captures an image of kind data[4] and builds its template; when
// both fit the data area behind the length word, writes the image at 4, the
// template behind it and their byte count as a big-endian u32 at 0. The
// library's result; -202 when they do not fit (nothing written), -205
// without a device, -12 without memory.
int yk_trustlet_get_image_buffer_and_tpl(uint8_t* data, uint32_t length);
// 0x400f: enrolls the length-byte template at tpl; its first two bytes give
// the finger slot and the enroll index. The library's result.
int yk_trustlet_enroll_by_tpl(const uint8_t* tpl, uint32_t length);
// 0x4010: identifies the length-byte template at tpl; the library writes
// the finger index and the update flag at index and update. Its result.
int yk_trustlet_identify_by_tpl(uint8_t* index, uint8_t* update, uint32_t length, const uint8_t* tpl);
// 0x4011: marks slot's test template complete. 0, or -1 (logged). a, b, c unused.
int yk_trustlet_apk_save_template_test(uint16_t slot, int a, int b, int c);
// 0x4012: the library's template update for the u32 slot at data (LE),
// which it may rewrite in place. The library's result.
int yk_trustlet_apk_update_template_test(uint8_t* data);
// 0x4013: empties the library's slot and, when it did, clears its finger id.
int yk_trustlet_apk_del_template_test(uint8_t slot);
// 0x401f: the device's saved raw data (selector 0) or image base (1) as
// count little-endian u16 at out, never past the data area. 0; -1 without a
// device or save_img_data slot (logged).
int yk_trustlet_get_rawdata(uint8_t selector, uint8_t* out, uint32_t count);
// 0x4100 / 0x4101: the device's dead-pixel (mode 0) / checker-board test and
// its result; -201 without a probed device or the slot, -200 for a device
// without geometry.
int yk_trustlet_dead_pixel();
int yk_trustlet_checker_board();
// 0x4102: captures one image, resets the test finger (as 0x4007), enrolls
// the image, marks it complete, grades it (0x4103 reports the quality) and
// identifies it, under relaxed enrollment settings that are restored on
// every path. 0, or the first failing step's result; -12 without an
// initialised device or memory.
int yk_trustlet_scene();
// 0x4103: out[0] = the quality of the last scene test. 0.
int yk_trustlet_get_image_quality(uint8_t* out);
int yk_trustlet_register_test(uint8_t value);             // 0x5100
// 0x5102: only mode 1 (the drivers' own) goes to the slot; others -200.
int yk_trustlet_config_spi_mode(uint32_t mode);
int yk_trustlet_chip_control(uint8_t a, uint8_t b);       // 0x5103
// 0x5104: writes the u32 length of the match diagnosis text and the text at
// out, then resets it. 0; -202 when it does not fit the data area (nothing
// written, the text kept).
int yk_trustlet_get_alg_diagnosis_data(uint8_t* out);
// Columns and rows of the current device (0 and 0 without one). 0; -201 for
// a null pointer.
int yk_trustlet_device_size(uint32_t* columns, uint32_t* rows);
// Test support: the scene test's quality and area back to 0.
void yk_trustlet_factory_reset_for_test();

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
