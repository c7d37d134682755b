// zarvofp-train-dump: what the classifiers see in the field, for the
// training scripts of tools/train (run by hand, never by the test suite).
//
// The program runs the shipped pieces on the host: the simulated chip of a
// model behind the SPI bus on the virtual clock, the real driver found by the
// device registry, the application's configuration of the real library for
// that chip (the client's default configuration block, then the chip's
// table), and the library's own acquisition. A touch is placed, the
// finger-detect interrupt awaited and zarvo_GetImageData run exactly as the
// enroll flow runs it, so every sample is the driver's image after the
// library's bad-pixel repair, measured by the library, and prepared by the
// library's own network preparation and texture features.
//
//   zarvofp-train-dump samples MODEL JOBS OUT
//   zarvofp-train-dump matches MODEL JOBS OUT
//   zarvofp-train-dump identify MODEL JOBS OUT
// --rules on|off switches the matcher's rule classifier on or off whatever
// the configuration says (the tables of sensor type 8 are off in theirs).
//
// Job lines (one per line, '#' starts a comment):
//   touch ID HINT gen SEED DX DY ANGLE PRESSURE COND        a generated finger
//   touch ID HINT img PATH SEED DX DY ANGLE PRESSURE COND   a PGM print (or any
//                                 PGM texture) pressed on the sensor
//   nonfinger ID HINT KIND SEED chip|direct                 the generator's
//                                 non-finger sample, pressed on the sensor
//                                 (chip) or taken as the captured image
//   direct ID HINT PATH           a PGM of the sensor's size taken as the
//                                 captured image
// COND is normal, dry or wet; HINT is the caller's label, written back.
// matches and identify read touches only; ID is FINGER:IMPRESSION, and the
// impressions with an index below 100 enroll the finger, the others probe.
//
// Output records (little-endian):
//   samples:  "ZTS1", i32 id, i32 hint, i32 capture result, u8 quality, area,
//             cond, contrast, u16 width, height, map rows, map columns,
//             i32 feature result, width x height image bytes, the prepared
//             network map (floats), the 17 texture features (floats)
//   matches:  "ZTM1", i32 probe finger, probe impression, enrolled finger,
//             sub-template, direction (0 forward, 1 reverse), score without
//             the rules, score, reached (the rule stage ran), then i32
//             ransacScore, mismatchArea, recurPointPercent, overlapPercent,
//             binRatioPercent, recallMatchNum, template quality, sample
//             quality, mismatchSpan, overlapPerRow
//   identify: "ZTI1", i32 probe finger, probe impression, batch, enrolled
//             (1 when the probe's finger is in the batch), result, slot,
//             matched finger (-1 when none)
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FpSensorLib.h"
#include "FpSensorLib/config_info.h"
#include "FpSensorLib/flows.h"
#include "FpSensorLib/lib_state.h"
#include "SxAlg.h"
#include "SxAlg/alg_state.h"
#include "SxAlg/image_front.h"
#include "SxAlg/match_internal.h"
#include "SxCore.h"
#include "SxNetInput.h"
#include "SxNetModels.h"
#include "SxNonFingerMlp.h"
#include "sim/chip/chip.h"
#include "sim/fingergen/fingergen.h"
#include "tools/lib/image_file.h"
#include "tools/train/rig/field_rig.h"
#include "yk_ta/common/config.h"
#include "yk_ta/device/device.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: zarvofp-train-dump samples|matches|identify MODEL JOBS OUT [--rules on|off]\n"
               "  (see tools/train/README.md)\n");
  return 2;
}

// ---------------------------------------------------------------- jobs

struct touch_job {
  std::string id;
  int hint = 0;
  chipsim::touch_request req;
};

bool parse_condition(const std::string& s, chipsim::finger_condition* c) {
  if (s == "normal") *c = chipsim::finger_condition::normal;
  else if (s == "dry") *c = chipsim::finger_condition::dry;
  else if (s == "wet") *c = chipsim::finger_condition::wet;
  else return false;
  return true;
}

// "touch ..." after the keyword; false on a malformed line.
bool parse_touch(std::istringstream& in, touch_job* t) {
  std::string src, cond;
  in >> t->id >> t->hint >> src;
  if (src == "gen") {
    t->req.source = chipsim::finger_source_kind::generator;
  } else if (src == "img") {
    t->req.source = chipsim::finger_source_kind::image_file;
    in >> t->req.image_path;
  } else {
    return false;
  }
  in >> t->req.seed >> t->req.dx >> t->req.dy >> t->req.angle_deg >> t->req.pressure >> cond;
  return !in.fail() && parse_condition(cond, &t->req.condition);
}

// ---------------------------------------------------------------- output

class writer {
 public:
  explicit writer(const std::string& path) : f_(std::fopen(path.c_str(), "wb")) {}
  ~writer() {
    if (f_ != nullptr) std::fclose(f_);
  }
  bool ok() const { return f_ != nullptr; }
  void magic(const char* m) { std::fwrite(m, 1, 4, f_); }
  void i32(int32_t v) {
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
    std::fwrite(b, 1, 4, f_);
  }
  void u16(uint16_t v) {
    uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    std::fwrite(b, 1, 2, f_);
  }
  void bytes(const uint8_t* p, size_t n) { std::fwrite(p, 1, n, f_); }
  void floats(const float* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      uint32_t u;
      std::memcpy(&u, p + i, 4);
      i32(static_cast<int32_t>(u));
    }
  }

 private:
  FILE* f_;
};

// "A:B" -> (A, B).
bool split_id(const std::string& id, int* a, int* b) {
  return std::sscanf(id.c_str(), "%d:%d", a, b) == 2;
}

// ---------------------------------------------------------------- samples

// The network map and the texture features of an image, as the flows'
// predictors compute them from the configured image size.
void write_sample(writer& w, int id, int hint, int ret, const ST_FpSensorImageInfo& info, const uint8_t* image) {
  const int width = gSensorInfor.width, height = gSensorInfor.height;
  const int mapRows = SxNetBFlag() != 0 ? SX_NET_B_ROWS : SX_NET_A_ROWS, mapCols = SX_NET_A_COLS;
  std::vector<uint8_t> img(image, image + static_cast<size_t>(width) * height);
  std::vector<float> map(static_cast<size_t>(mapRows) * mapCols, 0.0f);
  SxNonFingerFeatures feat = {};
  int featRet = -1;
  if (ret == 0) {
    SxNetPrepareInput(img.data(), height, width, mapRows, mapCols, map.data());
    featRet = SxNonFingerMlpFeatures(img.data(), static_cast<uint16_t>(width), static_cast<uint16_t>(height), feat);
  }
  w.magic("ZTS1");
  w.i32(id);
  w.i32(hint);
  w.i32(ret);
  const uint8_t q[4] = {info.quality, info.area, info.cond, info.contrast};
  w.bytes(q, 4);
  w.u16(static_cast<uint16_t>(width));
  w.u16(static_cast<uint16_t>(height));
  w.u16(static_cast<uint16_t>(mapRows));
  w.u16(static_cast<uint16_t>(mapCols));
  w.i32(featRet);
  w.bytes(img.data(), img.size());
  w.floats(map.data(), map.size());
  w.floats(feat, SX_MLP_INPUTS);
}

int run_samples(const std::vector<std::string>& lines, writer& w) {
  const size_t n = static_cast<size_t>(field_rig::pixels());
  int count = 0;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    ST_FpSensorImageInfo info{255, 255, 255, 255};
    std::vector<uint8_t> image(n, 0);
    int id = 0, hint = 0, ret = 0;
    if (kind == "touch") {
      touch_job t;
      if (!parse_touch(in, &t)) return std::fprintf(stderr, "bad line: %s\n", line.c_str()), -1;
      id = std::atoi(t.id.c_str());
      hint = t.hint;
      ret = field_rig::press(t.req, &info);
      if (ret == 0) std::memcpy(image.data(), field_rig::image(), n);
    } else if (kind == "nonfinger") {
      std::string name, via;
      uint64_t seed = 0;
      in >> id >> hint >> name >> seed >> via;
      fingergen::nonfinger nf;
      if (in.fail() || !fingergen::parse_nonfinger(name, &nf)) return std::fprintf(stderr, "bad line: %s\n", line.c_str()), -1;
      if (via == "chip") {
        ret = field_rig::press_nonfinger(name, seed, &info);
        if (ret == 0) std::memcpy(image.data(), field_rig::image(), n);
      } else {
        const fingergen::impression s = fingergen::make_nonfinger(nf, seed, gSensorInfor.width, gSensorInfor.height);
        image = s.grey;
        ret = SxGetImageQuality(image.data(), &info) < 0 ? -5 : 0;
      }
    } else if (kind == "direct") {
      std::string path;
      in >> id >> hint >> path;
      int pw = 0, ph = 0;
      std::vector<uint8_t> px;
      if (in.fail() || zarvofp_read_pgm(path, &pw, &ph, &px) != 0 || pw != gSensorInfor.width ||
          ph != gSensorInfor.height)
        return std::fprintf(stderr, "bad direct image: %s\n", line.c_str()), -1;
      image = px;
      ret = SxGetImageQuality(image.data(), &info) < 0 ? -5 : 0;
    } else {
      continue;
    }
    write_sample(w, id, hint, ret, info, image.data());
    ++count;
  }
  std::fprintf(stderr, "%d samples\n", count);
  return 0;
}

// ---------------------------------------------------------------- matches

struct finger_data {
  std::vector<std::pair<int, std::vector<uint8_t>>> enroll, probes;  // impression, raw driver image
  std::vector<uint8_t> tpl;                                          // serialised enrolled template
};

// Captures every touch of the job list through the chip, grouped by finger,
// and enrolls each finger (those that do not enroll are dropped).
int capture_fingers(const std::vector<std::string>& lines, std::map<int, finger_data>* fingers) {
  int failed = 0;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind != "touch") continue;
    touch_job t;
    int f = 0, k = 0;
    if (!parse_touch(in, &t) || !split_id(t.id, &f, &k)) return std::fprintf(stderr, "bad line: %s\n", line.c_str()), -1;
    ST_FpSensorImageInfo info{};
    if (field_rig::press(t.req, &info) != 0 || field_rig::raw().empty()) {
      ++failed;
      continue;
    }
    (k < 100 ? (*fingers)[f].enroll : (*fingers)[f].probes).emplace_back(k, field_rig::raw());
  }
  // The fingers enroll with the rule classifier off, so the data do not
  // depend on the rule tables built in.
  const uint8_t rules = gSensorInfor.classifierOn;
  zarvo_SetClassifierOn(0);
  for (auto it = fingers->begin(); it != fingers->end();) {
    std::vector<std::vector<uint8_t>> touches;
    for (const auto& e : it->second.enroll) touches.push_back(e.second);
    if (field_rig::enroll(touches, &it->second.tpl)) {
      ++it;
    } else {
      std::fprintf(stderr, "finger %d did not enroll\n", it->first);
      it = fingers->erase(it);
    }
  }
  zarvo_SetClassifierOn(rules);
  std::fprintf(stderr, "%zu fingers enrolled, %d touches without an image\n", fingers->size(), failed);
  return 0;
}

// The fingers in batches of the library's five slots, each batch loaded in turn.
template <typename Fn>
int for_each_batch(std::map<int, finger_data>& fingers, Fn fn) {
  std::vector<std::vector<int>> batches;
  for (const auto& f : fingers) {
    if (batches.empty() || batches.back().size() == SX_MAX_FINGERS) batches.emplace_back();
    batches.back().push_back(f.first);
  }
  for (size_t b = 0; b < batches.size(); ++b) {
    std::vector<const std::vector<uint8_t>*> tpls;
    for (int f : batches[b]) tpls.push_back(&fingers[f].tpl);
    if (!field_rig::load_fingers(tpls)) return std::fprintf(stderr, "cannot load a batch\n"), -1;
    fn(static_cast<int>(b), batches[b]);
  }
  return 0;
}

void write_match(writer& w, const int head[5], const field_rig::match_result& m, const ST_ZarvoTemplate* side,
                 const ST_ZarvoTemplate* probe) {
  w.magic("ZTM1");
  for (int i = 0; i < 5; ++i) w.i32(head[i]);
  w.i32(m.score_before);
  w.i32(m.score);
  w.i32(m.reached ? 1 : 0);
  const ST_MatchDebugInfo& r = m.rec;
  const int32_t v[10] = {r.ransacScore,     r.mismatchArea,   r.recurPointPercent,    r.overlapPercent,
                         r.binRatioPercent, r.recallMatchNum, side->templateQuality, probe->templateQuality,
                         r.mismatchSpan,    r.overlapPerRow};
  for (int32_t x : v) w.i32(x);
}

// Every probe against every enrolled sub-template of every finger, forward
// and reverse, as the verification search tries them.
int run_matches(std::map<int, finger_data>& fingers, writer& w) {
  struct probe_tpl {
    int finger, impression;
    ST_ZarvoTemplate* tpl;
  };
  std::vector<probe_tpl> probes;
  for (auto& pf : fingers)
    for (const auto& probe : pf.second.probes)
      if (ST_ZarvoTemplate* t = field_rig::probe_template(probe.second)) probes.push_back({pf.first, probe.first, t});
  int rows = 0;
  const int r = for_each_batch(fingers, [&](int, const std::vector<int>& batch) {
    for (const probe_tpl& p : probes) {
      for (size_t s = 0; s < batch.size(); ++s) {
        ST_ZarvoEnrollTemplate* e = gEnrolledTemplate[s];
        if (e == nullptr || e->validFlg != 1) continue;
        for (int j = 0; j < e->currentSubtemplatesNum && j < MAX_SUBTEMPLATES_PER_FINGER; ++j) {
          ST_ZarvoTemplate* sub = &e->subtemplates[j];
          const int fwd[5] = {p.finger, p.impression, batch[s], j, 0}, rev[5] = {p.finger, p.impression, batch[s], j, 1};
          write_match(w, fwd, field_rig::match(p.tpl, sub, false), sub, p.tpl);
          write_match(w, rev, field_rig::match(sub, p.tpl, true), sub, p.tpl);
          rows += 2;
        }
      }
    }
  });
  for (const probe_tpl& p : probes) SxReleaseZarvoTemplate(p.tpl);
  std::fprintf(stderr, "%d matches\n", rows);
  return r;
}

// Every probe identified against every batch of enrolled fingers by the
// library's identify flow.
int run_identify(std::map<int, finger_data>& fingers, writer& w) {
  int n = 0;
  const int r = for_each_batch(fingers, [&](int b, const std::vector<int>& batch) {
    for (auto& pf : fingers) {
      const bool in_batch = std::find(batch.begin(), batch.end(), pf.first) != batch.end();
      for (const auto& probe : pf.second.probes) {
        uint8_t slot = 255;
        const int res = field_rig::identify(probe.second, &slot);
        w.magic("ZTI1");
        const int32_t v[7] = {pf.first, probe.first, b, in_batch ? 1 : 0, res, slot,
                              res == 0 && slot < batch.size() ? batch[slot] : -1};
        for (int32_t x : v) w.i32(x);
        ++n;
      }
    }
  });
  std::fprintf(stderr, "%d identifications\n", n);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return usage();
  const std::string mode = argv[1], model = argv[2], jobs = argv[3], out = argv[4];
  int rules = -1;  // the configuration's
  for (int i = 5; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rules") == 0 && i + 1 < argc &&
        (std::strcmp(argv[i + 1], "off") == 0 || std::strcmp(argv[i + 1], "on") == 0)) {
      rules = std::strcmp(argv[i + 1], "on") == 0 ? 1 : 0;
      ++i;
    } else {
      return usage();
    }
  }
  std::ifstream in(jobs);
  if (!in) return std::fprintf(stderr, "cannot read %s\n", jobs.c_str()), 1;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(line);
  }
  if (field_rig::bring_up(model, true) != 0) return 1;
  if (rules >= 0) zarvo_SetClassifierOn(static_cast<uint8_t>(rules));
  writer w(out);
  if (!w.ok()) return std::fprintf(stderr, "cannot write %s\n", out.c_str()), 1;
  int r = 0;
  if (mode == "samples") {
    r = run_samples(lines, w);
  } else if (mode == "matches" || mode == "identify") {
    std::map<int, finger_data> fingers;
    r = capture_fingers(lines, &fingers);
    if (r == 0) r = mode == "matches" ? run_matches(fingers, w) : run_identify(fingers, w);
  } else {
    return usage();
  }
  return r == 0 ? 0 : 1;
}
