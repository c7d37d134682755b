// The chip personalities. Every value the drivers leave to the chip is chosen
// here: the calibration curves cross the drivers' targets near their start
// DACs (finger detect 512 at DAC 27 / 60 on mx4132 / mx4148, 700 at the sx41xx
// defaults; image middles 512 / 868 at the default image DACs), and the image
// slopes put one DAC step (mx4132, mx4148) or Dac_Minus steps (sx41xx) inside
// the dead-pixel tests' 200..1000 window.
#include <map>

#include "sim/chip/chip.h"

namespace chipsim {

namespace {

std::vector<int> rows_every8(int first, int count) {
  std::vector<int> r;
  for (int j = 0; j < count; ++j) r.push_back(first + 8 * j);
  return r;
}

// OTP bytes of an sx41xx chip: foundry probe byte 2, no extra parameters
// (byte 14 mark 0), serial number in 16..18 and 20..25, kind and version in 19.
std::array<uint8_t, 32> sx_otp(uint8_t kind_version, uint8_t serial_seed) {
  std::array<uint8_t, 32> o{};
  o[2] = 0x5A;
  o[14] = 0x18;
  const int serial[9] = {16, 17, 18, 20, 21, 22, 23, 24, 25};
  for (int i = 0; i < 9; ++i) o[serial[i]] = static_cast<uint8_t>(serial_seed + 0x11 * i);
  o[19] = kind_version;
  return o;
}

chip_profile mx4132(bool smic) {
  chip_profile p;
  p.name = smic ? "mx4132-smic" : "mx4132";
  p.family = chip_family::mx4132;
  p.chip_id = 0x4132;
  p.has_foundry_sfr = true;
  p.foundry_sfr = smic ? 0x4C : 0x00;  // bits 7..2: 0x13 SMIC, 0 DB
  p.otp_kind = otp_access::db;
  p.otp[3] = 0x08;   // frequency value
  p.otp[19] = 0x02;  // chip version C
  p.columns = 64;
  p.rows = 80;
  p.nav_rows = {8, 9, 24, 25, 40, 41, 56, 57, 72, 73};
  p.fdt.blocks = 4;
  p.fdt.base_addr = smic ? 0xE0 : 0xB0;
  p.fdt.raw_addr = smic ? 0xE8 : 0xB8;
  p.fdt.dac_ref = 27;
  p.fdt.level_at_ref = 500;
  p.fdt.slope = 40;
  p.fdt.block_offset = {-6, 3, 8, -4, 0, 0, 0, 0};
  p.fdt.finger_drop = 250;
  p.image.dac_ref = 54;
  p.image.level_at_ref = 1900;
  p.image.slope = 600;
  p.seed = smic ? 0x4132A : 0x4132;
  return p;
}

chip_profile mx4148() {
  chip_profile p;
  p.name = "mx4148";
  p.family = chip_family::mx4148;
  p.chip_id = 0x4148;
  p.columns = 56;
  p.rows = 56;
  p.reverse_quads = true;
  p.one_byte_wake = true;
  p.nav_frames_in_fdt = true;
  p.nav_rows = rows_every8(4, 7);
  p.fdt.blocks = 1;
  p.fdt.grid_columns = 1;
  p.fdt.grid_rows = 1;
  p.fdt.dac_ref = 60;
  p.fdt.level_at_ref = 500;
  p.fdt.slope = 40;
  p.fdt.finger_drop = 150;
  p.image.dac_ref = 52;
  p.image.level_at_ref = 1900;
  p.image.slope = 600;
  p.seed = 0x4148;
  return p;
}

// Common sx41xx values; the image level is 3440 with the transmitter on at the
// reference DAC (middle 860) and one tx_off_rise higher with it off.
chip_profile sx41xx(const char* name, uint16_t id) {
  chip_profile p;
  p.name = name;
  p.family = chip_family::sx41xx;
  p.chip_id = id;
  p.has_foundry_word = true;
  p.fifo_check_bytes = true;
  p.fdt.has_tx_switch = true;
  p.fdt.tx_off_rise = 15;
  p.fdt.level_at_ref = 675;
  p.fdt.slope = 12;
  p.fdt.block_offset = {-5, 4, 2, -3, 0, 0, 0, 0};
  p.fdt.finger_drop = 300;
  p.image.level_at_ref = 3440;
  p.image.pixel_max = 4092;
  // Navigation frames read the bare pad a little under the image base the
  // driver subtracts them from, so every bare difference is a small positive
  // value spread over the scan's noise (never clipped to 0): the floors of
  // the navigation difference are taken from those values.
  p.nav_level_drop = 16;
  p.nav_noise = 8;
  p.seed = id;
  return p;
}

chip_profile sx_long(const char* name, uint16_t id, bool narrow) {
  chip_profile p = sx41xx(name, id);
  p.fdt.grid_columns = 1;
  p.fdt.grid_rows = 4;
  p.fdt.dac_mask = 0xFF;
  p.image.dac_mask = 0xFF;
  if (narrow) {
    p.columns = 36;
    p.rows = 176;
    p.extra_rows = 0;
    p.variant_word = 0x0FFF;
    p.nav_rows = rows_every8(3, 22);
    p.fdt.dac_ref = 112;
    p.image.dac_ref = 95;
    p.image.slope = 40;       // Dac_Minus 14 steps: 560
    p.image.tx_off_rise = 80;
  } else {
    p.columns = 40;
    p.rows = 196;
    p.extra_rows = 4;
    p.variant_word = 0x7FFF;
    p.nav_rows = rows_every8(3, 25);
    p.fdt.dac_ref = 122;
    p.image.dac_ref = 148;
    p.image.slope = 25;       // Dac_Minus 24 steps: 600
    p.image.tx_off_rise = 50;
  }
  return p;
}

chip_profile sx_square(const char* name, uint16_t id) {
  chip_profile p = sx41xx(name, id);
  p.foundry_word = 0x13 << 2;  // db
  p.otp_kind = otp_access::db;
  p.image.dac_ref = 60;
  p.image.slope = 50;          // Dac_Minus 11 steps: 550
  p.image.tx_off_rise = 100;
  if (id == 0x4156) {
    p.columns = 56;
    p.rows = 56;
    p.nav_rows = rows_every8(4, 7);
    p.fdt.dac_ref = 65;
    p.otp = sx_otp(0x02, 0x30);
  } else {
    p.columns = 64;
    p.rows = 80;
    p.nav_rows = rows_every8(4, 10);
    p.fdt.base_addr = 0xE0;
    p.fdt.raw_addr = 0xE8;
    p.fdt.dac_ref = 68;
    p.fdt.level_at_ref = 680;
    p.fdt.slope = 20;
    p.otp = sx_otp(0x02, 0x40);
  }
  return p;
}

std::map<std::string, chip_profile> build_profiles() {
  std::map<std::string, chip_profile> m;
  m["mx4132"] = mx4132(false);
  m["mx4132-smic"] = mx4132(true);
  m["mx4148"] = mx4148();
  chip_profile a = sx_long("sx4164", 0x4164, false);
  a.otp_kind = otp_access::smic_efuse;  // sub-id 0x4164 is always a SMIC part
  a.otp = sx_otp(0x12, 0x10);           // kind 1 (4164 smic), version C
  m[a.name] = a;
  chip_profile b = sx_long("sx4164-36x176", 0x4164, true);
  b.otp_kind = otp_access::smic_efuse;
  b.otp = sx_otp(0x22, 0x18);           // kind 2: the 36 x 176 part
  m[b.name] = b;
  chip_profile c = sx_long("sx4172", 0x4172, false);
  c.foundry_word = 0x13 << 2;           // db
  c.otp_kind = otp_access::db;
  c.otp = sx_otp(0x32, 0x20);           // kind 3 (4164 db)
  c.reverse_quads = true;
  m[c.name] = c;
  chip_profile d = sx_long("sx4180", 0x4180, true);
  d.foundry_word = 0x17 << 2;           // nexchip
  d.otp_kind = otp_access::nexchip;
  d.otp = sx_otp(0x42, 0x28);
  m[d.name] = d;
  m["sx4156"] = sx_square("sx4156", 0x4156);
  m["sx4133"] = sx_square("sx4133", 0x4133);
  return m;
}

const std::map<std::string, chip_profile>& profiles() {
  static const std::map<std::string, chip_profile> m = build_profiles();
  return m;
}

}  // namespace

int chip_profile_by_name(const std::string& name, chip_profile* out) {
  const std::string key = name.rfind("sim:", 0) == 0 ? name.substr(4) : name;
  auto it = profiles().find(key);
  if (it == profiles().end() || out == nullptr) return -1;
  *out = it->second;
  return 0;
}

const std::vector<std::string>& chip_profile_names() {
  static const std::vector<std::string> names = {"mx4132", "mx4132-smic", "mx4148", "sx4164", "sx4164-36x176",
                                                 "sx4172", "sx4180", "sx4156", "sx4133"};
  return names;
}

}  // namespace chipsim
