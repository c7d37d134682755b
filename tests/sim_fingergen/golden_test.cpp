// Same seeds, same bytes, on the host and on the 32-bit target: hashes of
// generated outputs against values committed here. Both builds check the same
// table, so a pass on both means bit-identical results.
//
// When the generator is changed on purpose, re-bless: run the test with
// ZARVO_FINGERGEN_BLESS=1 (it prints the table as source), paste the table
// below, and check that the target build passes with it unchanged.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "measure.h"
#include "sim/fingergen/fingergen.h"

namespace {

using namespace fingergen;

// Hashes a fixed set of generator outputs and compares them with a committed table. compute()
// builds masters, impressions, non-finger pictures and a sheet from fixed parameters, feeds each
// into its own hasher and returns named rows. The test matches these rows with k_golden by
// position, so both must keep the same order. Changing a parameter, a seed or the order in which
// fields are hashed changes the results as much as changing the generator does.
struct golden {
  const char* name;
  uint64_t hash;
};

constexpr golden k_golden[] = {
    {"master_default", 0x0020F370BB3A8BB3ull},
    {"master_small_twin_loop", 0x50592BD56E044043ull},
    {"impression_random", 0xEDAECF5C9D633540ull},
    {"impression_dry_fixed", 0x83E2A2B1F6F74925ull},
    {"impression_wet_strip", 0x151535927574903Dull},
    {"nonfinger_all", 0xF580B5ABB9EF6FF9ull},
    {"sheet_png", 0x970042737B796D68ull},
};

void hash_master(fgtest::hasher& h, const master& m) {
  h.i32(m.width);
  h.i32(m.height);
  h.i32(static_cast<int32_t>(m.cls));
  h.floats(m.ridge);
  h.u8s(m.mask);
  h.floats(m.orientation);
  h.floats(m.period);
  // The size goes in before the points, so two cores and no delta hash differently from one core
  // and one delta, even with the same coordinates.
  for (const auto* v : {&m.cores, &m.deltas}) {
    h.i32(static_cast<int32_t>(v->size()));
    for (const singular_point& p : *v) h.f32(p.x), h.f32(p.y);
  }
}

void hash_impression(fgtest::hasher& h, const impression& imp) {
  h.i32(imp.width);
  h.i32(imp.height);
  h.floats(imp.depth);
  h.u8s(imp.contact);
  h.u8s(imp.grey);
  // The placement is hashed as well, so a change in how a random position is drawn shows up
  // directly and not just through the pixels.
  h.f32(imp.place.angle_deg);
  h.f32(imp.place.cx);
  h.f32(imp.place.cy);
}

std::vector<golden> compute() {
  std::vector<golden> out;
  const auto add = [&](const char* name, const fgtest::hasher& h) { out.push_back({name, h.h}); };

  master_params mp{};
  mp.seed = 1;
  // m1 is also the source of the three impression hashes below. If the default master changes,
  // expect those rows to move with it; if only they move, look at the impression step.
  const master m1 = make_master(mp);
  fgtest::hasher h1;
  hash_master(h1, m1);
  add("master_default", h1);

  // Starting again from defaults keeps settings of the previous case from leaking into this one.
  // The impression cases do the same with ip.
  mp = master_params{};
  mp.seed = 2;
  mp.pattern_class = static_cast<int>(pattern::twin_loop);
  mp.width = 160;
  mp.height = 220;
  mp.period_min = 6.0f;
  mp.period_max = 9.0f;
  const master m2 = make_master(mp);
  fgtest::hasher h2;
  hash_master(h2, m2);
  add("master_small_twin_loop", h2);

  impression_params ip{};
  ip.seed = 1;
  ip.width = 64;
  ip.height = 80;
  fgtest::hasher h3;
  hash_impression(h3, make_impression(m1, ip));
  add("impression_random", h3);

  ip = impression_params{};
  ip.seed = 2;
  ip.width = 56;
  ip.height = 56;
  // With this set, the angle and centre come from the next line, which makes this the case for a
  // given placement.
  ip.fixed_placement = true;
  ip.place = {-37.5f, 120.0f, 210.0f};
  ip.cond = condition::dry;
  ip.pressure = 0.6f;
  fgtest::hasher h4;
  hash_impression(h4, make_impression(m1, ip));
  add("impression_dry_fixed", h4);

  ip = impression_params{};
  ip.seed = 3;
  ip.width = 40;
  ip.height = 196;
  ip.max_rotation_deg = 180;
  ip.cond = condition::wet;
  ip.pressure = 1.5f;
  ip.elastic = 2.0f;
  ip.noise = 0.08f;
  fgtest::hasher h5;
  hash_impression(h5, make_impression(m1, ip));
  add("impression_wet_strip", h5);

  fgtest::hasher h6;
  // All kinds go into one hasher in enum order, so adding or reordering a kind changes this single
  // hash, and the row alone does not tell which kind moved.
  for (int k = 0; k < k_nonfinger_count; ++k) hash_impression(h6, make_nonfinger(static_cast<nonfinger>(k), 9, 56, 56));
  add("nonfinger_all", h6);

  std::vector<impression> imps;
  for (uint64_t s = 0; s < 3; ++s) {
    ip = impression_params{};
    // Seeds 10, 11 and 12 give the sheet three different impressions of m2.
    ip.seed = 10 + s;
    ip.width = 36;
    ip.height = 72;
    imps.push_back(make_impression(m2, ip));
  }
  int w = 0, h = 0;
  const std::vector<uint8_t> sheet = make_sheet(m2, imps, &w, &h);
  fgtest::hasher h7;
  // The encoded file is hashed, not the raw sheet, so a change in the PNG encoder moves this row
  // even if the pixels stay the same.
  h7.u8s(encode_png(w, h, sheet));
  add("sheet_png", h7);
  return out;
}

TEST(Golden, OutputsAreBitIdenticalToTheCommittedHashes) {
  const std::vector<golden> got = compute();
  // This stops the test before the table is printed, so a new output needs a row in k_golden
  // before blessing can show its hash.
  ASSERT_EQ(got.size(), std::size(k_golden));
  // Blessing only prints. The comparison below still runs, so the test keeps failing until the new
  // table is pasted in and built.
  if (std::getenv("ZARVO_FINGERGEN_BLESS") != nullptr) {
    std::printf("constexpr golden k_golden[] = {\n");
    for (const golden& g : got) std::printf("    {\"%s\", 0x%016" PRIX64 "ull},\n", g.name, g.hash);
    std::printf("};\n");
  }
  for (size_t i = 0; i < got.size(); ++i) {
    // Names are compared too, so a row out of order is reported as such and not only as a wrong
    // hash.
    EXPECT_STREQ(got[i].name, k_golden[i].name);
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%016" PRIX64, got[i].hash);
    EXPECT_EQ(got[i].hash, k_golden[i].hash) << got[i].name << " is now " << hex
                                             << " (re-bless with ZARVO_FINGERGEN_BLESS=1 if the change is intended)";
  }
}

}  // namespace
