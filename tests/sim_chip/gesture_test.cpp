// Navigation frames are usable for gestures: the mx4132 gesture pipeline
// (navigation base, touch count, centroid, direction rules), written here from
// its description, recognises a finger swiped down or up the sensor by a
// frame-count track.
#include <gtest/gtest.h>

#include "tests/sim_chip/sim_bus.h"

using namespace simtest;

namespace {

// Recognises gestures by comparing navigation frames with a baseline taken from an empty sensor.
// The test scans a full image, picks the rows in kNavRows from it and raises them by 4000; this
// must happen before a finger is placed. run_gesture then turns each frame into a touch count and
// a centroid, keeps them as a list of records, and classifies the shift between the first record
// and one near the end.
constexpr int W = 64, N = 10, DAC = 55;
// Maps a frame row to its image row, so centroids and the row limits below are in image rows:
// frame row 2 counts as row 24.
const int kNavRows[N] = {8, 9, 24, 25, 40, 41, 56, 57, 72, 73};

struct record {
  int r, c, t;
};

std::vector<int> image_base() {
  wake();
  sram_w(0x1801, 0xFC80 | DAC);
  sram_w(0x1800, 0x4FFE);
  wm_image();
  sram_rmw(0x1800, 0, 1);
  std::vector<uint8_t> b = fifo(W * 80 * 2);
  clear_flags(0x60);
  std::vector<int> v(W * 80);
  for (size_t i = 0; i < v.size(); ++i) v[i] = (b[2 * i] << 8) | b[2 * i + 1];
  return v;
}

// Changes no mode itself, so navigation mode must already be running when it reads a frame.
std::vector<int> nav_frame() {
  std::vector<uint8_t> b = fifo(W * N * 2);
  std::vector<int> v(W * N);
  for (size_t i = 0; i < v.size(); ++i) v[i] = (b[2 * i] << 8) | b[2 * i + 1];
  return v;
}

// Difference, noise floor, binary map, isolated points: the touch count.
int touch_count(const std::vector<int>& base, const std::vector<int>& frame, std::vector<int>* bin) {
  std::vector<int> d(W * N);
  for (int i = 0; i < W * N; ++i) d[i] = base[i] > frame[i] ? base[i] - frame[i] : 0;
  // Keeps low differences in rising order. A value overwrites the first slot not below it and the
  // old one is dropped, so 30, 40, 20 leaves 20, 40, 10000. Equal values share a slot.
  int slot[5] = {10000, 10000, 10000, 10000, 10000};
  for (int i = 0; i < W * N; ++i) {
    int c = i % W;
    if (c == 0 || c == W - 1) continue;
    for (int s = 0; s < 5; ++s)
      if (slot[s] >= d[i]) {
        slot[s] = d[i];
        break;
      }
  }
  // The threshold follows the lowest differences, so an offset common to all pixels cancels out.
  // Slots from 0 to 12 give 20; slots from 0 to 30 give 30. With fewer than five slots filled it
  // stays at 10000 and nothing counts as touched.
  int t = slot[0] + 19 >= slot[4] ? slot[0] + 20 : slot[4];
  bin->assign(W * N, 0);
  for (int i = 0; i < W * N; ++i) {
    int c = i % W;
    int v = d[i] > t ? d[i] - t : 0;
    (*bin)[i] = (v > 50 && c != 0 && c != W - 1) ? 1 : 0;
  }
  int count = 0;
  for (int i = 0; i < W * N; ++i) {
    if (!(*bin)[i]) continue;
    int c = i % W, r = i / W;
    // Set pixels in the first and last frame rows skip the neighbour test and are counted as they
    // are.
    bool inner = c != 0 && c != W - 1 && r != 0 && r != N - 1;
    auto at = [&](int k) { return k >= 0 && k < W * N ? (*bin)[k] : 0; };
    if (inner && !at(i - 1) && !at(i + 1) && !at(i - (W - 1)) && !at(i + (W - 1)))
      (*bin)[i] = 0;
    else
      ++count;
  }
  return count;
}

// Averages are truncated. An empty map gives (0, 0), which no real touch can produce because rows
// start at 8 and columns at 1, so run_gesture uses it as a stop sign.
void centroid(const std::vector<int>& bin, int* R, int* C) {
  long s = 0, sr = 0, sc = 0;
  for (int r = 0; r < N; ++r)
    for (int c = 1; c < W - 1; ++c)
      if (bin[r * W + c]) {
        ++s;
        sr += kNavRows[r];
        sc += c;
      }
  *R = s ? static_cast<int>(sr / s) : 0;
  *C = s ? static_cast<int>(sc / s) : 0;
}

// Gesture start and detection; returns the gesture code (or -1 when the
// start refuses the touch).
int run_gesture(const std::vector<int>& nav_base) {
  wake();
  sram_w(0x1801, 0xFC80 | DAC);
  wm_nav();
  sram_rmw(0x1800, 0, 1);
  yk_util_msleep(1);
  std::vector<record> rec;
  std::vector<int> bin;
  for (int k = 0; k < 3; ++k) {
    int t = touch_count(nav_base, nav_frame(), &bin);
    int R, C;
    centroid(bin, &R, &C);
    rec.push_back({R, C, t});
  }
  // Only the first of the three start records decides; the other two just begin the track.
  if (rec[0].t < 101) return -1;
  int frames = 3, weak = 0, cover = 0;
  for (;;) {
    int t = touch_count(nav_base, nav_frame(), &bin);
    int R, C;
    // At most 620 pixels can count (62 columns by 10 rows). Above 550 the centroid is replaced by
    // a fixed point near the middle.
    if (t > 550) {
      R = 40;
      C = 31;
      ++cover;
    } else {
      if (t > 350) ++cover;
      centroid(bin, &R, &C);
    }
    rec.push_back({R, C, t});
    // A count of 89 or less ends the track at once, while 90 to 99 is tolerated for three frames
    // in a row and ends it on the fourth.
    bool stop = t <= 89 || (R == 0 && C == 0);
    if (t > 99) weak = 0;
    else if (++weak > 3) stop = true;
    ++frames;
    if (stop || frames >= 300) break;
  }
  const int F = frames;
  // Leaves out the last frame and about a tenth of the track, where the finger may be lifting: 30
  // frames give 28 - 2 = 26.
  int e = (F - 2) - (F - 2) / 10;
  if (e > 6) {
    auto dist = [&](int a, int b) { return std::abs(rec[b].r - rec[a].r) + std::abs(rec[b].c - rec[a].c); };
    int cur = dist(e - 1, e), last1 = dist(e - 2, e - 1), last2 = dist(e - 3, e - 2);
    // A jump of more than 8 after slow movement is taken as an outlier, so the end point moves
    // back one record.
    if (cur > 8 && (last1 <= 2 || (last1 <= 5 && last2 <= 5))) e -= 1;
  }
  int disR = rec[e].r - rec[0].r, disC = rec[e].c - rec[0].c;
  // Small shifts are a tap, with a wider limit for negative row shifts: +6 or -8 rows with 9
  // columns still gives 32.
  if (((disR > 0 && std::abs(disR) <= 6) || (disR < 0 && std::abs(disR) <= 8)) && std::abs(disC) <= 9) return 32;
  if (e < 2 || std::abs(disR) + std::abs(disC) < 8) return 32;
  // Rows win only when they lead by more than 2, so 12 rows against 10 columns is judged by
  // columns. A negative row shift needs at least 10 to give 4.
  if (std::abs(disR) > std::abs(disC) + 2) return disR > 0 ? 8 : (std::abs(disR) <= 9 ? 32 : 4);
  return disC >= 0 ? 2 : 1;
}

}  // namespace

TEST(SimChipGesture, SwipesAreRecognisedFromNavigationFrames) {
  bench b("mx4132");
  std::vector<int> img = image_base();
  std::vector<int> nav_base(W * N);
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < W; ++c) nav_base[r * W + c] = img[kNavRows[r] * W + c] + 4000;
  struct row {
    float from, to;
    int code;
  };
  for (const row& w : {row{-150, 210, 8}, row{150, -210, 4}}) {
    SCOPED_TRACE(w.code);
    chipsim::touch_request t;
    t.seed = 21;
    t.dy = w.from;
    t.track_by_frames = true;
    t.track = {{30, 0, w.to, 1.0f, true}};
    ASSERT_EQ(b.c->place(t), 0);
    EXPECT_EQ(run_gesture(nav_base), w.code);
    b.c->lift();
  }
  // A finger that rests in the middle without moving is a tap.
  chipsim::touch_request still;
  still.seed = 21;
  still.track_by_frames = true;
  still.track = {{20, 0, 0, 1.0f, false}};
  ASSERT_EQ(b.c->place(still), 0);
  EXPECT_EQ(run_gesture(nav_base), 32);
  // Too little of the pad covered: the start refuses the touch.
  chipsim::touch_request edge;
  edge.dy = -235;
  ASSERT_EQ(b.c->place(edge), 0);
  EXPECT_EQ(run_gesture(nav_base), -1);
}
