// Factory transfers end to end: the shipped zarvofp-ta in factory mode on
// every simulated model (the real library, the real drivers, the simulated
// chip), driven through the client library's transfers and the command-line
// client's factory steps. Images and raw data arrive whole and agree with the
// frame the simulator scanned; uploaded images and templates reach their
// commands whole; refusals and the factory gate hold over the real socket.
//
// One station per model runs in a thread of its own (each a zarvofp-ta
// process), all at once, the first time a model's test asks; the tests then
// check what their station recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/codec.h"
#include "base/sha256.h"
#include "base/transfer.h"
#include "base/util.h"
#include "e2e_support.h"
#include "sim/chip/chip.h"
#include "support/temp_dir.h"
#include "ta_process.h"
#include "tools/lib/sim_control.h"
#include "tools/lib/zarvofp_client.h"
#include "tools/lib/zarvofp_fingerprint.h"

namespace {

using namespace e2e;
using bytes = std::vector<uint8_t>;

// Configuration offsets.
constexpr size_t kAlgMaxTpl = 80;     // the library's sub-template maximum
constexpr size_t kLibLogLevel = 272;
constexpr size_t kDebugInfoEn = 277;  // the library's records reach the log
constexpr size_t kImageDumpEn = 279;  // the sx41xx drivers keep the raw scan for 0x401f
constexpr uint8_t kNoFinger = 254;    // what the drivers' images hold where no finger lies

// The configuration the stations push: the client's default one, with the
// raw scan kept, the library's sub-template maximum at one enrollment's
// count and the library's records in the log.
bytes station_config() {
  bytes config = zarvofp_default_config();
  config[kImageDumpEn] = 1;
  config[kDebugInfoEn] = 1;
  yk_put_le32(config.data() + kLibLogLevel, 5);
  yk_put_le32(config.data() + kAlgMaxTpl, 8);
  return config;
}

zarvofp_reply_t transfer(zarvofp_client_t* c, uint32_t cmd, const bytes& data = {}) {
  zarvofp_reply_t r;
  std::string error;
  if (zarvofp_client_transfer(c, cmd, data, &r, &error, 60000) != 0) {
    r.result = 1;  // the exchange itself failed
    r.logs.push_back({5, "test", error});
  }
  return r;
}

bytes with_length(const bytes& body) {
  bytes b(4 + body.size());
  yk_put_le32(b.data(), static_cast<uint32_t>(body.size()));
  std::copy(body.begin(), body.end(), b.begin() + 4);
  return b;
}

// Pearson correlation of an image with the first image.size() pixels of a frame.
double correlation(const bytes& image, const std::vector<uint16_t>& frame) {
  const size_t n = image.size();
  if (n == 0 || frame.size() < n) return 0;
  double ma = 0, mb = 0;
  for (size_t i = 0; i < n; ++i) {
    ma += image[i];
    mb += frame[i];
  }
  ma /= static_cast<double>(n);
  mb /= static_cast<double>(n);
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < n; ++i) {
    const double a = image[i] - ma, b = frame[i] - mb;
    sab += a * b;
    saa += a * a;
    sbb += b * b;
  }
  return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

// The application on one simulated model, started as the normal world starts
// the sensor, with the simulator's control socket.
struct station {
  std::unique_ptr<ta_process> ta;
  zarvofp_client_t c;
  simctl::client sim;
  uint32_t columns = 0, rows = 0;
  int init = -1;  // 0x1003's result

  station(const std::string& model, bool factory, const char* bin = ZARVOFP_TA_BIN) {
    std::vector<std::string> args = {"--sensor", "sim:" + model, "--clock", "virtual"};
    if (factory) args.push_back("--factory-mode");
    ta = std::make_unique<ta_process>(bin, args);
  }
  ~station() {
    zarvofp_client_close(&c);
    sim.close();
  }
  bool connect() {
    // Growing a generated print takes the application a while on a busy or sanitised build.
    sim.set_timeout_ms(120000);
    return ta->connect(&c) && sim.connect_to(simctl::socket_path(ta->runtime())) == 0;
  }
  // Connects, then starts the sensor.
  bool start() { return connect() && start_sensor(); }
  // Probe, device init, configuration, init on the open connection. false
  // when the device gave no geometry (init's own result is kept in init).
  bool start_sensor() {
    call(&c, ZARVOFP_CMD_PROBE_DEVICE, {0});
    const zarvofp_reply_t d = call(&c, ZARVOFP_CMD_INIT_DEVICE);
    if (d.result != 0 || d.data.size() != 20) return false;
    columns = yk_get_le16(d.data.data() + 14);
    rows = yk_get_le16(d.data.data() + 16);
    call(&c, ZARVOFP_CMD_SYNC_CONFIG, station_config());
    init = call(&c, ZARVOFP_CMD_INIT).result;
    return columns != 0 && rows != 0;
  }
  size_t pixels() const { return static_cast<size_t>(columns) * rows; }
  // A generated finger (the generator's prints carry enough features for a
  // single image to match itself on every sensor size), or the simulator's
  // quick procedural one.
  int place(uint64_t seed, float dx = 0, float dy = 0, uint32_t touches_after_ms = 0, bool generated = true) {
    simctl::place_request t;
    t.source = generated ? 2 : 0;
    t.seed = seed;
    t.dx = dx;
    t.dy = dy;
    if (touches_after_ms != 0) {
      // Held above the sensor for that long (the application's clock), then down.
      t.track.push_back({0, dx, dy, 1.0f, false});
      t.track.push_back({touches_after_ms, dx, dy, 1.0f, true});
    }
    return sim.place(t);
  }
  // The application's (virtual) clock in ms, as the simulator sees it.
  uint64_t now_ms() {
    simctl::chip_state st;
    return sim.query(&st) == 0 ? st.now_ns / 1000000u : 0;
  }
};

// What one model's station did.
struct model_run {
  std::string failure;  // set when the station could not even start
  uint32_t columns = 0, rows = 0;
  int init = -1;
  std::string console;
  zarvofp_reply_t image, raw, grade, grade_half;
  simctl::frame frame;
  uint32_t scans_before = 0;  // the simulator's image scans before the capture
  // The library's test flows (run when it initialised).
  zarvofp_reply_t enroll_half, enroll, identify, image_and_tpl, enroll_tpl, identify_tpl;
  int save = -1, save_tpl = -1;
  bytes tpl;
  // A second touch elsewhere: its image, for a control against the first frame.
  zarvofp_reply_t other_image;
};

bytes second_half_lifted(const bytes& image) {
  bytes half = image;
  std::fill(half.begin() + static_cast<std::ptrdiff_t>(half.size() / 2), half.end(), kNoFinger);
  return half;
}

void run_station(station& s, model_run* out) {
  if (!s.start()) {
    out->failure = "no start: " + s.ta->console();
    return;
  }
  out->columns = s.columns;
  out->rows = s.rows;
  out->init = s.init;
  simctl::chip_state st;
  if (s.place(21) != 0 || s.sim.query(&st) != 0) {
    out->failure = "the simulator took no finger";
    return;
  }
  out->scans_before = st.image_scans;
  out->image = transfer(&s.c, 0x4004, {0});
  if (s.sim.last_frame(&out->frame) != 0) out->failure = "no frame from the simulator";
  out->raw = transfer(&s.c, 0x401f, {0});
  out->grade = transfer(&s.c, 0x4006, out->image.data);
  out->grade_half = transfer(&s.c, 0x4006, second_half_lifted(out->image.data));
  {
    call(&s.c, 0x4007);
    out->enroll_half = transfer(&s.c, 0x400c, with_length(second_half_lifted(out->image.data)));
    out->enroll = transfer(&s.c, 0x400c, with_length(out->image.data));
    out->save = call(&s.c, 0x4011, {0, 0}).result;
    out->identify = transfer(&s.c, 0x400d, with_length(out->image.data));
    call(&s.c, 0x4007);
    out->image_and_tpl = transfer(&s.c, 0x400e, {0, 0, 0, 0, 0});
    if (out->image_and_tpl.result == 0 && out->image_and_tpl.data.size() > 4 + s.pixels()) {
      out->tpl.assign(out->image_and_tpl.data.begin() + 4 + static_cast<std::ptrdiff_t>(s.pixels()),
                      out->image_and_tpl.data.end());
      out->enroll_tpl = transfer(&s.c, 0x400f, with_length(out->tpl));
      out->save_tpl = call(&s.c, 0x4011, {0, 0}).result;
      out->identify_tpl = transfer(&s.c, 0x4010, with_length(out->tpl));
    }
  }
  if (s.place(77, 9, -7, 0, false) == 0) out->other_image = transfer(&s.c, 0x4004, {0});
  out->console = s.ta->console();
  const int stopped = s.ta->stop();
  if (stopped != 0) out->failure = "zarvofp-ta ended with " + std::to_string(stopped);
}

// Every model's run, made once, by a few stations at a time. The processes
// start from this thread before any other runs: a fork while another
// thread holds a lock of the heap or of stdio leaves the child stuck.
const model_run& run_of(const std::string& model) {
  constexpr size_t kAtOnce = 5;
  static std::map<std::string, model_run> runs;
  static std::once_flag once;
  std::call_once(once, [] {
    std::vector<std::unique_ptr<station>> stations;
    std::vector<model_run*> out;
    for (const std::string& m : chipsim::chip_profile_names()) {
      stations.push_back(std::make_unique<station>(m, true));
      out.push_back(&runs[m]);
    }
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (size_t k = 0; k < kAtOnce; ++k) {
      threads.emplace_back([&] {
        for (size_t i; (i = next++) < stations.size();) run_station(*stations[i], out[i]);
      });
    }
    for (std::thread& t : threads) t.join();
  });
  return runs.at(model);
}

class FactoryStation : public ::testing::TestWithParam<std::string> {
 protected:
  const model_run& run() {
    const model_run& r = run_of(GetParam());
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.init, 0) << r.console;
    return r;
  }
};

TEST_P(FactoryStation, ImageAndRawDataArriveWholeAndFollowTheScannedFrame) {
  const model_run& r = run();
  const size_t pixels = static_cast<size_t>(r.columns) * r.rows;
  ASSERT_GT(pixels, YK_TRANSFER_CHUNK_MAX);  // every model's image needs several chunks
  EXPECT_EQ(r.image.result, 0) << r.console;
  ASSERT_EQ(r.image.data.size(), pixels);
  EXPECT_EQ(r.image.dlen, pixels);
  // The capture scanned a frame of the sensor's size; the image follows it
  // (ridges where the frame reads low), and not another touch's.
  EXPECT_GT(r.frame.scan, r.scans_before);
  EXPECT_EQ(r.frame.columns, r.columns);
  EXPECT_GE(r.frame.rows, r.rows);
  const double own = correlation(r.image.data, r.frame.pixels);
  EXPECT_GT(own, 0.75);
  ASSERT_EQ(r.other_image.data.size(), pixels);
  EXPECT_LT(correlation(r.other_image.data, r.frame.pixels), own - 0.3);

  // Raw data: two leading bytes, then one u16 per pixel.
  ASSERT_EQ(r.raw.data.size(), 2 * (pixels + 1));
  if (GetParam().rfind("mx", 0) == 0) {
    // The mx drivers keep no raw scan (no save_img_data slot): -1, zeros.
    EXPECT_EQ(r.raw.result, -1);
    EXPECT_EQ(r.raw.data, bytes(r.raw.data.size(), 0));
    return;
  }
  EXPECT_EQ(r.raw.result, 0);
  size_t differ = 0;
  for (size_t i = 0; i < pixels; ++i) differ += yk_get_le16(r.raw.data.data() + 2 + 2 * i) != r.frame.pixels[i];
  EXPECT_EQ(differ, 0u) << "raw words that are not the scanned frame's";
}

TEST_P(FactoryStation, UploadedImageIsGradedWhole) {
  const model_run& r = run();
  // Quality and area come back in the two reply bytes; lifting the finger
  // from the image's second half (bytes that travel in the later chunks)
  // halves the area the library finds.
  ASSERT_EQ(r.grade.data.size(), 2u) << r.console;
  ASSERT_EQ(r.grade_half.data.size(), 2u);
  EXPECT_EQ(r.grade.result, 0);
  EXPECT_GE(r.grade.data[1], 95);
  EXPECT_LE(r.grade_half.data[1], 65);
  EXPECT_GE(r.grade_half.data[1], 40);
}

TEST_P(FactoryStation, EnrollAndIdentifyByUploadedImage) {
  const model_run& r = run();
  EXPECT_NE(r.enroll_half.result, 0) << "half a finger was enrolled";
  EXPECT_EQ(r.enroll.result, 0) << r.console;
  EXPECT_EQ(r.enroll.data.size(), 0u);
  EXPECT_EQ(r.save, 0);
  EXPECT_EQ(r.identify.result, 0) << r.console;
}

TEST_P(FactoryStation, TemplateRoundTrip) {
  const model_run& r = run();
  ASSERT_EQ(r.image_and_tpl.result, 0) << r.console;
  const size_t pixels = static_cast<size_t>(r.columns) * r.rows;
  const bytes& d = r.image_and_tpl.data;
  ASSERT_GT(d.size(), 4 + pixels);
  EXPECT_EQ(yk_get_be32(d.data()), d.size() - 4);
  // The template is the library's single-template form: 2,792 bytes and 44 per feature.
  ASSERT_GE(r.tpl.size(), 2792u);
  EXPECT_EQ((r.tpl.size() - 2792) % 44, 0u);
  // Pushed back in (its digest checked by the application first), it
  // enrolls the test finger and identifies as that finger.
  EXPECT_EQ(r.enroll_tpl.result, 0) << r.console;
  EXPECT_EQ(r.save_tpl, 0);
  EXPECT_EQ(r.identify_tpl.result, 0) << r.console;
  ASSERT_EQ(r.identify_tpl.data.size(), 2u);
  EXPECT_EQ(r.identify_tpl.data[0], 0);  // finger slot 0
}

INSTANTIATE_TEST_SUITE_P(EveryModel, FactoryStation, ::testing::ValuesIn(chipsim::chip_profile_names()),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                           std::string n = p.param;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

// ---- one model: the refusals, the hang-up, the gate and the client's steps ----
constexpr const char* kModel = "sx4133";  // raw data and every library flow

// One step of a transfer with the raw framing.
zarvofp_reply_t transfer_step(zarvofp_client_t* c, const yk_transfer_request_t& req) {
  bytes b(YK_TRANSFER_DATA_AREA);
  b.resize(yk_transfer_request_encode(req, b.data(), b.size()));
  return call(c, YK_CMD_TA_APK_TRANSFER, b);
}
yk_transfer_request_t transfer_request(uint32_t op, uint32_t cmd, uint32_t offset = 0, uint32_t length = 0) {
  yk_transfer_request_t r;
  r.op = op;
  r.cmd = cmd;
  r.offset = offset;
  r.length = length;
  return r;
}

TEST(FactoryTransferEndToEnd, RefusalsAndTheHangUp) {
  station s(kModel, true);
  ASSERT_TRUE(s.start()) << s.ta->console();
  ASSERT_EQ(s.place(21, 0, 0, 0, false), 0);
  const uint32_t pixels = static_cast<uint32_t>(s.pixels());
  const bytes kind = {0};
  yk_transfer_request_t run = transfer_request(YK_TRANSFER_OP_RUN, 0x4004, 0, 1);
  run.chunk = kind.data();
  zarvofp_reply_t r = transfer_step(&s.c, run);
  ASSERT_EQ(r.result, 0) << s.ta->console();
  yk_transfer_reply_head_t head;
  yk_transfer_reply_head_decode(r.data.data(), &head);
  EXPECT_EQ(head.total, pixels);
  // With the image staged: a second transfer, a chunk past its end.
  yk_transfer_request_t raw = transfer_request(YK_TRANSFER_OP_RUN, 0x401f, 0, 1);
  raw.chunk = kind.data();
  r = transfer_step(&s.c, raw);
  EXPECT_EQ(r.result, YK_ERR_BUSY);
  EXPECT_TRUE(has_log(r, "has not ended."));
  EXPECT_EQ(transfer_step(&s.c, transfer_request(YK_TRANSFER_OP_FETCH, 0x4004, pixels)).result, YK_ERR_OVERFLOW);
  EXPECT_EQ(transfer_step(&s.c, transfer_request(YK_TRANSFER_OP_FETCH, 0x401f, 952)).result, YK_ERR_BAD_PROTOCOL);
  // The staged image is still whole.
  r = transfer_step(&s.c, transfer_request(YK_TRANSFER_OP_FETCH, 0x4004, pixels - 10));
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(r.data.size(), YK_TRANSFER_REPLY_HEAD + 10);

  // A staged download ends with its connection: the next one finds none.
  ASSERT_EQ(transfer_step(&s.c, run).result, 0);
  zarvofp_client_close(&s.c);
  ASSERT_TRUE(s.ta->connect(&s.c));
  EXPECT_EQ(transfer_step(&s.c, transfer_request(YK_TRANSFER_OP_FETCH, 0x4004, 952)).result, YK_ERR_BAD_PROTOCOL);
  ASSERT_TRUE(s.start());  // the hang-up released the sensor too
  ASSERT_EQ(s.place(21, 0, 0, 0, false), 0);

  // A body that is not the one its digest names runs nothing.
  const zarvofp_reply_t image = transfer(&s.c, 0x4004, {0});
  ASSERT_EQ(image.data.size(), pixels);
  const bytes body = with_length(image.data);
  bytes other = body;
  other.back() ^= 1;
  yk_transfer_request_t up = transfer_request(YK_TRANSFER_OP_UPLOAD, 0x400c, 0, static_cast<uint32_t>(body.size()));
  sha256(other.data(), other.size(), up.digest);
  ASSERT_EQ(transfer_step(&s.c, up).result, 0);
  for (size_t off = 0; off < body.size(); off += YK_TRANSFER_PUT_MAX) {
    yk_transfer_request_t put = transfer_request(YK_TRANSFER_OP_PUT, 0x400c, static_cast<uint32_t>(off),
                                                 static_cast<uint32_t>(std::min(YK_TRANSFER_PUT_MAX, body.size() - off)));
    put.chunk = body.data() + off;
    ASSERT_EQ(transfer_step(&s.c, put).result, 0);
  }
  r = transfer_step(&s.c, transfer_request(YK_TRANSFER_OP_RUN, 0x400c));
  EXPECT_EQ(r.result, YK_ERR_IO);
  EXPECT_TRUE(has_log(r, "do not match their digest"));
  // The same body with its own digest runs.
  EXPECT_EQ(call(&s.c, 0x4007).result, 0);
  EXPECT_EQ(transfer(&s.c, 0x400c, body).result, 0) << s.ta->console();
  zarvofp_client_close(&s.c);
  EXPECT_EQ(s.ta->stop(), 0) << s.ta->console();
}

TEST(FactoryTransferEndToEnd, NothingAnswersOutsideFactoryMode) {
  station s("mx4132", false);
  ASSERT_TRUE(s.start()) << s.ta->console();
  for (uint32_t cmd : {0x4004u, 0x401fu, 0x400eu, 0x5104u}) {
    SCOPED_TRACE(cmd);
    const zarvofp_reply_t r = transfer(&s.c, cmd, {0, 0, 0, 0, 0});
    EXPECT_EQ(r.result, YK_ERR_BAD_PROTOCOL);
    EXPECT_TRUE(r.data.empty());
  }
  // Uploads are refused at their first step; so is a plain grading of the
  // image, which cannot carry it.
  const zarvofp_reply_t up = transfer(&s.c, 0x4006, bytes(s.pixels(), 200));
  EXPECT_EQ(up.result, YK_ERR_BAD_PROTOCOL);
  EXPECT_TRUE(has_log(up, "'YK_CMD_TA_APK_TRANSFER' (0x4020) is served in factory mode only."));
  EXPECT_EQ(transfer_step(&s.c, transfer_request(YK_TRANSFER_OP_FETCH, 0x4004, 0)).result, YK_ERR_BAD_PROTOCOL);
  zarvofp_client_close(&s.c);
  int status = -1;
  const std::string out = run_client("--state-dir " + s.ta->dir() + "/state start image " + s.ta->dir() + "/x.png", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("image: failed, result -203 (Bad protocol)"), std::string::npos) << out;
  EXPECT_EQ(s.ta->stop(), 0) << s.ta->console();
}

// The client's session of station s: the station's configuration, then
// 'start' and steps. Its output, and *status its exit status.
std::string client_session(station& s, const std::string& steps, int* status) {
  const std::string dir = s.ta->dir();
  const bytes config = station_config();
  std::ofstream(dir + "/config.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(config.data()), static_cast<std::streamsize>(config.size()));
  return run_client("--state-dir " + dir + "/state --config " + dir + "/config.bin start " + steps, status);
}

// Station s up for the client's sessions, with a finger that comes down
// once a session's start has calibrated the sensor: as long after it is
// placed as a connection's opening and a start take on the application's
// clock (which moves only while the application waits), timed on a first
// session of the same commands and configuration.
void finger_after_start(station& s) {
  // The control socket first, so the clock is read before any connection.
  s.sim.set_timeout_ms(120000);
  const std::string control = simctl::socket_path(s.ta->runtime());
  for (int i = 0; i < 1500 && s.sim.connect_to(control) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(s.sim.fd(), 0) << s.ta->console();
  uint64_t t = s.now_ms();
  ASSERT_TRUE(s.ta->connect(&s.c));
  call(&s.c, 0x100d);  // served: the connection is open
  const uint64_t opening = s.now_ms() - t;
  t = s.now_ms();
  ASSERT_TRUE(s.start_sensor()) << s.ta->console();
  const uint64_t start = s.now_ms() - t;
  ASSERT_EQ(s.init, 0) << s.ta->console();
  zarvofp_client_close(&s.c);  // the sensor is released
  // A generated print: the procedural pattern is no finger to the library's
  // non-finger check, which the client's configuration switches on.
  ASSERT_EQ(s.place(21, 0, 0, static_cast<uint32_t>(opening + start)), 0);
}

// The factory station's own tool: zarvofp-client's steps write the image
// and the template and push the template back (the real library on the
// mx4132, whose driver keeps no raw data).
TEST(FactoryTransferEndToEnd, ClientStepsWriteAndReadTheFiles) {
  station s("mx4132", true);
  finger_after_start(s);
  if (HasFatalFailure() || IsSkipped()) return;
  const std::string dir = s.ta->dir();
  int status = -1;
  std::string out = client_session(
      s, "image " + dir + "/a.png template-out " + dir + "/t.bin template-in " + dir + "/t.bin rawdata " + dir + "/a.raw",
      &status);
  EXPECT_EQ(status, 1) << out;  // the last step's
  EXPECT_NE(out.find("image: 64x80 written to " + dir + "/a.png"), std::string::npos) << out;
  const bytes png = read_file_bytes(dir + "/a.png");
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(bytes(png.begin() + 1, png.begin() + 4), (bytes{'P', 'N', 'G'}));
  EXPECT_EQ(yk_get_be32(png.data() + 16), 64u);  // IHDR width and height
  EXPECT_EQ(yk_get_be32(png.data() + 20), 80u);
  const bytes tpl = read_file_bytes(dir + "/t.bin");
  ASSERT_GT(tpl.size(), 2792u);
  EXPECT_NE(out.find("template-out: template of " + std::to_string(tpl.size()) + " bytes written"), std::string::npos)
      << out;
  EXPECT_NE(out.find("template-in: template of " + std::to_string(tpl.size()) + " bytes enrolled (slot 0, index 0)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("rawdata: failed, result -1 (Internal error)"), std::string::npos) << out;

  // Without 'start' the sensor's size is not known; a missing file is refused.
  out = run_client("--state-dir " + dir + "/state image " + dir + "/b.png", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("image: the sensor size is not known: run 'start' first"), std::string::npos) << out;
  out = run_client("--state-dir " + dir + "/state template-in " + dir + "/none", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("template-in: cannot read " + dir + "/none"), std::string::npos) << out;
  EXPECT_EQ(s.ta->stop(), 0) << s.ta->console();
}

// The raw-data file of the client's step: the words of the frame the chip
// scanned (an sx41xx: the mx drivers keep no raw data).
TEST(FactoryTransferEndToEnd, ClientRawDataFileHoldsTheScannedFrame) {
  station s("sx4133", true);
  finger_after_start(s);
  if (HasFatalFailure() || IsSkipped()) return;
  const std::string dir = s.ta->dir();
  int status = -1;
  const std::string out = client_session(s, "image " + dir + "/a.png rawdata " + dir + "/a.raw", &status);
  ASSERT_EQ(status, 0) << out << s.ta->console();
  EXPECT_NE(out.find("rawdata: 5120 words (64x80) written to " + dir + "/a.raw"), std::string::npos) << out;
  simctl::frame f;
  ASSERT_EQ(s.sim.last_frame(&f), 0);
  const bytes raw = read_file_bytes(dir + "/a.raw");
  ASSERT_EQ(raw.size(), 2u * 5120);
  ASSERT_GE(f.pixels.size(), 5120u);
  for (size_t i = 0; i < 5120; ++i) ASSERT_EQ(yk_get_le16(raw.data() + 2 * i), f.pixels[i]) << i;
  EXPECT_EQ(s.ta->stop(), 0) << s.ta->console();
}

}  // namespace
