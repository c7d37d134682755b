// Masters shared by the tests: each is built once per test run.
#pragma once

#include <map>
#include <utility>

#include "sim/fingergen/fingergen.h"

namespace fgtest {

// The master of (seed, class) at the default size; class -1 picks from the seed.
inline const fingergen::master& cached_master(uint64_t seed, int cls) {
  static std::map<std::pair<uint64_t, int>, fingergen::master> cache;
  auto it = cache.find({seed, cls});
  if (it == cache.end()) {
    fingergen::master_params p{};
    p.seed = seed;
    p.pattern_class = cls;
    it = cache.emplace(std::make_pair(seed, cls), fingergen::make_master(p)).first;
  }
  return it->second;
}

}  // namespace fgtest
