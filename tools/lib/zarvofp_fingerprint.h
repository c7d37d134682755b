// Enrollment and authentication as the normal-world fingerprint service
// runs them: the token the platform's gatekeeper issues over an enrollment
// challenge, the request data of the commands, the event block, and the
// check of a token the application returns after a match.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/hw_auth_token.h"
#include "base/shared_context.h"

using zarvofp_key_t = std::array<uint8_t, HW_AUTH_TOKEN_KEY_SIZE>;

// Command codes of these flows.
enum : uint32_t {
  ZARVOFP_CMD_PROBE_DEVICE = 0x1009,
  ZARVOFP_CMD_INIT_DEVICE = 0x100a,
  ZARVOFP_CMD_SYNC_CONFIG = 0x100b,
  ZARVOFP_CMD_INIT = 0x1003,
  ZARVOFP_CMD_SAVE_TEMPLATE = 0x100f,
  ZARVOFP_CMD_EVENT = 0x1013,
  ZARVOFP_CMD_PRE_ENROLL = 0x2000,
  ZARVOFP_CMD_ENROLL = 0x2001,
  ZARVOFP_CMD_POST_ENROLL = 0x2002,
  ZARVOFP_CMD_GET_AUTHENTICATOR_ID = 0x2003,
  ZARVOFP_CMD_CANCEL = 0x2004,
  ZARVOFP_CMD_SET_ACTIVE_GROUP = 0x2007,
  ZARVOFP_CMD_AUTHENTICATE = 0x2008,
};

// The 488-byte configuration block (0x100b) a session pushes unless it is
// given one: what a phone's fingerprint service pushes, every field the
// application reads set. All integers little-endian; bytes not listed are 0
// and read by nobody.
//
//  off  type  field                            value  why
//    9  u8    auth_msg_flag                        0  no authenticated-message marker
//   10  u8    enroll_duplicate_check_en            1  refuse a finger the group already holds
//   11  u8    enroll_token_check_en                1  enrollment needs the gatekeeper's token
//   12  u8    auth_token_sign_en                   1  a match returns a signed token
//   14  u8    capture_flag                         0  sx41xx: the flat sensor's normalisation
//   16  u32   status_low_coverage                  1  the service's acquired codes: partial,
//   24  u32   status_low_quality                   3    imager dirty (also wet, white, non-finger),
//   28  u32   status_move_slow                     4    too slow,
//   32  u32   status_move_fast                     5    too fast,
//   36  u32   status_duplicate                     6    vendor code: finger already enrolled,
//   40  u32   status_not_finger                    2    insufficient (identify: no finger image)
//   64  u32   transfer_bytes_max                7752  the library's SPI frame, as the sx41xx tables use
//   76  u32   max_fingers                          5  the library's finger slots
//   80  u32   alg_max_tpl                         48  sub-templates a stored finger may grow to (the
//                                                     library's default; never below enroll_max_tpl,
//                                                     or no enrolled finger would load again)
//   84  u32   enroll_max_tpl                      10  sub-templates of one enrollment: the samples
//   88  u32   enroll_sample_count                  8    the user presents
//   92  u32   enroll_force_samples                 2    and the forced ones after "moving too slow"
//   96  u32   image_quality_score                 30  enrollment quality threshold (*)
//  100  i32   image_valid_area                    80  enrollment valid area, % (*)
//  112  u32   enroll_tips_check_en                 1  enrollment tips: against the last sub-template;
//  116  i32   minArea                             40    up to 40 % overlap is new area,
//  120  u32   maxArea                             80    from 80 % the finger must move,
//  124  u8    enroll_tips_mode                     0    (read by no tip)
//  128  u8    deltaAng                            10    in between it must turn 10 degrees
//  132  u8    enroll_non_finger_detect             1  non-finger checks on enrollment images and
//  140  u32   verify_quality_score                30  identify quality threshold (*)
//  144  i32   verify_valid_area                   30  identify valid area, % (*)
//  152  u8    identify_non_finger_detect           1    on identify images, as the sx41xx tables set them
//  160  u8    update_template_outside_en           1  the library's default
//  161  u8    template_buff_en                     1  keep matched samples for template updates
//  164  u8    image_rescan_cnt                     3  rescans of a touch that does not match,
//  168  u8    rescan_overlap_area_threshold      100    as the sx41xx tables set them
//  172  u32   slide_enroll_mode                    0  touch enrollment
//  176  u8    slide_enroll_get_image_cnt           2  swipe settings (**)
//  180  u32   standard_deviation_thr             225  (**)
//  184  u8    one_slide_enroll_max_tpls           12  (**)
//  188  u8    slide_enroll_arealap_threshold      60  (**)
//  192  u8    slide_enroll_speed_threshold        60  (**)
//  196  u8    slide_verify_speed_threshold        60  (**)
//  200  u32   spi_speed                      4000000  Hz, the application's own default
//  208  i32   navigation_mode                      0  no navigation gestures
//  244  u32   dump_format                          8  (read only with image_dump_en)
//  264  u32   log_level                            3  info and above
//  268  u32   driver_log_level                     3
//  272  u32   lib_log_level                        3
//  276  u8    logging_en                           1
//  277  u8    debug_info_en                        0  the library's logs in normal mode
//  279  u8    image_dump_en                        0  never raw images on a user's device
//  280  u8    spi_hexdump_en                       0  nor raw SPI bytes
//  281  u8    statistics_en                        0  no statistics block is pushed
//  282  u8    init_re_check                        0  no register read-back
//  480  u8    spi_master_index                     0  (the device's own controller is used)
//
// (*) The application sets these four to the same values itself before the
//     library is configured; they are sent as it sets them.
// (**) Unused while slide_enroll_mode is 0; the values of the sx41xx tables.
inline constexpr size_t ZARVOFP_CONFIG_SIZE = 488;
std::vector<uint8_t> zarvofp_default_config();

// Reads the auth-token key from the key file at path, which the platform
// shares with its gatekeeper (created with random bytes when missing, as
// the platform does). 0, or -1 with *error.
int zarvofp_load_key(const std::string& path, zarvofp_key_t* key, std::string* error);

// The 69 bytes of a password authenticator's token over challenge, signed
// with key (key_len bytes): version 0, the ids, authenticator type password
// and the timestamp in milliseconds. 0, or -201 for a null key or out.
int zarvofp_password_token(uint64_t challenge, uint64_t user_id, uint64_t authenticator_id, uint64_t timestamp_ms,
                           const uint8_t* key, size_t key_len, std::vector<uint8_t>* out);

// Request data: the token and the group of 0x2001 (token must hold 69
// bytes; shorter ones are zero-padded); the operation id and group of 0x2008.
std::vector<uint8_t> zarvofp_enroll_data(const std::vector<uint8_t>& token, uint32_t gid);
std::vector<uint8_t> zarvofp_authenticate_data(uint64_t operation_id, uint32_t gid);

// Reads the event block of a 0x1013 reply (data must hold the 544 bytes).
// 0, or -1 with *error.
int zarvofp_event_parse(const std::vector<uint8_t>& data, yk_trustlet_shared_context_t* out, std::string* error);

// What a returned token must say.
struct zarvofp_token_expect_t {
  uint64_t challenge;         // the operation id of the authenticate command
  uint64_t user_id;           // the enrolled set's secure user id
  uint64_t authenticator_id;  // the group's authenticator id (0x2003)
};

// Checks a token returned after a match (len bytes at token): the MAC under
// key, version 0, a fingerprint authenticator and the expected challenge and
// ids. *out (may be null) receives the decoded token. 0, or -1 with *error
// naming the first field that is wrong.
int zarvofp_check_auth_token(const uint8_t* token, size_t len, const uint8_t* key, size_t key_len,
                             const zarvofp_token_expect_t& expect, hw_auth_token_t* out, std::string* error);
