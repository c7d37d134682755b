// The synthetic fingerprint generator behind the finger-source interface.
// Built only when sim/fingergen/fingergen.h is part of the tree.
#ifdef ZARVO_HAVE_FINGERGEN
#include <deque>
#include <utility>

#include "sim/chip/finger_source.h"
#include "sim/fingergen/fingergen.h"

namespace chipsim {

namespace {

class generator_source : public finger_source {
 public:
  int render(const touch_params& t, int x0, int y0, int width, int height, finger_patch* out) override {
    if (width <= 0 || height <= 0 || out == nullptr) return -200;
    const fingergen::master& m = master_for(t.seed);
    fingergen::impression_params p;
    p.seed = t.seed * 2654435761u + 17;
    p.width = width;
    p.height = height;
    p.fixed_placement = true;
    // The master point under the patch centre; the fingertip centre is the
    // master's centre.
    p.place.angle_deg = t.angle_deg;
    p.place.cx = static_cast<float>(m.width) / 2 + static_cast<float>(x0) + static_cast<float>(width) / 2;
    p.place.cy = static_cast<float>(m.height) / 2 + static_cast<float>(y0) + static_cast<float>(height) / 2;
    p.pressure = t.pressure;
    p.cond = t.condition == finger_condition::dry   ? fingergen::condition::dry
             : t.condition == finger_condition::wet ? fingergen::condition::wet
                                                    : fingergen::condition::normal;
    fingergen::impression im = fingergen::make_impression(m, p);
    size_t n = static_cast<size_t>(width) * height;
    if (im.width != width || im.height != height || im.depth.size() != n || im.contact.size() != n) return -5;
    out->x0 = x0;
    out->y0 = y0;
    out->width = width;
    out->height = height;
    out->depth = std::move(im.depth);
    out->contact = std::move(im.contact);
    return 0;
  }

 private:
  // Every touch gets a source of its own, and building a master costs far
  // more than an impression: the masters of the last few fingers are kept
  // for the whole process (a master is a pure function of its seed).
  static const fingergen::master& master_for(uint64_t seed) {
    static std::deque<std::pair<uint64_t, fingergen::master>> kept;
    for (const auto& k : kept)
      if (k.first == seed) return k.second;
    if (kept.size() == kKeptMasters) kept.pop_front();
    fingergen::master_params mp;
    mp.seed = seed;
    kept.emplace_back(seed, fingergen::make_master(mp));
    return kept.back().second;
  }
  static constexpr size_t kKeptMasters = 4;
};

}  // namespace

std::unique_ptr<finger_source> make_generator_source() {
  return std::unique_ptr<finger_source>(new generator_source());
}

}  // namespace chipsim
#endif
