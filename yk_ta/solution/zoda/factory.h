// Factory mode: the device's provisioning state, set by the platform
// (trusty::settings().factory_mode) and never by the client.
//
// The commands and configuration switches below hand raw images, raw SPI
// traffic, templates or matcher internals to the normal world, or write
// templates into the library without an enrollment token. Outside factory
// mode the dispatcher answers such a command with -203 without running it,
// and a switch counts as off whatever the client set. This table is the one
// place that says what is gated.
#pragma once
#include <cstddef>
#include <cstdint>

enum class yk_factory_kind : uint8_t {
  command,        // code: the command code
  config_switch,  // code: the switch's byte offset in the configuration block
};

struct yk_factory_item_t {
  yk_factory_kind kind;
  uint32_t code;
  const char* name;  // for the log and for review
};

inline constexpr uint32_t YK_CONFIG_SPI_HEXDUMP_EN_OFFSET = 280;

inline constexpr yk_factory_item_t YK_FACTORY_GATED[] = {
    {yk_factory_kind::command, 0x1008, "YK_CMD_TA_XFER_SPI_DATA"},               // raw SPI traffic
    {yk_factory_kind::command, 0x101d, "YK_CMD_TA_SET_AUTOTEST_MODE"},           // relaxes every later enrollment
    {yk_factory_kind::command, 0x4004, "YK_CMD_TA_APK_GET_IMAGE"},               // raw image
    {yk_factory_kind::command, 0x4008, "YK_CMD_TA_APK_SET_PARA"},                // enroll samples, sub-template maximum
    {yk_factory_kind::command, 0x400c, "YK_CMD_TA_APK_ENROLL_BY_IMAGE"},         // test finger from an image
    {yk_factory_kind::command, 0x400d, "YK_CMD_TA_APK_IDENTIFY_BY_IMAGE"},       // matcher probe by image
    {yk_factory_kind::command, 0x400e, "YK_CMD_TA_APK_GET_IMAGE_AND_TPL"},       // raw image and its template
    {yk_factory_kind::command, 0x400f, "YK_CMD_TA_APK_ENROLL_FINGER_BY_TPL"},    // template in without a token
    {yk_factory_kind::command, 0x4010, "YK_CMD_TA_APK_IDENTIFY_FINGER_BY_TPL"},  // matcher probe by template
    {yk_factory_kind::command, 0x4011, "YK_CMD_TA_APK_SAVE_TEMPLATE_TEST"},      // marks a test template valid
    {yk_factory_kind::command, 0x4012, "YK_CMD_TA_APK_UPDATE_TEMPLATE_TEST"},    // template update outside a match
    {yk_factory_kind::command, 0x4013, "YK_CMD_TA_APK_DEL_TEMPLATE_TEST"},       // deletes a library slot
    {yk_factory_kind::command, 0x401f, "YK_CMD_TA_APK_GET_RAWDATA"},             // raw sensor data
    {yk_factory_kind::command, 0x4020, "YK_CMD_TA_APK_TRANSFER"},                // chunked factory images and templates
    {yk_factory_kind::command, 0x4100, "YK_CMD_TA_DEAD_PIXEL"},                  // sensor test, raw access
    {yk_factory_kind::command, 0x4101, "YK_CMD_TA_CHECKER_BOARD"},               // sensor test, raw access
    {yk_factory_kind::command, 0x4102, "YK_CMD_TA_SCENE"},                       // enrolls a captured test finger
    {yk_factory_kind::command, 0x5104, "YK_CMD_TA_GET_ALG_DIAGNOSIS_DATA"},      // matcher internals
    {yk_factory_kind::config_switch, YK_CONFIG_SPI_HEXDUMP_EN_OFFSET, "spi_hexdump_en"},  // SPI bytes in the log
};

// The platform's factory-mode setting.
bool yk_factory_mode();

// The table entry of (kind, code), or null when it is not gated.
const yk_factory_item_t* yk_factory_find(yk_factory_kind kind, uint32_t code);

// True when (kind, code) may act now: it is not in the table, or factory
// mode is on.
bool yk_factory_allows(yk_factory_kind kind, uint32_t code);
