// Helpers the touch flows share: the check that the resources a flow works
// in exist, and the configured image size.
#pragma once
#include <cstdint>

#include "FpSensorLib/config_info.h"
#include "FpSensorLib/lib_state.h"
#include "SxLog.h"

// Bytes of one image (cols x rows of the configuration) when the
// configuration and the image buffers exist and the buffers hold that many
// bytes; 0 otherwise (no resources, or the size changed after the buffers
// were built).
inline uint32_t sx_flow_image_bytes() {
  const ST_ZarvoConfigInfo* c = g_zarvoConfigInfo;
  const ST_ZarvoImgeBuf* b = g_fp_image_buf;
  if (c == nullptr || b == nullptr) return 0;
  const uint64_t n = static_cast<uint64_t>(c->cols) * c->rows;
  if (n == 0 || n > b->size) return 0;
  return static_cast<uint32_t>(n);
}

// The matcher and image calls of the touch flows, in one table so that a
// test can script the algorithm's answers; g_flowOps starts as (and is
// reset to) SX_FLOW_OPS, the matcher's own entries.
struct sx_flow_ops {
  int16_t (*get_image_quality)(const uint8_t* image, ST_FpSensorImageInfo* info);
  int (*get_image_phy_area)(const uint8_t* image);
  int (*get_wet_percent)(const uint8_t* image, int width, int height);
  int (*bad_pix_repair)(uint8_t* image, int cols, int rows);
  int (*get_template)(uint8_t* image, ST_ZarvoTemplate* tpl, const ST_FpSensorImageInfo* info);
  int (*get_template_for_enroll)(uint8_t* image, ST_ZarvoTemplate* tpl);
  int (*verify_by_template)(ST_ZarvoTemplate* sample, int16_t* fingerIdx, int16_t* updateFlag, ST_HMatrix* hOut,
                            uint8_t quick);
  int (*get_verify_scores)();
  int (*get_verify_finger_id)();
  int (*get_verify_template_id)();
  int (*enroll_tips_template)(int32_t tipsEn, ST_ZarvoTemplate* tpl, int16_t fingerId, int16_t count, int32_t p1,
                              uint32_t p2, uint8_t p3, uint8_t p4);
  int (*enroll_by_template)(ST_ZarvoTemplate* tpl, int16_t fingerId, int16_t enrollIndex, uint8_t* result);
  int (*is_get_required_image)(ST_ZarvoTemplate* a, ST_ZarvoTemplate* b, uint8_t thr);
  int (*cover_area)(const uint8_t* img1, const uint8_t* img2, uint16_t rows, uint16_t cols, int r, float thr);
  int (*enroll_speed_fast_justify)(const uint8_t* prev, const uint8_t* cur, int width, int height);
  int (*abnormal_img_detect)(const uint8_t* image, int rows, int cols);
  int (*is_algo_mode4)();
  int (*enroll_non_finger)(const uint8_t* image, int rows, int cols, int8_t version, float* rate);
  int (*identify_non_finger)(const uint8_t* image, int rows, int cols, int8_t version, float* rate);
  int (*enroll_non_finger_v0)(const uint8_t* image);
  int (*identify_non_finger_v0)(const uint8_t* image, const void* unused);
  int (*fake_finger)(const uint8_t* image, int rows, int cols, int8_t type, float* rate);
  int (*true_false_finger)(const float* enrolled, const float* image, int rows, int cols, const ST_HMatrix* H,
                           int type, float* rate);
  int (*contrast_stretch)(const uint8_t* src, int width, int height, int colMargin, int rowMargin, uint8_t* dst,
                          float highFraction, float lowFraction);
  int (*filter_enhance)(const uint8_t* src, int width, int height, int radius, float param, uint8_t* dst);
};
extern sx_flow_ops g_flowOps;
extern const sx_flow_ops SX_FLOW_OPS;
