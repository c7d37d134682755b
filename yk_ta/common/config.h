// The configuration block (488 bytes) and its diagnosis part (bytes 264-283)
// that the client pushes. The block keeps every byte the client sent, so the
// bytes nobody reads travel unchanged; the named fields are decoded from it.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr size_t YK_CONFIG_SIZE = 488;
inline constexpr size_t YK_CONFIG_DIAGNOSIS_OFFSET = 264;
inline constexpr size_t YK_CONFIG_DIAGNOSIS_SIZE = 20;
// The library has five finger slots; larger client values are stored as this.
inline constexpr uint32_t YK_CONFIG_MAX_FINGERS_LIMIT = 5;

struct yk_config_t {
  uint8_t bytes[YK_CONFIG_SIZE];  // the block as the client sent it

  uint8_t auth_msg_flag;               // 9
  uint8_t enroll_duplicate_check_en;   // 10
  uint8_t enroll_token_check_en;       // 11
  uint8_t auth_token_sign_en;          // 12
  uint8_t capture_flag;                // 14
  uint32_t status_low_coverage;        // 16
  uint32_t status_low_quality;         // 24
  uint32_t status_move_slow;           // 28
  uint32_t status_move_fast;           // 32
  uint32_t status_duplicate;           // 36
  uint32_t status_not_finger;          // 40
  uint32_t transfer_bytes_max;         // 64
  uint32_t max_fingers;                // 76
  uint32_t alg_max_tpl;                // 80
  uint32_t enroll_max_tpl;             // 84
  uint32_t enroll_sample_count;        // 88
  uint32_t enroll_force_samples;       // 92
  uint32_t image_quality_score;        // 96
  int32_t image_valid_area;            // 100
  uint32_t enroll_tips_check_en;       // 112
  int32_t minArea;                     // 116
  uint32_t maxArea;                    // 120
  uint8_t enroll_tips_mode;            // 124
  uint8_t deltaAng;                    // 128
  uint8_t enroll_non_finger_detect;    // 132
  uint32_t verify_quality_score;       // 140
  int32_t verify_valid_area;           // 144
  uint8_t identify_non_finger_detect;  // 152
  uint8_t update_template_outside_en;  // 160
  uint8_t template_buff_en;            // 161
  uint8_t image_rescan_cnt;            // 164
  uint8_t rescan_overlap_area_threshold;  // 168
  uint32_t slide_enroll_mode;          // 172
  uint8_t slide_enroll_get_image_cnt;  // 176
  uint32_t standard_deviation_thr;     // 180
  uint8_t one_slide_enroll_max_tpls;   // 184
  uint8_t slide_enroll_arealap_threshold;  // 188
  uint8_t slide_enroll_speed_threshold;    // 192
  uint8_t slide_verify_speed_threshold;    // 196
  uint32_t spi_speed;                  // 200
  int32_t navigation_mode;             // 208
  uint32_t dump_format;                // 244
  // diagnosis part, bytes 264-283
  uint32_t log_level;                  // 264
  uint32_t driver_log_level;           // 268
  uint32_t lib_log_level;              // 272
  uint8_t logging_en;                  // 276
  uint8_t debug_info_en;               // 277
  uint8_t image_dump_en;               // 279
  uint8_t spi_hexdump_en;              // 280
  uint8_t statistics_en;               // 281
  uint8_t init_re_check;               // 282
  uint8_t spi_master_index;            // 480
  uint8_t synced;                      // 481
};

// The diagnosis block (command 0x101b): bytes 264-283 of the configuration.
struct yk_config_diagnosis_t {
  uint8_t bytes[YK_CONFIG_DIAGNOSIS_SIZE];
};

// The application's one configuration: all zero except logging_en = 1.
extern yk_config_t g_config;

// Written by the configuration sync; the mx4132 driver's write-verify switch.
extern uint8_t MX4132_INIT_RE_CHECK;

// Decodes the named fields from block (488 bytes) into cfg, keeping the bytes.
void yk_config_decode(const uint8_t* block, yk_config_t* cfg);
// Writes cfg as the 488-byte block: the kept bytes with the named fields over them.
void yk_config_encode(const yk_config_t* cfg, uint8_t* block);

// Takes the client's configuration block (488 bytes). 0, or -200 for null.
int yk_config_sync(const uint8_t* block);
// Takes the client's diagnosis block (20 bytes) over bytes 264-283. 0, or -200 for null.
int yk_config_diagnosis_sync(const uint8_t* block);

// Test support: back to the defaults at start.
void yk_config_reset_for_test();
