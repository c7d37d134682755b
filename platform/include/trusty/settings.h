// Device settings the platform fixes for the application. The normal world
// cannot change them.
#pragma once
#include <cstdint>

namespace trusty {

struct ta_settings {
  // Provisioning state: the commands that hand raw images, raw SPI traffic or
  // templates to the normal world work only while it is on.
  bool factory_mode;
  // The SPI controller the sensor hangs on.
  uint8_t spi_controller;
};

const ta_settings& settings();

}  // namespace trusty
