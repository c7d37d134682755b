// Holds the client's configuration in g_config twice, as the raw block and as decoded fields, and
// converts between them at fixed little-endian offsets. A full sync decodes the whole block,
// corrects two limits, publishes the log levels and marks the configuration synced. A diagnosis
// sync replaces one slice of the raw block and decodes only that slice. Decode and encode mirror
// each other, so a field added to one needs the same offset in the other.
#define LOG_TAG "zarvotech:ta:config"
#include "yk_ta/common/config.h"

#include <cstring>

#include "base/codec.h"
#include "yk_ta/common/log.h"

namespace {
constexpr yk_config_t make_default_config() {
  yk_config_t c{};
  c.logging_en = 1;
  // Byte 276 is where logging_en is encoded, so the raw block and the field agree from the start.
  // Everything else is zero.
  c.bytes[276] = 1;
  return c;
}

// Offsets count from the start of the whole block, so b must never point at the diagnosis slice
// itself. Byte 278 has no field and survives only in the raw copy.
void decode_diagnosis(const uint8_t* b, yk_config_t* c) {
  c->log_level = yk_get_le32(b + 264);
  c->driver_log_level = yk_get_le32(b + 268);
  c->lib_log_level = yk_get_le32(b + 272);
  c->logging_en = b[276];
  c->debug_info_en = b[277];
  c->image_dump_en = b[279];
  c->spi_hexdump_en = b[280];
  c->statistics_en = b[281];
  c->init_re_check = b[282];
}

// Copies the levels and the re-check switch into the separate globals that hold them. Needed after
// each decode into g_config, or those globals keep their old values.
void apply_levels() {
  g_log_level = static_cast<int>(g_config.log_level);
  g_driver_log_level = static_cast<int>(g_config.driver_log_level);
  g_lib_log_level = static_cast<int>(g_config.lib_log_level);
  MX4132_INIT_RE_CHECK = g_config.init_re_check;
}
}  // namespace

yk_config_t g_config = make_default_config();
uint8_t MX4132_INIT_RE_CHECK = 0;

// Needs YK_CONFIG_SIZE readable bytes at b; null is not checked here. The full copy also keeps
// bytes that no field covers, so yk_config_encode can give them back.
void yk_config_decode(const uint8_t* b, yk_config_t* c) {
  std::memcpy(c->bytes, b, YK_CONFIG_SIZE);
  c->auth_msg_flag = b[9];
  c->enroll_duplicate_check_en = b[10];
  c->enroll_token_check_en = b[11];
  c->auth_token_sign_en = b[12];
  c->capture_flag = b[14];
  c->status_low_coverage = yk_get_le32(b + 16);
  c->status_low_quality = yk_get_le32(b + 24);
  c->status_move_slow = yk_get_le32(b + 28);
  c->status_move_fast = yk_get_le32(b + 32);
  c->status_duplicate = yk_get_le32(b + 36);
  c->status_not_finger = yk_get_le32(b + 40);
  c->transfer_bytes_max = yk_get_le32(b + 64);
  c->max_fingers = yk_get_le32(b + 76);
  c->alg_max_tpl = yk_get_le32(b + 80);
  c->enroll_max_tpl = yk_get_le32(b + 84);
  c->enroll_sample_count = yk_get_le32(b + 88);
  c->enroll_force_samples = yk_get_le32(b + 92);
  c->image_quality_score = yk_get_le32(b + 96);
  // The cast keeps the bit pattern, so FF FF FF FF becomes -1, and encode's cast back restores the
  // same four bytes.
  c->image_valid_area = static_cast<int32_t>(yk_get_le32(b + 100));
  c->enroll_tips_check_en = yk_get_le32(b + 112);
  c->minArea = static_cast<int32_t>(yk_get_le32(b + 116));
  c->maxArea = yk_get_le32(b + 120);
  // Takes byte 124 alone; bytes 125 to 127 stay in the raw copy and are written back unchanged.
  c->enroll_tips_mode = b[124];
  c->deltaAng = b[128];
  c->enroll_non_finger_detect = b[132];
  c->verify_quality_score = yk_get_le32(b + 140);
  c->verify_valid_area = static_cast<int32_t>(yk_get_le32(b + 144));
  c->identify_non_finger_detect = b[152];
  c->update_template_outside_en = b[160];
  c->template_buff_en = b[161];
  c->image_rescan_cnt = b[164];
  c->rescan_overlap_area_threshold = b[168];
  c->slide_enroll_mode = yk_get_le32(b + 172);
  c->slide_enroll_get_image_cnt = b[176];
  c->standard_deviation_thr = yk_get_le32(b + 180);
  c->one_slide_enroll_max_tpls = b[184];
  c->slide_enroll_arealap_threshold = b[188];
  c->slide_enroll_speed_threshold = b[192];
  c->slide_verify_speed_threshold = b[196];
  c->spi_speed = yk_get_le32(b + 200);
  c->navigation_mode = static_cast<int32_t>(yk_get_le32(b + 208));
  c->dump_format = yk_get_le32(b + 244);
  decode_diagnosis(b, c);
  c->spi_master_index = b[480];
  c->synced = b[481];
}

void yk_config_encode(const yk_config_t* c, uint8_t* b) {
  // The raw copy must come first: the fields then overwrite their own bytes, so values corrected
  // after decoding reach b. In the opposite order the old bytes would undo them.
  std::memcpy(b, c->bytes, YK_CONFIG_SIZE);
  b[9] = c->auth_msg_flag;
  b[10] = c->enroll_duplicate_check_en;
  b[11] = c->enroll_token_check_en;
  b[12] = c->auth_token_sign_en;
  b[14] = c->capture_flag;
  yk_put_le32(b + 16, c->status_low_coverage);
  yk_put_le32(b + 24, c->status_low_quality);
  yk_put_le32(b + 28, c->status_move_slow);
  yk_put_le32(b + 32, c->status_move_fast);
  yk_put_le32(b + 36, c->status_duplicate);
  yk_put_le32(b + 40, c->status_not_finger);
  yk_put_le32(b + 64, c->transfer_bytes_max);
  yk_put_le32(b + 76, c->max_fingers);
  yk_put_le32(b + 80, c->alg_max_tpl);
  yk_put_le32(b + 84, c->enroll_max_tpl);
  yk_put_le32(b + 88, c->enroll_sample_count);
  yk_put_le32(b + 92, c->enroll_force_samples);
  yk_put_le32(b + 96, c->image_quality_score);
  yk_put_le32(b + 100, static_cast<uint32_t>(c->image_valid_area));
  yk_put_le32(b + 112, c->enroll_tips_check_en);
  yk_put_le32(b + 116, static_cast<uint32_t>(c->minArea));
  yk_put_le32(b + 120, c->maxArea);
  b[124] = c->enroll_tips_mode;
  b[128] = c->deltaAng;
  b[132] = c->enroll_non_finger_detect;
  yk_put_le32(b + 140, c->verify_quality_score);
  yk_put_le32(b + 144, static_cast<uint32_t>(c->verify_valid_area));
  b[152] = c->identify_non_finger_detect;
  b[160] = c->update_template_outside_en;
  b[161] = c->template_buff_en;
  b[164] = c->image_rescan_cnt;
  b[168] = c->rescan_overlap_area_threshold;
  yk_put_le32(b + 172, c->slide_enroll_mode);
  b[176] = c->slide_enroll_get_image_cnt;
  yk_put_le32(b + 180, c->standard_deviation_thr);
  b[184] = c->one_slide_enroll_max_tpls;
  b[188] = c->slide_enroll_arealap_threshold;
  b[192] = c->slide_enroll_speed_threshold;
  b[196] = c->slide_verify_speed_threshold;
  yk_put_le32(b + 200, c->spi_speed);
  yk_put_le32(b + 208, static_cast<uint32_t>(c->navigation_mode));
  yk_put_le32(b + 244, c->dump_format);
  yk_put_le32(b + 264, c->log_level);
  yk_put_le32(b + 268, c->driver_log_level);
  yk_put_le32(b + 272, c->lib_log_level);
  b[276] = c->logging_en;
  b[277] = c->debug_info_en;
  b[279] = c->image_dump_en;
  b[280] = c->spi_hexdump_en;
  b[281] = c->statistics_en;
  b[282] = c->init_re_check;
  b[480] = c->spi_master_index;
  b[481] = c->synced;
}

int yk_config_sync(const uint8_t* block) {
  if (block == nullptr) {
    YK_LOGE_CODE(YK_ERR_BAD_PARAMS);
    return YK_ERR_BAD_PARAMS;
  }
  // Decodes straight into g_config, so the previous configuration is gone before the limits below
  // are checked.
  yk_config_decode(block, &g_config);
  // The library holds five finger slots; a larger count would index past them.
  if (g_config.max_fingers > YK_CONFIG_MAX_FINGERS_LIMIT) {
    YK_LOGW("max_fingers %u is above %u, %u is used.", g_config.max_fingers, YK_CONFIG_MAX_FINGERS_LIMIT,
            YK_CONFIG_MAX_FINGERS_LIMIT);
    g_config.max_fingers = YK_CONFIG_MAX_FINGERS_LIMIT;
  }
  // The library refuses to load a stored finger with more sub-templates than
  // this maximum: below one enrollment's count, no finger enrolled now would
  // ever load again.
  if (g_config.alg_max_tpl < g_config.enroll_max_tpl) {
    YK_LOGW("alg_max_tpl %u is below enroll_max_tpl %u, %u is used.", g_config.alg_max_tpl, g_config.enroll_max_tpl,
            g_config.enroll_max_tpl);
    // With alg_max_tpl 10 and enroll_max_tpl 16, both end at 16. Only the field is raised; the raw
    // bytes still hold 10 until an encode writes the field over them.
    g_config.alg_max_tpl = g_config.enroll_max_tpl;
  }
  YK_LOGI("configuration is synced to TA.");
  apply_levels();
  // Must follow the decode, which filled synced from the client's byte 481.
  g_config.synced = 1;
  return 0;
}

int yk_config_diagnosis_sync(const uint8_t* block) {
  if (block == nullptr) {
    YK_LOGE_CODE(YK_ERR_BAD_PARAMS);
    return YK_ERR_BAD_PARAMS;
  }
  // Overlays the slice on the stored block first, because decode_diagnosis needs whole-block
  // offsets. Fields outside the slice, such as a corrected max_fingers, are not decoded again, and
  // synced stays as it was.
  std::memcpy(g_config.bytes + YK_CONFIG_DIAGNOSIS_OFFSET, block, YK_CONFIG_DIAGNOSIS_SIZE);
  decode_diagnosis(g_config.bytes, &g_config);
  apply_levels();
  return 0;
}

void yk_config_reset_for_test() {
  g_config = make_default_config();
  MX4132_INIT_RE_CHECK = 0;
  // Set directly, not through apply_levels, which would copy the zero levels of the default
  // configuration.
  g_log_level = g_driver_log_level = g_lib_log_level = 3;
}
