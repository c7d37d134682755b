// zarvofp-client's factory steps: images, raw data and templates between
// the application (in factory mode, the platform's provisioning state) and
// files, through factory transfers (zarvofp_client_transfer).
#pragma once
#include <cstdint>
#include <string>

#include "tools/lib/zarvofp_client.h"

// What the steps need from the session.
struct factory_session {
  zarvofp_client_t* client = nullptr;
  int timeout_ms = 5000;
  uint32_t columns = 0, rows = 0;  // the sensor's, from the session's 'start'; 0 before
  // Prints the application's log records of a reply; null: they are not shown.
  void (*print_logs)(const zarvofp_reply_t& r) = nullptr;
};

// Each step prints what it did and returns 0, or prints why not and
// returns -1 (a refused or failed command, a file that cannot be read or
// written, no 'start' before it).
// image FILE: captures a normal image (0x4004) and writes it as a grey PNG
// of columns x rows.
int factory_step_image(const factory_session& s, const std::string& path);
// rawdata FILE: the raw data of the last scan (0x401f, selector 0) as its
// columns x rows little-endian u16 words (the sx41xx drivers keep them
// while the configuration's image_dump_en is set).
int factory_step_rawdata(const factory_session& s, const std::string& path);
// template-out FILE: captures an image and its template (0x400e) and writes
// the template's bytes.
int factory_step_template_out(const factory_session& s, const std::string& path);
// template-in FILE: enrolls the template in FILE (0x400f) into the library's
// test finger: its first two bytes select the finger slot and the enroll
// index (0 and 0 in a template of template-out).
int factory_step_template_in(const factory_session& s, const std::string& path);
