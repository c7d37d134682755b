// sx41xx save_img_data: the copy is bounded by the caller's capacity.
#include <gtest/gtest.h>

#include <vector>

#include "chips/sx41xx/sx41xx.h"

namespace {

struct area_guard {
  sx41xx_area_t area = sx41xx_sensor_area;
  sx41xx_state_t state = sx41xx_state;
  ~area_guard() {
    sx41xx_sensor_area = area;
    sx41xx_state = state;
  }
};

TEST(Sx41xxSaveImgData, CopiesWithinTheCapacity) {
  area_guard guard;
  sx41xx_sensor_area = {4, 2, 0};
  std::vector<uint16_t> base = {0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C, 0x0D0E, 0x0F10, 0xCCCC, 0xCCCC};
  std::vector<uint16_t> raw(8, 0x0ABC);
  sx41xx_state.base = {base.data(), static_cast<uint32_t>(base.size() * 2)};
  sx41xx_state.saved_image = {raw.data(), static_cast<uint32_t>(raw.size() * 2)};

  std::vector<uint8_t> out(20, 0xEE);
  ASSERT_EQ(sx41xx_save_img_data(out.data(), 16, 1), 0);
  // columns x rows words, little-endian; the CRC word behind the base stays home.
  EXPECT_EQ(out, (std::vector<uint8_t>{0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07, 0x0A, 0x09, 0x0C, 0x0B, 0x0E,
                                       0x0D, 0x10, 0x0F, 0xEE, 0xEE, 0xEE, 0xEE}));
  ASSERT_EQ(sx41xx_save_img_data(out.data(), 16, 0), 0);
  EXPECT_EQ(out[0], 0xBC);
  EXPECT_EQ(out[15], 0x0A);

  // Too small: nothing written, -202.
  std::vector<uint8_t> small(15, 0xEE);
  EXPECT_EQ(sx41xx_save_img_data(small.data(), 15, 1), -202);
  EXPECT_EQ(small, std::vector<uint8_t>(15, 0xEE));
  EXPECT_EQ(sx41xx_save_img_data(nullptr, 16, 1), -201);

  // No saved image: nothing to copy; an unknown type is only logged.
  sx41xx_state.saved_image = {nullptr, 0};
  std::fill(out.begin(), out.end(), 0xEE);
  EXPECT_EQ(sx41xx_save_img_data(out.data(), 16, 0), 0);
  EXPECT_EQ(sx41xx_save_img_data(out.data(), 16, 2), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(20, 0xEE));
}

}  // namespace
