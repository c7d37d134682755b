// Helpers of the classifier networks' tests: the PyTorch reference fixtures
// (tables regenerated from their recipes), seeded input maps, sentinel
// tables and the base fixture.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SxNetModels.h"
#include "support/prim/kit.h"

namespace nnkit {

// One input map of a case: seed and the range of its uniform values.
struct map_spec {
  uint64_t seed = 0;
  double lo = 0, hi = 1;
};

// A case: one map (nets A to C) or two (net D) and the reference scores.
struct net_case {
  std::vector<map_spec> maps;
  double score[2] = {0, 0};
};

// A net's fixture: its table and cases.
struct net_fixture {
  std::string net;
  std::vector<float> table;
  std::vector<net_case> cases;
};

// rows x cols values (float)(lo + (hi - lo) * unit) of the seed's sequence,
// as the fixture script draws them.
inline std::vector<float> make_map(const map_spec& m, int rows, int cols) {
  primkit::rng g(m.seed);
  std::vector<float> v(static_cast<size_t>(rows) * static_cast<size_t>(cols));
  for (auto& x : v) x = static_cast<float>(m.lo + (m.hi - m.lo) * g.unit());
  return v;
}

inline std::string fixture_path(const std::string& name) {
  const char* dir = std::getenv("ZARVO_SOURCE_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/tests/nn/fixtures/" + name;
}

// Reads net_<x>.txt; false (with a test failure) when it is missing or malformed.
inline bool load_fixture(const std::string& file, net_fixture* out) {
  std::ifstream in(fixture_path(file));
  if (!in) {
    ADD_FAILURE() << "missing fixture " << fixture_path(file);
    return false;
  }
  std::string line, word;
  size_t floats = 0;
  uint64_t seed = 0;
  primkit::rng* g = nullptr;
  primkit::rng gen(0);
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    s >> word;
    if (word == "net") {
      s >> out->net;
    } else if (word == "floats") {
      s >> floats;
      out->table.reserve(floats);
    } else if (word == "seed") {
      s >> seed;
      gen = primkit::rng(seed);
      g = &gen;
    } else if (word == "seg" || word == "vals") {
      size_t at = 0, n = 0;
      s >> at >> n;
      if (at != out->table.size() || g == nullptr) {
        ADD_FAILURE() << file << ": segment at " << at << " after " << out->table.size() << " floats";
        return false;
      }
      if (word == "seg") {
        std::string lo, hi;  // parsed with strtod: the script's repr round-trips exactly
        s >> lo >> hi;
        const double l = std::strtod(lo.c_str(), nullptr), h = std::strtod(hi.c_str(), nullptr);
        for (size_t i = 0; i < n; ++i) out->table.push_back(static_cast<float>(l + (h - l) * g->unit()));
      } else {
        for (size_t i = 0; i < n; ++i) {
          std::string v;
          s >> v;
          out->table.push_back(static_cast<float>(std::strtod(v.c_str(), nullptr)));
        }
      }
    } else if (word == "case") {
      net_case c;
      std::vector<std::string> f;
      while (s >> word) f.push_back(word);
      for (size_t i = 0; i + 3 < f.size(); i += 3)
        c.maps.push_back({std::strtoull(f[i].c_str(), nullptr, 10), std::strtod(f[i + 1].c_str(), nullptr),
                          std::strtod(f[i + 2].c_str(), nullptr)});
      c.score[0] = std::strtod(f[f.size() - 2].c_str(), nullptr);
      c.score[1] = std::strtod(f[f.size() - 1].c_str(), nullptr);
      out->cases.push_back(c);
    }
  }
  if (out->table.size() != floats || floats == 0 || out->cases.empty()) {
    ADD_FAILURE() << file << ": " << out->table.size() << " of " << floats << " floats, " << out->cases.size()
                  << " cases";
    return false;
  }
  return true;
}

// t[i] = i (exact up to 2^24): every weight pointer shows its own offset.
inline std::vector<float> sentinel_table(int n) {
  std::vector<float> t(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) t[static_cast<size_t>(i)] = static_cast<float>(i);
  return t;
}

// The table offset a record's pointer sits at.
inline long offset_of(const float* p, const std::vector<float>& table) {
  return p == nullptr ? -1 : static_cast<long>(p - table.data());
}

// The fixture table with its output bias forced toward class k, so any
// input is classified k (the runner's paths need a known verdict).
inline std::vector<float> biased_table(std::vector<float> t, int k) {
  t[t.size() - 2] = k == 0 ? 50.0f : -50.0f;
  t[t.size() - 1] = k == 0 ? -50.0f : 50.0f;
  return t;
}

// Checks that rec is the library's error record of func (mode 1: level 5,
// the library tag) from the given source, with the message func + "..." +
// detail.
inline void expect_error_record(const primkit::lib_record& rec, const std::string& func, const std::string& source,
                                const std::string& detail) {
  EXPECT_EQ(rec.level, 5u);
  EXPECT_EQ(rec.tag, "zarvotech-lib");
  primkit::error_form e;
  ASSERT_TRUE(primkit::parse_error_record(rec.text, &e)) << rec.text;
  EXPECT_EQ(e.func, func);
  EXPECT_EQ(e.source, source);
  EXPECT_EQ(e.message, func + "..." + detail);
}

// Every network freed and library logging off, before and after each test.
class nn_test : public primkit::prim_test {
 protected:
  void SetUp() override {
    primkit::prim_test::SetUp();
    free_all();
  }
  void TearDown() override {
    free_all();
    primkit::prim_test::TearDown();
  }
  static void free_all() {
    SxNonFingerNetAFree();
    SxNonFingerNetBFree();
    SxFakeFingerNetFree();
    SxTrueFalseFingerNetFree();
  }
};

}  // namespace nnkit
