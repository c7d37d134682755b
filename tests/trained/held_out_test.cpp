// The trained tables on the field path, on samples no training run saw: the
// simulated chip of one model (ZARVO_TRAINED_MODEL, one model per process),
// the real driver, the application's configuration of the real library,
// and each touch acquired as the enroll flow does.
//
// Non-finger classifiers: the check the model's flows run (the network, or
// for the models whose configuration selects it the texture classifier) and
// the texture classifier of the model's configuration, on the non-finger
// samples (the generator's, pressed on the sensor and taken directly) and on
// the finger images the flows would go on with, generated and real (the
// shared prints' validation fingers, when the data set is there). The aim
// is at least 99 % of the non-fingers refused and at most 1 % of the
// fingers; the tables trained so far reach it for the fingers, and for the
// non-fingers with net B and the texture classifier of the long sensors
// (tools/train/README.md has the figures): the bounds keep what they
// reach, less a small margin. Touches too partial for the flows (below half the accepted area)
// are refused by the area gate after the classifier whatever it says:
// their figures are printed, not bounded.
//
// Rule tables (the models whose configuration selects one): with the rules
// on, the genuine acceptance of the identify flow on held-out real fingers
// stays within 1 point of the rules off, and fewer impostor matches reach
// the verify threshold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FpSensorLib.h"
#include "FpSensorLib/config_info.h"
#include "FpSensorLib/flows.h"
#include "SxAlg.h"
#include "SxAlg/alg_state.h"
#include "SxAlg/image_front.h"
#include "SxCore.h"
#include "SxNonFingerMlp.h"
#include "sim/fingergen/fingergen.h"
#include "support/prim/images.h"
#include "tools/train/rig/field_rig.h"

namespace {

using chipsim::finger_condition;

// What the trained tables reach on the held-out samples (the aim: 99 % and 1 %).
constexpr double kNetARefusesNonFingers = 0.95;  // the stripes pressed on the sensor pass net A most
constexpr double kNetBRefusesNonFingers = 0.97;
constexpr double kMlpRefusesNonFingers = 0.95;   // the stripes pass the texture classifier most
constexpr double kGeneratedFingersRefused = 0.01;
constexpr double kRealFingersRefused = 0.01;

std::string model() {
  const char* m = std::getenv("ZARVO_TRAINED_MODEL");
  return m != nullptr ? m : "";
}

std::string prints_dir() {
  const char* d = std::getenv("ZARVO_DATA_DIR");
  return d != nullptr && *d != '\0' ? std::string(d) + "/fingerprints/" : "";
}

// The validation fingers of the training scripts (tools/train/make_data.py).
std::vector<std::string> held_out_prints() {
  std::vector<std::string> names;
  for (int f = 23; f <= 32; ++f) names.push_back("uareu/f" + std::to_string(f));
  for (int f = 107; f <= 110; ++f) names.push_back("db4b/" + std::to_string(f));
  return names;
}

// Uniform in [lo, hi).
double between(primkit::rng& g, double lo, double hi) { return lo + (hi - lo) * g.unit(); }

class HeldOut : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (model().empty()) return;
    // The shipped configuration must initialise: the tables are there.
    up_ = field_rig::bring_up(model(), false) == 0;
  }
  void SetUp() override {
    if (model().empty()) GTEST_SKIP() << "ZARVO_TRAINED_MODEL names the model";
    ASSERT_TRUE(up_) << model() << " does not initialise (0x1003)";
  }
  static bool up_;
};
bool HeldOut::up_ = false;

// Refusal counts of one group of samples.
struct tally {
  int n = 0, flows = 0, mlp = 0;
  void add(bool by_flows, bool by_mlp) {
    ++n;
    flows += by_flows ? 1 : 0;
    mlp += by_mlp ? 1 : 0;
  }
  double share(int k) const { return n == 0 ? 0.0 : static_cast<double>(k) / n; }
};

TEST_F(HeldOut, NonFingerClassifiersRefuseNonFingersAndKeepFingers) {
  const ST_ZarvoConfigInfo& cfg = *g_zarvoConfigInfo;
  const int accept = cfg.ImageValidAreaPercent;
  const uint16_t width = static_cast<uint16_t>(gSensorInfor.width), height = static_cast<uint16_t>(gSensorInfor.height);
  tally generated, real, partial, nonfinger;
  primkit::rng g(0x5EED31);
  auto classify = [&](const uint8_t* image, tally* t) {
    float rate = 0;
    t->add(zarvo_EnrollNonFingerPredict(image) != 0,
           SxNonFingerMlpPredict(image, width, height, &rate) != 0);
  };
  // A finger touch counts when the flows go on with it, a partial one when
  // it is far below that.
  auto finger_touch = [&](const chipsim::touch_request& req, tally* fingers) {
    ST_FpSensorImageInfo info{};
    if (field_rig::press(req, &info) != 0) return;
    if (info.area >= accept) {
      classify(field_rig::image(), fingers);
    } else if (info.area < accept / 2) {
      classify(field_rig::image(), &partial);
    }
  };
  const finger_condition conds[] = {finger_condition::normal, finger_condition::normal, finger_condition::dry,
                                    finger_condition::wet};
  for (int m = 0; m < 16; ++m) {
    const uint64_t seed = 40000000 + 7919 * static_cast<uint64_t>(m);
    for (int k = 0; k < 12; ++k) {
      const float dx = static_cast<float>(between(g, -30, 30)), dy = static_cast<float>(between(g, -40, 40));
      const float angle = static_cast<float>(between(g, -30, 30)), pressure = static_cast<float>(between(g, 0.6, 1.5));
      finger_touch(field_rig::generated(seed, dx, dy, angle, pressure, conds[k % 4]), &generated);
    }
    // The fingertip's edge barely on the sensor.
    for (int k = 0; k < 4; ++k) {
      const double a = between(g, 0, 6.2831853);
      const float pressure = static_cast<float>(between(g, 0.2, 0.5));
      const float reach = static_cast<float>(between(g, 0.85, 1.05));
      const float dx = static_cast<float>(std::cos(a)) * (120 * std::sqrt(pressure) + width / 2.0f) * reach;
      const float dy = static_cast<float>(std::sin(a)) * (160 * std::sqrt(pressure) + height / 2.0f) * reach;
      finger_touch(field_rig::generated(seed, dx, dy, 0, pressure, finger_condition::normal), &partial);
    }
  }
  if (!prints_dir().empty()) {
    for (const std::string& name : held_out_prints()) {
      for (int k = 1; k <= 8; ++k) {
        const float dx = static_cast<float>(between(g, -30, 30)), dy = static_cast<float>(between(g, -30, 30));
        finger_touch(field_rig::print(prints_dir() + name + "_" + std::to_string(k) + ".pgm", g.next(), dx, dy,
                                      static_cast<float>(between(g, -20, 20)), 1.0f, conds[k % 4]),
                     &real);
      }
    }
  }
  const char* kinds[] = {"flat", "noise", "stripes", "cloth", "saturated", "half_covered"};
  for (const char* kind : kinds) {
    for (int k = 0; k < 16; ++k) {
      const uint64_t seed = 50000000 + 31 * static_cast<uint64_t>(k);
      ST_FpSensorImageInfo info{};
      if (field_rig::press_nonfinger(kind, seed, &info) == 0) classify(field_rig::image(), &nonfinger);
      fingergen::nonfinger nf;
      ASSERT_TRUE(fingergen::parse_nonfinger(kind, &nf));
      const fingergen::impression s = fingergen::make_nonfinger(nf, seed + 1, width, height);
      classify(s.grey.data(), &nonfinger);
    }
  }

  const char* check = cfg.NonFingerDetectVer != 0 ? "network" : "texture classifier";
  const bool net = cfg.NonFingerDetectVer != 0;
  const struct {
    const char* what;
    const tally& t;
    bool finger;
    bool bounded = true;
  } groups[] = {{"generated fingers", generated, true}, {"real fingers", real, true},
                {"partial touches", partial, false, false}, {"non-finger samples", nonfinger, false}};
  const double net_floor = SxNetBFlag() != 0 ? kNetBRefusesNonFingers : kNetARefusesNonFingers;
  const double flows_floor = net ? net_floor : kMlpRefusesNonFingers;
  for (const auto& grp : groups) {
    if (grp.t.n == 0) continue;
    std::printf("%s: %d %s, refused by the %s %.1f %%, by the texture classifier %.1f %%\n", model().c_str(), grp.t.n,
                grp.what, check, 100 * grp.t.share(grp.t.flows), 100 * grp.t.share(grp.t.mlp));
    if (!grp.bounded) continue;
    if (grp.finger) {
      const double cap = &grp.t == &generated ? kGeneratedFingersRefused : kRealFingersRefused;
      EXPECT_LE(grp.t.share(grp.t.flows), cap) << grp.what << " refused by the " << check;
      EXPECT_LE(grp.t.share(grp.t.mlp), cap) << grp.what << " refused by the texture classifier";
    } else {
      EXPECT_GE(grp.t.share(grp.t.flows), flows_floor) << grp.what << " passed by the " << check;
      EXPECT_GE(grp.t.share(grp.t.mlp), kMlpRefusesNonFingers) << grp.what << " passed by the texture classifier";
    }
  }
  EXPECT_GE(generated.n, 150);
  EXPECT_GE(nonfinger.n, 120);
  if (!prints_dir().empty()) {
    EXPECT_GE(real.n, 80);
  }
}

TEST_F(HeldOut, RuleTablesKeepGenuineAcceptanceAndCutImpostorScores) {
  const uint16_t type = SxSensorTypeGet();
  const bool has_table = (type == 8 && (gSensorInfor.algoMode == 1 || gSensorInfor.algoMode == 2)) ||
                         (type >= 9 && type <= 11);
  if (!has_table) GTEST_SKIP() << model() << " has no rule table";
  if (prints_dir().empty()) GTEST_SKIP() << "needs the shared real prints";
  const uint8_t configured = gSensorInfor.classifierOn;
  primkit::rng g(0x4B1E5);
  // Held-out real fingers: enrolled from impressions 1 to 4, probed with 5 to 8.
  struct finger {
    std::vector<uint8_t> tpl;
    std::vector<std::vector<uint8_t>> probes;
  };
  std::vector<finger> fingers;
  for (const std::string& name : held_out_prints()) {
    finger f;
    std::vector<std::vector<uint8_t>> touches;
    for (int k = 1; k <= 8; ++k) {
      for (int r = 0; r < (k <= 4 ? 3 : 2); ++r) {
        const float dx = static_cast<float>(between(g, -20, 20)), dy = static_cast<float>(between(g, -20, 20));
        ST_FpSensorImageInfo info{};
        const chipsim::touch_request req = field_rig::print(prints_dir() + name + "_" + std::to_string(k) + ".pgm",
                                                            g.next(), dx, dy, static_cast<float>(between(g, -10, 10)),
                                                            1.0f, finger_condition::normal);
        if (field_rig::press(req, &info) != 0) continue;
        (k <= 4 ? touches : f.probes).push_back(field_rig::raw());
      }
    }
    if (field_rig::enroll(touches, &f.tpl)) fingers.push_back(f);
  }
  ASSERT_GE(fingers.size(), 10u);

  int genuine = 0, accepted[2] = {0, 0}, impostor[2] = {0, 0}, impostor_matches = 0;
  const int thr = field_rig::verify_threshold();
  for (size_t b = 0; b < fingers.size(); b += SX_MAX_FINGERS) {
    std::vector<const std::vector<uint8_t>*> batch;
    for (size_t i = b; i < fingers.size() && i < b + SX_MAX_FINGERS; ++i) batch.push_back(&fingers[i].tpl);
    for (int on = 0; on <= 1; ++on) {
      zarvo_SetClassifierOn(static_cast<uint8_t>(on));
      ASSERT_TRUE(field_rig::load_fingers(batch));
      for (size_t i = 0; i < batch.size(); ++i) {
        for (const auto& probe : fingers[b + i].probes) {
          uint8_t slot = 255;
          const int r = field_rig::identify(probe, &slot);
          if (on == 0) ++genuine;
          if (r == 0 && slot == i) ++accepted[on];
        }
      }
    }
    // Impostor matches: every second probe of every other finger
    // against this batch's sub-templates, forward and reverse, as
    // verification tries them.
    zarvo_SetClassifierOn(1);
    ASSERT_TRUE(field_rig::load_fingers(batch));
    for (size_t p = 0; p < fingers.size(); ++p) {
      if (p >= b && p < b + batch.size()) continue;
      for (size_t k = 0; k < fingers[p].probes.size(); k += 2) {
        const std::vector<uint8_t>& probe = fingers[p].probes[k];
        ST_ZarvoTemplate* sample = field_rig::probe_template(probe);
        if (sample == nullptr) continue;
        for (size_t s = 0; s < batch.size(); ++s) {
          ST_ZarvoEnrollTemplate* e = gEnrolledTemplate[s];
          ASSERT_NE(e, nullptr);
          for (int j = 0; j < e->currentSubtemplatesNum; ++j) {
            for (bool reverse : {false, true}) {
              const field_rig::match_result m = reverse ? field_rig::match(&e->subtemplates[j], sample, true)
                                                        : field_rig::match(sample, &e->subtemplates[j], false);
              ++impostor_matches;
              impostor[0] += m.score_before >= thr ? 1 : 0;
              impostor[1] += m.score >= thr ? 1 : 0;
            }
          }
        }
        SxReleaseZarvoTemplate(sample);
      }
    }
  }
  zarvo_SetClassifierOn(configured);
  std::printf("%s: genuine acceptance %d / %d with the rules, %d / %d without; impostor matches at the threshold "
              "%d with the rules, %d without, of %d\n",
              model().c_str(), accepted[1], genuine, accepted[0], genuine, impostor[1], impostor[0], impostor_matches);
  ASSERT_GT(genuine, 0);
  // Bound where the model's configuration switches the rules on; those of
  // sensor type 8 leave them off (printed above).
  if (configured != 0) {
    EXPECT_GE(100.0 * accepted[1] / genuine, 100.0 * accepted[0] / genuine - 1.0);
  }
  EXPECT_LE(impostor[1], impostor[0]);
  if (impostor[0] > 0) {
    EXPECT_LT(impostor[1], impostor[0]) << "the rules cut no impostor score";
  }
}

}  // namespace
