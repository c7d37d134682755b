// Five real fingers on the real library at the application's 0x4132
// configuration of 64 x 80: each enrolled into its slot (0-4) with the
// client's default enrollment of eight samples, then three probes of each
// and of a sixth finger identified against all five. A change that breaks
// enrollment or matching fails here (the bounds are loose on purpose:
// bench_accuracy measures the rates), and the run must fit the heap (7 MiB)
// and the stack (1 MiB) that the application's manifest asks for on the
// device; the 32-bit build is the one that counts.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "accuracy/slice_kit.h"
#include "trusty_host/control.h"

namespace {

constexpr int kSamples = 8;
constexpr size_t kHeapLimit = 7u << 20;
constexpr size_t kStackLimit = 1u << 20;
// The painted stack the run uses: room to see an overflow of the limit.
constexpr size_t kPaintedStack = 4u << 20;
constexpr uint8_t kPaint = 0xA5;

// Runs fn on a thread whose stack is painted first; the bytes of it that
// were written: the deepest the stack went, with the thread's own block
// (its descriptor and thread-local storage) at the top. 0 when the thread
// could not run.
size_t stack_used(void (*fn)(void*), void* arg) {
  void* mem = nullptr;
  if (posix_memalign(&mem, 4096, kPaintedStack) != 0) return 0;
  std::memset(mem, kPaint, kPaintedStack);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, mem, kPaintedStack);
  struct call {
    void (*fn)(void*);
    void* arg;
  } c{fn, arg};
  const auto body = [](void* p) -> void* {
    auto* k = static_cast<call*>(p);
    k->fn(k->arg);
    return nullptr;
  };
  size_t used = 0;
  pthread_t t;
  if (pthread_create(&t, &attr, body, &c) == 0) {
    pthread_join(t, nullptr);
    // The stack grows down from the top of the block.
    const auto* b = static_cast<const uint8_t*>(mem);
    size_t i = 0;
    while (i < kPaintedStack && b[i] == kPaint) ++i;
    used = kPaintedStack - i;
  }
  pthread_attr_destroy(&attr);
  std::free(mem);
  return used;
}

struct five_run {
  std::string skipped;  // why nothing ran
  accuracy::data_set data;
  int setup = -1;
  int enrolled[5] = {};
  int genuine = 0, correct = 0, impostor = 0, false_accepts = 0;
  size_t live_before = 0, peak = 0, live_after = 0;
  size_t stack = 0, thread_block = 0;
};

void enroll_and_identify(void* arg) {
  five_run& w = *static_cast<five_run*>(arg);
  w.live_before = trusty::host::heap_live_bytes();
  trusty::host::heap_reset_peak();
  w.setup = accuracy::setup_library({0x4132, 64, 80, kSamples, -1});
  if (w.setup != 0) return;
  for (uint16_t slot = 0; slot < 5; ++slot) {
    accuracy::enroll_outcome e;
    accuracy::enroll_finger(slot, w.data.fingers[slot].enroll, kSamples, &e);
    w.enrolled[slot] = e.enrolled;
  }
  for (const accuracy::probe_crop& p : w.data.probes) {
    const accuracy::identify_outcome o = accuracy::identify(p.image);
    const bool matched = o.result == 0 && o.slot < 5;
    if (p.finger < 5) {
      ++w.genuine;
      if (matched && o.slot == p.finger) ++w.correct;
      if (matched && o.slot != p.finger) ++w.false_accepts;
    } else {
      ++w.impostor;
      if (matched) ++w.false_accepts;
    }
  }
  accuracy::release_library();
  w.peak = trusty::host::heap_peak_bytes();
  w.live_after = trusty::host::heap_live_bytes();
}

void nothing(void*) {}

const five_run& run_once() {
  static const five_run r = [] {
    five_run r;
    const std::string folder = slicekit::prints_folder("uareu", &r.skipped);
    if (folder.empty()) return r;
    accuracy::protocol p;
    p.chip = {0x4132, 64, 80, kSamples, -1};
    p.enroll_crops = kSamples;
    // The texture classifier may take a real crop for no finger, as a phone
    // refuses a touch now and then: spare crops replace refused ones.
    p.enroll_offers = 2 * kSamples;
    p.probe_crops = 3;
    p.seed = 1;
    accuracy::build_data_set(slicekit::load(folder), p, 64, 80, &r.data, 6);
    if (r.data.fingers.size() != 6) {
      r.skipped = "fewer than six fingers of eight impressions in " + folder;
      return r;
    }
    r.thread_block = stack_used(nothing, nullptr);
    r.stack = stack_used(enroll_and_identify, &r);
    return r;
  }();
  return r;
}

TEST(AccuracyFiveFingers, GenuineMostlyAcceptedAndNoImpostorAtTheDefaultLevel) {
  const five_run& r = run_once();
  if (!r.skipped.empty()) GTEST_SKIP() << r.skipped;
  ASSERT_EQ(r.setup, 0);
  for (int slot = 0; slot < 5; ++slot) EXPECT_EQ(r.enrolled[slot], kSamples) << "slot " << slot;
  ASSERT_EQ(r.genuine, 15);
  ASSERT_EQ(r.impostor, 3);
  EXPECT_GE(r.correct, 8) << "most genuine attempts match their own finger";
  EXPECT_EQ(r.false_accepts, 0) << "no impostor and no other finger is accepted";
}

TEST(AccuracyFiveFingers, HeapAndStackFitTheManifest) {
  const five_run& r = run_once();
  if (!r.skipped.empty()) GTEST_SKIP() << r.skipped;
  ASSERT_EQ(r.setup, 0);
  const size_t heap = r.peak - r.live_before;
  std::printf("heap peak %zu bytes (%.2f MiB); stack %zu bytes, %zu of them the thread's own block; %d-bit build\n",
              heap, static_cast<double>(heap) / (1 << 20), r.stack, r.thread_block,
              static_cast<int>(8 * sizeof(void*)));
  EXPECT_LE(heap, kHeapLimit);
  EXPECT_GT(heap, 5u * SX_ENROLL_RECORD_SIZE) << "the five fingers' records alone take more";
  EXPECT_EQ(r.live_after, r.live_before) << "the library gave back all it took";
  ASSERT_GT(r.stack, r.thread_block);
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer pads every frame: the uninstrumented builds measure
  // the device's stack.
  EXPECT_LE(r.stack, 4 * kStackLimit);
#else
  EXPECT_LE(r.stack, kStackLimit);
#endif
}

}  // namespace
