// The synthetic fingerprint generator behind the finger-source interface.
// Built only when sim/fingergen/fingergen.h is part of the tree.
#ifdef ZARVO_HAVE_FINGERGEN
#include <memory>
#include <mutex>
#include <vector>

#include "sim/chip/finger_source.h"
#include "sim/fingergen/fingergen.h"

namespace chipsim {

namespace {

// Growing a master takes some hundred times longer than rendering a touch of
// it, and every placement makes a new source, while a user puts the same few
// fingers down again and again: the process keeps the masters it grew, by
// seed, the most recently used first. A master is a pure function of its
// seed, so a kept one is the one regrowing would give.
class master_cache {
 public:
  std::shared_ptr<const fingergen::master> get(uint64_t seed) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t i = 0; i < kept_.size(); ++i) {
        if (kept_[i].seed != seed) continue;
        entry e = kept_[i];
        kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i));
        kept_.insert(kept_.begin(), e);
        return e.m;
      }
    }
    // Grown outside the lock; two callers asking for one new seed at once
    // grow the same master twice, which costs time only.
    fingergen::master_params mp;
    mp.seed = seed;
    auto m = std::make_shared<const fingergen::master>(fingergen::make_master(mp));
    std::lock_guard<std::mutex> lock(mutex_);
    ++grown_;
    if (limit_ > 0) {
      kept_.insert(kept_.begin(), entry{seed, m});
      trim();
    }
    return m;
  }

  void set_limit(size_t masters) {
    std::lock_guard<std::mutex> lock(mutex_);
    limit_ = masters;
    trim();
  }

  uint64_t grown() {
    std::lock_guard<std::mutex> lock(mutex_);
    return grown_;
  }

 private:
  struct entry {
    uint64_t seed;
    std::shared_ptr<const fingergen::master> m;
  };
  void trim() {
    if (kept_.size() > limit_) kept_.resize(limit_);
  }

  std::mutex mutex_;
  std::vector<entry> kept_;  // most recently used first
  size_t limit_ = GENERATOR_MASTER_CACHE;
  uint64_t grown_ = 0;
};

master_cache& masters() {
  static master_cache cache;
  return cache;
}

class generator_source : public finger_source {
 public:
  int render(const touch_params& t, int x0, int y0, int width, int height, finger_patch* out) override {
    if (width <= 0 || height <= 0 || out == nullptr) return -200;
    const std::shared_ptr<const fingergen::master> kept = masters().get(t.seed);
    const fingergen::master& m = *kept;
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
};

}  // namespace

std::unique_ptr<finger_source> make_generator_source() {
  return std::unique_ptr<finger_source>(new generator_source());
}

void generator_cache_set_limit(size_t masters_kept) { masters().set_limit(masters_kept); }

uint64_t generator_masters_grown() { return masters().grown(); }

}  // namespace chipsim
#endif
