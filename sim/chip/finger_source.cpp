// Finger sources: procedural print, PGM print, and the shared patch helpers.
#include "sim/chip/finger_source.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sim/chip/chip.h"
#include "tools/lib/image_file.h"

namespace chipsim {

namespace {

constexpr float PI = 3.14159265358979f;
// Fingertip outline: an ellipse of these semi-axes (sensor pixels) at full
// pressure, so a centred finger covers every sensor of this system.
constexpr float TIP_SEMI_X = 120.0f;
constexpr float TIP_SEMI_Y = 160.0f;

float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Contact shrinks with light pressure.
float tip_scale(float pressure) {
  float p = pressure < 0.2f ? 0.2f : (pressure > 1.5f ? 1.5f : pressure);
  return std::sqrt(p);
}

bool inside_tip(float fx, float fy, float scale) {
  float ax = TIP_SEMI_X * scale, ay = TIP_SEMI_Y * scale;
  return (fx * fx) / (ax * ax) + (fy * fy) / (ay * ay) <= 1.0f;
}

// Wet fingers fill the valleys, dry ones break the ridges.
float apply_condition(float depth, finger_condition c, uint64_t seed, int fx, int fy) {
  if (c == finger_condition::wet) return clamp01(0.45f + 0.55f * depth);
  if (c == finger_condition::dry) {
    uint32_t h = sim_hash(seed ^ 0xD27, static_cast<uint32_t>(fx >> 2), static_cast<uint32_t>(fy >> 2), 7);
    return (h % 100) < 30 ? depth * 0.2f : depth * 0.85f;
  }
  return depth;
}

void size_patch(int x0, int y0, int width, int height, finger_patch* out) {
  out->x0 = x0;
  out->y0 = y0;
  out->width = width;
  out->height = height;
  out->depth.assign(static_cast<size_t>(width) * height, 0.0f);
  out->contact.assign(static_cast<size_t>(width) * height, 0);
}

// Walks the fingertip pixels of a patch: sample(rx, ry) gets the point turned
// into print coordinates and returns its depth, or a negative value where the
// print has no finger.
template <typename Sample>
int render_tip(const touch_params& t, int x0, int y0, int width, int height, finger_patch* out, Sample sample) {
  if (width <= 0 || height <= 0 || out == nullptr) return -200;
  size_patch(x0, y0, width, height, out);
  const float a = -t.angle_deg * PI / 180.0f;
  const float ca = std::cos(a), sa = std::sin(a);
  const float scale = tip_scale(t.pressure);
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) {
      float fx = static_cast<float>(x0 + i), fy = static_cast<float>(y0 + j);
      if (!inside_tip(fx, fy, scale)) continue;
      float d = sample(ca * fx - sa * fy, sa * fx + ca * fy);
      if (d < 0) continue;
      size_t k = static_cast<size_t>(j) * width + i;
      out->depth[k] = apply_condition(d, t.condition, t.seed, x0 + i, y0 + j);
      out->contact[k] = 1;
    }
  }
  return 0;
}

class procedural_source : public finger_source {
 public:
  explicit procedural_source(float period) : period_(period > 2.0f ? period : 2.0f) {}

  int render(const touch_params& t, int x0, int y0, int width, int height, finger_patch* out) override {
    // The arcs' centre lies 180..300 pixels from the tip centre in a seeded
    // direction: curved ridges, never straight rows.
    uint32_t h = sim_hash(t.seed, 0x51, 0, 0);
    float dir = static_cast<float>(h % 3600) * (2 * PI / 3600.0f);
    float dist = 180.0f + static_cast<float>((h >> 12) % 120);
    float cx = dist * std::cos(dir), cy = dist * std::sin(dir);
    float phase = static_cast<float>((h >> 20) % 628) / 100.0f;
    return render_tip(t, x0, y0, width, height, out, [&](float rx, float ry) {
      return 0.5f + 0.5f * std::cos(2 * PI * std::hypot(rx - cx, ry - cy) / period_ + phase);
    });
  }

 private:
  float period_;
};

class image_source : public finger_source {
 public:
  image_source(int w, int h, std::vector<uint8_t> grey) : w_(w), h_(h), grey_(std::move(grey)) { prepare(); }

  int render(const touch_params& t, int x0, int y0, int width, int height, finger_patch* out) override {
    // The seed jitters the crop by up to +-16 pixels around the print centre.
    uint32_t hh = sim_hash(t.seed, 0x1A, 0, 0);
    float jx = static_cast<float>(static_cast<int>(hh % 33) - 16);
    float jy = static_cast<float>(static_cast<int>((hh >> 8) % 33) - 16);
    float cx = static_cast<float>(w_) / 2 + jx, cy = static_cast<float>(h_) / 2 + jy;
    return render_tip(t, x0, y0, width, height, out, [&](float rx, float ry) {
      float px = cx + rx, py = cy + ry;
      int ix = static_cast<int>(std::floor(px)), iy = static_cast<int>(std::floor(py));
      if (ix < 0 || iy < 0 || ix + 1 >= w_ || iy + 1 >= h_) return -1.0f;
      if (!foreground_[static_cast<size_t>(iy) * w_ + ix]) return -1.0f;
      float ux = px - static_cast<float>(ix), uy = py - static_cast<float>(iy);
      auto g = [&](int x, int y) { return static_cast<float>(grey_[static_cast<size_t>(y) * w_ + x]); };
      float v = (1 - uy) * ((1 - ux) * g(ix, iy) + ux * g(ix + 1, iy)) + uy * ((1 - ux) * g(ix, iy + 1) + ux * g(ix + 1, iy + 1));
      return clamp01((light_ - v) / (light_ - dark_));
    });
  }

 private:
  // Grey levels of deep ridges and of valleys (5th and 95th percentiles of the
  // print's foreground), and the foreground: 8 x 8 blocks that are not blank.
  void prepare() {
    constexpr int B = 8;
    foreground_.assign(grey_.size(), 0);
    for (int by = 0; by < h_; by += B) {
      for (int bx = 0; bx < w_; bx += B) {
        int lo = 255, hi = 0;
        for (int y = by; y < std::min(by + B, h_); ++y)
          for (int x = bx; x < std::min(bx + B, w_); ++x) {
            int v = grey_[static_cast<size_t>(y) * w_ + x];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
          }
        // A block of the finger has dark ridges and contrast.
        uint8_t fg = (lo < 160 && hi - lo > 40) ? 1 : 0;
        for (int y = by; y < std::min(by + B, h_); ++y)
          for (int x = bx; x < std::min(bx + B, w_); ++x) foreground_[static_cast<size_t>(y) * w_ + x] = fg;
      }
    }
    std::vector<int> hist(256, 0);
    int n = 0;
    for (size_t k = 0; k < grey_.size(); ++k)
      if (foreground_[k]) {
        ++hist[grey_[k]];
        ++n;
      }
    if (n == 0) return;
    int acc = 0;
    bool have_dark = false;
    for (int v = 0; v < 256; ++v) {
      acc += hist[v];
      if (!have_dark && acc * 20 >= n) {
        dark_ = static_cast<float>(v);
        have_dark = true;
      }
      if (acc * 20 >= n * 19) {
        light_ = static_cast<float>(v);
        break;
      }
    }
    if (light_ - dark_ < 16) light_ = dark_ + 16;
  }

  int w_, h_;
  std::vector<uint8_t> grey_;
  std::vector<uint8_t> foreground_;
  float dark_ = 40, light_ = 220;
};

}  // namespace

float touch_view::depth(int x, int y) const {
  if (patch == nullptr) return 0;
  int fx = x - columns / 2 - dx - patch->x0, fy = y - rows / 2 - dy - patch->y0;
  if (fx < 0 || fy < 0 || fx >= patch->width || fy >= patch->height) return 0;
  return patch->depth[static_cast<size_t>(fy) * patch->width + fx];
}

bool touch_view::contact(int x, int y) const {
  if (patch == nullptr) return false;
  int fx = x - columns / 2 - dx - patch->x0, fy = y - rows / 2 - dy - patch->y0;
  if (fx < 0 || fy < 0 || fx >= patch->width || fy >= patch->height) return false;
  return patch->contact[static_cast<size_t>(fy) * patch->width + fx] != 0;
}

std::unique_ptr<finger_source> make_procedural_source(float period) {
  return std::unique_ptr<finger_source>(new procedural_source(period));
}

std::string fingerprint_data_path(const std::string& relative) {
  const char* dir = std::getenv("ZARVO_DATA_DIR");
  if (dir == nullptr || dir[0] == '\0') return "";
  return std::string(dir) + "/fingerprints/" + relative;
}

int make_image_source(const std::string& path, std::unique_ptr<finger_source>* out) {
  if (out == nullptr || path.empty() || path.size() > 1024 || path.find('\0') != std::string::npos) return -200;
  std::string full = path;
  if (path[0] != '/') {
    // Names inside the data directory never climb out of it.
    if (path.find("..") != std::string::npos) return -200;
    full = fingerprint_data_path(path);
    if (full.empty()) return -2;
  }
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  if (zarvofp_read_pgm(full, &w, &h, &px, PRINT_MAX_SIDE) != 0) return -2;
  out->reset(new image_source(w, h, std::move(px)));
  return 0;
}

}  // namespace chipsim

#ifndef ZARVO_HAVE_FINGERGEN
namespace chipsim {
// This build has no generator; generator_source.cpp provides it when it does.
std::unique_ptr<finger_source> make_generator_source() { return nullptr; }
void generator_cache_set_limit(size_t) {}
uint64_t generator_masters_grown() { return 0; }
}  // namespace chipsim
#endif
