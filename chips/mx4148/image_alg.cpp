#define LOG_TAG "zarvotech:fw"
// The library's capture and image-information callbacks: the one place the
// driver calls into the algorithm library.
#include <cstring>

#include "chips/mx4148/image.h"
#include "src/FpSensorLib.h"
#include "yk_ta/common/log.h"

uint8_t mx4148_img_quality;
uint8_t mx4148_img_area;
uint8_t mx4148_img_cond;

int mx4148_get_imagedata(uint8_t* image, int arg) {
  (void)arg;
  if (image == nullptr) return YK_ERR_NULL_POINTER;
  if (mx4148_first_img_used == 0) {
    // The image taken when the touch was judged is the one to match.
    std::memcpy(image, mx4148_first_img, MX4148_PIXELS);
    mx4148_first_img_used = 1;
  } else {
    mx4148_capture_image(image);
  }
  zarvo_SendImageAndGetQualityAreaCond(image, &mx4148_img_quality, &mx4148_img_area, &mx4148_img_cond);
  return 0;
}

int mx4148_img_send_info_to_alg(uint8_t* quality, uint8_t* area, uint8_t* cond) {
  if (quality == nullptr || area == nullptr || cond == nullptr) return YK_ERR_NULL_POINTER;
  *quality = mx4148_img_quality;
  *area = mx4148_img_area;
  *cond = mx4148_img_cond;
  return 0;
}
