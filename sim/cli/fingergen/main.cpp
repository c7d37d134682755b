// zarvofp-fingergen: synthetic fingerprints on the command line. Every output
// is a function of the seeds and options given, on any machine.
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/fingergen/fingergen.h"

namespace {

using namespace fingergen;

// Printed by --help and after every fail(). The defaults in brackets repeat the initialisers in
// options, so change both together.
constexpr const char* k_usage =
    "usage: zarvofp-fingergen COMMAND [options]\n"
    "\n"
    "commands:\n"
    "  master       one master print (a whole fingertip)\n"
    "  impressions  sensor-size impressions of a master, with their placements\n"
    "  nonfinger    a non-finger sample\n"
    "  sheet        a contact sheet: a master and numbered impressions\n"
    "\n"
    "options:\n"
    "  --seed N            master seed (nonfinger: sample seed)        [1]\n"
    "  --class NAME        arch, tented_arch, left_loop, right_loop, whorl, twin_loop [from seed]\n"
    "  --master-size WxH   master size                                  [300x400]\n"
    "  --period MIN:MAX    ridge period range in pixels                 [7:11]\n"
    "  --sensor WxH        sensor window, e.g. 64x80, 56x56, 40x196, 36x176 [64x80]\n"
    "  --count K           number of impressions                        [8]\n"
    "  --impression-seed S seed of the first impression; the k-th uses S+k [1]\n"
    "  --rotation DEG      random rotation range +-DEG, 0..180          [30]\n"
    "  --place A:X:Y       fixed placement: angle (degrees), master point at the window centre\n"
    "  --pressure P        0.2..2                                       [1]\n"
    "  --condition C       normal, dry, wet                             [normal]\n"
    "  --noise X           sensor noise, fraction of full scale         [0.03]\n"
    "  --elastic E         elastic distortion scale, 0..3               [1]\n"
    "  --kind K            nonfinger: flat, noise, stripes, cloth, saturated, half_covered\n"
    "  --depth             write the ridge-depth map (0..255) instead of the grey image\n"
    "  --out PATH          output file (.png or .pgm); impressions: output directory [.]\n"
    "  --format F          impressions: png or pgm                      [pgm]\n";

// One set of settings serves all commands; a command ignores those it has no use for. The float
// ranges are not checked while parsing: build_master and build_impressions report them once the
// generator refuses.
struct options {
  uint64_t seed = 1;
  // -1 means no --class was given and goes to the generator as it is, which then picks the class
  // from the seed.
  int cls = -1;
  int master_w = 300, master_h = 400;
  float period_min = 7.0f, period_max = 11.0f;
  int sensor_w = 64, sensor_h = 80;
  int count = 8;
  uint64_t imp_seed = 1;
  float rotation = 30.0f;
  // Set by --place; without it `place` keeps its zeros and the placement is random.
  bool fixed = false;
  placement place{};
  float pressure = 1.0f;
  condition cond = condition::normal;
  float noise = 0.03f;
  float elastic = 1.0f;
  // Lets cmd_nonfinger tell a missing --kind from an explicit "flat", which is also the initial
  // value.
  bool have_kind = false;
  nonfinger kind = nonfinger::flat;
  bool depth = false;
  std::string out;
  std::string format = "pgm";
};

// Base 0 accepts decimal, 0x hexadecimal and octal with a leading zero, so "010" means 8. The
// target is written only on success.
bool parse_u64(const char* s, uint64_t* v) {
  errno = 0;
  char* end = nullptr;
  const unsigned long long r = std::strtoull(s, &end, 0);
  // The whole text must be used up, so "12a" fails. A leading minus is refused because strtoull
  // would turn "-1" into the largest 64-bit value.
  if (errno != 0 || end == s || *end != '\0' || s[0] == '-') return false;
  *v = r;
  return true;
}

// Decimal only, so "010" is 10 here. The limits are tested on the long, before the cast could cut
// it down to an int.
bool parse_int(const char* s, int lo, int hi, int* v) {
  errno = 0;
  char* end = nullptr;
  const long r = std::strtol(s, &end, 10);
  if (errno != 0 || end == s || *end != '\0' || r < lo || r > hi) return false;
  *v = static_cast<int>(r);
  return true;
}

bool parse_float(const char* s, float* v) {
  errno = 0;
  char* end = nullptr;
  const float r = std::strtof(s, &end);
  // strtof accepts "inf" and "nan" without an error, hence the extra test for a finite value.
  if (errno != 0 || end == s || *end != '\0' || !std::isfinite(r)) return false;
  *v = r;
  return true;
}

// "AxB" or "A:B:C" style lists of numbers.
bool split(const std::string& s, char sep, std::vector<std::string>* parts) {
  // Text without the separator gives one part. "7:11" gives "7" and "11", while "7:" gives an
  // empty second part and fails. The parts are filled in even then, so callers check the result
  // before using them.
  parts->clear();
  size_t at = 0;
  for (;;) {
    const size_t next = s.find(sep, at);
    parts->push_back(s.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + 1;
  }
  for (const std::string& p : *parts) {
    if (p.empty()) return false;
  }
  return true;
}

// "64x80" gives 64 and 80, with both sides limited to 1..2048. The width may already be stored
// when the height fails, which does no harm since parse_options stops there.
bool parse_size(const char* s, int* w, int* h) {
  std::vector<std::string> p;
  return split(s, 'x', &p) && p.size() == 2 && parse_int(p[0].c_str(), 1, 2048, w) &&
         parse_int(p[1].c_str(), 1, 2048, h);
}

// Reports to stderr with the usage text and returns 2, which main passes on as the exit status.
// Failures after parsing, such as an unwritable file, give 1 instead.
int fail(const char* what, const char* value) {
  std::fprintf(stderr, "zarvofp-fingergen: bad %s '%s'\n%s", what, value, k_usage);
  return 2;
}

// Starts at index 2 because argv[1] is the command. The first bad option ends the run; when an
// option is repeated, the last value counts.
int parse_options(int argc, char** argv, options* o) {
  for (int i = 2; i < argc; ++i) {
    const std::string opt = argv[i];
    // The only option without a value, so it is handled before the check for a missing one and may
    // stand last on the line.
    if (opt == "--depth") {
      o->depth = true;
      continue;
    }
    if (i + 1 >= argc) return fail("option (missing value)", argv[i]);
    // The next argument is taken as the value even if it looks like an option: "--seed --depth" is
    // reported as a bad seed. From here i points at the value, so the unknown-option branch names
    // argv[i - 1].
    const char* v = argv[++i];
    std::vector<std::string> p;
    if (opt == "--seed") {
      if (!parse_u64(v, &o->seed)) return fail("seed", v);
    } else if (opt == "--class") {
      pattern c;
      // The name goes into a local first, so cls changes only when the name is known.
      if (!parse_pattern(v, &c)) return fail("class", v);
      o->cls = static_cast<int>(c);
    } else if (opt == "--master-size") {
      if (!parse_size(v, &o->master_w, &o->master_h)) return fail("master size", v);
    } else if (opt == "--period") {
      if (!split(v, ':', &p) || p.size() != 2 || !parse_float(p[0].c_str(), &o->period_min) ||
          !parse_float(p[1].c_str(), &o->period_max)) {
        return fail("period range", v);
      }
    } else if (opt == "--sensor") {
      if (!parse_size(v, &o->sensor_w, &o->sensor_h)) return fail("sensor size", v);
    } else if (opt == "--count") {
      if (!parse_int(v, 0, 10000, &o->count)) return fail("count", v);
    } else if (opt == "--impression-seed") {
      if (!parse_u64(v, &o->imp_seed)) return fail("impression seed", v);
    } else if (opt == "--rotation") {
      if (!parse_float(v, &o->rotation)) return fail("rotation", v);
    } else if (opt == "--place") {
      if (!split(v, ':', &p) || p.size() != 3 || !parse_float(p[0].c_str(), &o->place.angle_deg) ||
          !parse_float(p[1].c_str(), &o->place.cx) || !parse_float(p[2].c_str(), &o->place.cy)) {
        return fail("placement", v);
      }
      o->fixed = true;
    } else if (opt == "--pressure") {
      if (!parse_float(v, &o->pressure)) return fail("pressure", v);
    } else if (opt == "--condition") {
      if (!parse_condition(v, &o->cond)) return fail("condition", v);
    } else if (opt == "--noise") {
      if (!parse_float(v, &o->noise)) return fail("noise", v);
    } else if (opt == "--elastic") {
      if (!parse_float(v, &o->elastic)) return fail("elastic", v);
    } else if (opt == "--kind") {
      if (!parse_nonfinger(v, &o->kind)) return fail("kind", v);
      o->have_kind = true;
    } else if (opt == "--out") {
      o->out = v;
    } else if (opt == "--format") {
      if (std::strcmp(v, "png") != 0 && std::strcmp(v, "pgm") != 0) return fail("format", v);
      // The format becomes the file extension in cmd_impressions, and write_image picks the
      // encoder from that.
      o->format = v;
    } else {
      return fail("option", argv[i - 1]);
    }
  }
  return 0;
}

// "<stem>_<seed>.png", the name used when no --out is given.
std::string default_name(const char* stem, uint64_t seed) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s_%" PRIu64 ".png", stem, seed);
  return buf;
}

bool ends_with(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  // The size test comes first, since the subtraction would wrap for a string shorter than the
  // tail. Case matters: "a.PGM" does not match ".pgm".
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Writes by the file's extension: .pgm as PGM, anything else as PNG.
bool write_image(const std::string& path, int w, int h, const std::vector<uint8_t>& px) {
  const bool ok = ends_with(path, ".pgm") ? write_pgm(path, w, h, px) : write_png(path, w, h, px);
  if (!ok) std::fprintf(stderr, "zarvofp-fingergen: cannot write '%s'\n", path.c_str());
  return ok;
}

std::vector<uint8_t> depth_bytes(const impression& imp) {
  std::vector<uint8_t> out(imp.depth.size());
  for (size_t i = 0; i < out.size(); ++i) {
    // Clamped before scaling so the cast to a byte stays in range; adding 0.5 rounds, so depth 0.5
    // becomes 128.
    const float d = imp.depth[i] < 0.0f ? 0.0f : (imp.depth[i] > 1.0f ? 1.0f : imp.depth[i]);
    out[i] = static_cast<uint8_t>(d * 255.0f + 0.5f);
  }
  return out;
}

bool build_master(const options& o, master* m) {
  master_params mp{};
  mp.seed = o.seed;
  mp.pattern_class = o.cls;
  mp.width = o.master_w;
  mp.height = o.master_h;
  mp.period_min = o.period_min;
  mp.period_max = o.period_max;
  *m = make_master(mp);
  // A zero width is how the generator refuses its parameters. The parser lets through sizes from
  // 1, so a 16x16 master gets this far and is turned down here.
  if (m->width == 0) {
    std::fprintf(stderr, "zarvofp-fingergen: master parameters out of range (size 32..2048, period 4..20)\n");
    return false;
  }
  return true;
}

// Appends o.count impressions in seed order. A count of 0 succeeds with an empty list; the first
// refused impression ends the loop, and the callers then write nothing.
bool build_impressions(const options& o, const master& m, std::vector<impression>* imps) {
  for (int k = 0; k < o.count; ++k) {
    impression_params ip{};
    // The printing loops in cmd_impressions and cmd_sheet work out the same sum from the list
    // index, so the list must keep this order.
    ip.seed = o.imp_seed + static_cast<uint64_t>(k);
    ip.width = o.sensor_w;
    ip.height = o.sensor_h;
    ip.max_rotation_deg = o.rotation;
    ip.fixed_placement = o.fixed;
    ip.place = o.place;
    ip.pressure = o.pressure;
    ip.cond = o.cond;
    ip.noise = o.noise;
    ip.elastic = o.elastic;
    imps->push_back(make_impression(m, ip));
    if (imps->back().width == 0) {
      std::fprintf(stderr,
                   "zarvofp-fingergen: impression parameters out of range (rotation 0..180, pressure 0.2..2, "
                   "noise 0..0.5, elastic 0..3)\n");
      return false;
    }
  }
  return true;
}

// Goes to stdout while errors go to stderr, so a script can read the positions without filtering.
// Points are in master coordinates, one per line.
void print_master(const master& m, uint64_t seed) {
  std::printf("master seed %" PRIu64 " class %s size %dx%d\n", seed, pattern_name(m.cls), m.width, m.height);
  for (const singular_point& c : m.cores) std::printf("core %.1f %.1f\n", c.x, c.y);
  for (const singular_point& d : m.deltas) std::printf("delta %.1f %.1f\n", d.x, d.y);
}

int cmd_master(const options& o) {
  master m;
  if (!build_master(o, &m)) return 1;
  const std::string out = o.out.empty() ? default_name("master", o.seed) : o.out;
  // The grey image is made for --depth as well, since it supplies the buffer that the ridge values
  // then overwrite.
  std::vector<uint8_t> px = master_grey(m);
  if (o.depth) {
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(m.ridge[i] * 255.0f + 0.5f);
  }
  // The description is printed only after the image was written, so output on stdout means the
  // file exists.
  if (!write_image(out, m.width, m.height, px)) return 1;
  print_master(m, o.seed);
  return 0;
}

int cmd_impressions(const options& o) {
  master m;
  std::vector<impression> imps;
  // All impressions are generated before the first file is written, so bad parameters leave no
  // partial set behind.
  if (!build_master(o, &m) || !build_impressions(o, m, &imps)) return 1;
  const std::string dir = o.out.empty() ? "." : o.out;
  print_master(m, o.seed);
  std::printf("# file seed angle_deg cx cy contact_percent\n");
  for (size_t k = 0; k < imps.size(); ++k) {
    const impression& imp = imps[k];
    char name[64];
    // Numbers are padded to three digits, so names sort in order up to imp_999; the 1001st is
    // imp_1000.
    std::snprintf(name, sizeof name, "imp_%03zu.%s", k, o.format.c_str());
    std::string path = dir;
    path.append("/").append(name);
    // A failed write ends the command, but the files and lines already produced stay.
    if (!write_image(path, imp.width, imp.height, o.depth ? depth_bytes(imp) : imp.grey)) return 1;
    size_t touched = 0;
    // Adding up the flags counts touched pixels as long as they are 0 or 1: 4608 of the 5120
    // pixels in a 64x80 window print as 90.0.
    for (uint8_t c : imp.contact) touched += c;
    std::printf("%s %" PRIu64 " %.3f %.2f %.2f %.1f\n", name, o.imp_seed + k, imp.place.angle_deg, imp.place.cx,
                imp.place.cy, 100.0 * static_cast<double>(touched) / static_cast<double>(imp.contact.size()));
  }
  return 0;
}

int cmd_nonfinger(const options& o) {
  // The kind has no default in practice: leaving it out is a usage error with status 2.
  if (!o.have_kind) return fail("kind", "(none given)");
  // The sample takes --seed, not --impression-seed, and its size from --sensor.
  const impression imp = make_nonfinger(o.kind, o.seed, o.sensor_w, o.sensor_h);
  if (imp.width == 0) return 1;
  const std::string out =
      o.out.empty() ? default_name(nonfinger_name(o.kind), o.seed) : o.out;
  return write_image(out, imp.width, imp.height, o.depth ? depth_bytes(imp) : imp.grey) ? 0 : 1;
}

int cmd_sheet(const options& o) {
  master m;
  std::vector<impression> imps;
  if (!build_master(o, &m) || !build_impressions(o, m, &imps)) return 1;
  int w = 0, h = 0;
  // The sheet's size is known only afterwards; make_sheet returns it through w and h.
  const std::vector<uint8_t> px = make_sheet(m, imps, &w, &h);
  const std::string out = o.out.empty() ? default_name("sheet", o.seed) : o.out;
  if (!write_image(out, w, h, px)) return 1;
  print_master(m, o.seed);
  for (size_t k = 0; k < imps.size(); ++k) {
    // Same columns as in the impressions listing, with the index in place of a file name and no
    // contact share.
    std::printf("%zu %" PRIu64 " %.3f %.2f %.2f\n", k, o.imp_seed + k, imps[k].place.angle_deg, imps[k].place.cx,
                imps[k].place.cy);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    // Asking for help succeeds on stdout; a call without arguments gets the same text on stderr
    // and status 2.
    std::fputs(k_usage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  options o;
  // Options are read before the command name is looked up, so with both wrong the option is the
  // one reported.
  if (const int rc = parse_options(argc, argv, &o); rc != 0) return rc;
  const std::string cmd = argv[1];
  if (cmd == "master") return cmd_master(o);
  if (cmd == "impressions") return cmd_impressions(o);
  if (cmd == "nonfinger") return cmd_nonfinger(o);
  if (cmd == "sheet") return cmd_sheet(o);
  return fail("command", argv[1]);
}
