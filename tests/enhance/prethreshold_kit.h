// Shared pieces of the pre-threshold pipeline's tests: a fixture that also
// resets the function-time switches, a millisecond clock on the platform's
// virtual clock, ST_Image makers with padded rows, and sensor-size crops of
// the real fingerprints.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "SxImgEnhance.h"
#include "SxImgProc.h"
#include "SxLog.h"
#include "support/prim/kit.h"
#include "trusty/time.h"
#include "trusty_host/control.h"

namespace enh3 {

using primkit::image;

class pre_test : public primkit::prim_test {
 protected:
  void SetUp() override {
    prim_test::SetUp();
    clear_timing();
  }
  void TearDown() override {
    clear_timing();
    prim_test::TearDown();
  }
  static void clear_timing() {
    g_printFuncTime = 0;
    g_timestampFunc = nullptr;
  }
};

// The library's clock on the virtual platform clock: every reading first
// moves the clock on by step_ms, so each timed step costs a known time.
class virtual_ms_clock {
 public:
  explicit virtual_ms_clock(int64_t step_ms) {
    step() = step_ms;
    trusty::host::clock_use_virtual(true);
    trusty::host::clock_set_ns(1'000'000'000);
    g_timestampFunc = &read;
    g_printFuncTime = 1;
  }
  ~virtual_ms_clock() {
    g_printFuncTime = 0;
    g_timestampFunc = nullptr;
    trusty::host::clock_use_virtual(false);
  }
  virtual_ms_clock(const virtual_ms_clock&) = delete;
  virtual_ms_clock& operator=(const virtual_ms_clock&) = delete;

 private:
  static int64_t& step() {
    static int64_t s = 1;
    return s;
  }
  static uint64_t read() {
    trusty::host::clock_advance_ns(step() * 1'000'000);
    int64_t ns = 0;
    trusty::gettime(0, 0, &ns);
    return static_cast<uint64_t>(ns / 1'000'000);
  }
};

// An 8-bit ST_Image holding im (rows through the image's rowStep; the
// padding bytes of each row set to pad). Released with the holder.
class st_image {
 public:
  // (get() is null when the image cannot be created, as under heap faults.)
  explicit st_image(const image<uint8_t>& im, uint8_t pad = 0) : st_image(im.rows, im.cols, pad) {
    if (img_ == nullptr) return;
    for (int y = 0; y < im.rows; ++y) std::memcpy(row(y), &im.px[static_cast<size_t>(y) * im.cols], static_cast<size_t>(im.cols));
  }
  st_image(int rows, int cols, uint8_t pad = 0) {
    ST_Size size{rows, cols};
    img_ = SxCreateImage(&size, DEPTH_8U);
    if (img_ != nullptr) std::memset(img_->imageData, pad, static_cast<size_t>(img_->imageSize));
  }
  ~st_image() { SxReleaseImage(&img_); }
  st_image(const st_image&) = delete;
  st_image& operator=(const st_image&) = delete;

  ST_Image* get() const { return img_; }
  uint8_t* row(int y) const { return img_->imageData + static_cast<size_t>(y) * static_cast<size_t>(img_->rowStep); }
  // The width x height pixels as a dense image.
  image<uint8_t> pixels() const {
    image<uint8_t> im(img_->height, img_->width);
    for (int y = 0; y < img_->height; ++y) std::memcpy(&im.px[static_cast<size_t>(y) * im.cols], row(y), static_cast<size_t>(im.cols));
    return im;
  }

 private:
  ST_Image* img_ = nullptr;
};

// A rows x cols crop from the middle of a real fingerprint; false (the
// caller skips) without the data folder.
inline bool finger_crop(const std::string& name, int rows, int cols, image<uint8_t>* out, int dy = 0, int dx = 0) {
  image<uint8_t> full;
  if (!primkit::load_fingerprint(name, &full)) return false;
  *out = primkit::crop(full, (full.rows - rows) / 2 + dy, (full.cols - cols) / 2 + dx, rows, cols);
  return true;
}

#define ENH3_NEEDS_FINGER(name, rows, cols, out) \
  if (!::enh3::finger_crop(name, rows, cols, out)) GTEST_SKIP() << "no fingerprint data (" << name << ")"

// Grey levels of an 8-bit image widened to 16 bits.
inline image<uint16_t> widen(const image<uint8_t>& im) { return primkit::convert<uint16_t>(im); }

// The texts of the records that contain part.
inline std::vector<std::string> matching(const std::vector<std::string>& texts, const std::string& part) {
  std::vector<std::string> out;
  for (const auto& t : texts)
    if (t.find(part) != std::string::npos) out.push_back(t);
  return out;
}

}  // namespace enh3
