// Shared helpers of the template-matching tests: the fixture, the library
// records reduced to (function, message) pairs, and rigid transforms.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "SxImgProc.h"
#include "sim/fingergen/fingergen.h"
#include "support/prim/kit.h"

namespace matchkit {

// Platform, logger and library logging at their start state around each test.
class match_test : public primkit::prim_test {};

// One library record: the function an error record names ("" for the other
// levels), its level and its message without the line or error prefix.
struct record {
  std::string func;
  uint32_t level;
  std::string message;
  bool operator==(const record&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const record& r) {
  return os << "{" << r.func << ", " << r.level << ", \"" << r.message << "\"}";
}

// The records of a mode-1 capture since the last call.
inline std::vector<record> records(primkit::lib_log_capture& cap) {
  std::vector<record> out;
  for (const auto& r : cap.records()) {
    primkit::error_form e;
    if (primkit::parse_error_record(r.text, &e)) {
      out.push_back({e.func, r.level, e.message});
      continue;
    }
    const size_t colon = r.text.find("]:");
    out.push_back({"", r.level, colon == std::string::npos ? r.text : r.text.substr(colon + 2)});
  }
  return out;
}

// An error record of func with message.
inline record error(const std::string& func, const std::string& message) { return {func, 5, message}; }

// ref = R(theta) test + t in double precision.
struct rigid {
  double theta, tx, ty;
  void apply(double x, double y, double* ox, double* oy) const {
    const double c = std::cos(theta), s = std::sin(theta);
    *ox = c * x - s * y + tx;
    *oy = s * x + c * y + ty;
  }
};

// The transform record of a rigid map (single-precision cosine and sine).
inline ST_HMatrix hmatrix(float theta, float tx, float ty) {
  const float c = std::cos(theta), s = std::sin(theta);
  return ST_HMatrix{{c, -s, tx, s, c, ty, 0, 0, 1}, theta};
}

// The smallest difference of two angles, in (-pi, pi].
inline double angle_gap(double a, double b) {
  double d = std::fmod(a - b, 2 * M_PI);
  if (d > M_PI) d -= 2 * M_PI;
  if (d <= -M_PI) d += 2 * M_PI;
  return d;
}

// Two w x h sensor windows on one master print: where a sample-window pixel
// appears in the template window, by the placements (rigid, no elastic
// part), and the rigid transform that is.
struct window_pair {
  fingergen::placement sample, tpl;
  int w, h;
  void map(float u, float v, float* x, float* y) const {
    float mx, my;
    fingergen::window_to_master(sample, w, h, u, v, &mx, &my);
    fingergen::master_to_window(tpl, w, h, mx, my, x, y);
  }
  rigid truth() const {
    float x0, y0, x1, y1;
    map(0, 0, &x0, &y0);
    map(1, 0, &x1, &y1);
    return {std::atan2(static_cast<double>(y1 - y0), static_cast<double>(x1 - x0)), x0, y0};
  }
};

}  // namespace matchkit
