// Copies the saved raw image or the image base into the caller's buffer as little-endian 16-bit
// pixels, extra rows left out. A result of 0 also covers an unknown type and a missing source,
// where nothing is written.
#define LOG_TAG "zarvotech:sx41xx:core"
#include "base/codec.h"
#include "chips/sx41xx/sx41xx.h"
#include "yk_ta/common/log.h"

int sx41xx_save_img_data(uint8_t* buffer, uint32_t capacity, uint8_t type) {
  if (buffer == nullptr) {
    YK_DLOGE("'%s'.", yk_strerror(YK_ERR_NULL_POINTER));
    return YK_ERR_NULL_POINTER;
  }
  const sx41xx_buffer_t* source = nullptr;
  if (type == 0) {
    source = &sx41xx_state.saved_image;
  } else if (type == 1) {
    source = &sx41xx_state.base;
  } else {
    YK_DLOGE("Wrong chip data type ,check(0->raw, 1->base)");
    return 0;
  }
  const uint32_t words = static_cast<uint32_t>(sx41xx_sensor_area.columns) * sx41xx_sensor_area.rows;
  // The caller's buffer is sized by the caller: never write past it.
  if (capacity < words * 2) {
    YK_DLOGE("'%s'.", yk_strerror(YK_ERR_OVERFLOW));
    return YK_ERR_OVERFLOW;
  }
  // A minimum, not an equality: sx41xx_init_memory makes the base two words longer than the image.
  if (source->data == nullptr || source->bytes < words * 2) return 0;
  for (uint32_t i = 0; i < words; ++i) yk_put_le16(buffer + 2 * i, source->data[i]);
  return 0;
}
