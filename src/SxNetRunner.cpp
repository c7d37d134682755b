// The classifier runner: network set-up and the three predictions.
#define SX_LOG_FILE "../src/SxNetRunner"
#include "SxNetRunner.h"

#include <cmath>

#include "SxImgProc/scratch.h"
#include "SxLog.h"
#include "SxNetInput.h"
#include "SxNetModels.h"

namespace {

// Sets up, frees and queries the classifiers that the caller's flags enable. type picks the
// fake-finger network, the true/false network or neither, while nonFingerEn switches on a further
// one and netB says which of two. A prediction prepares float maps of the network's size, runs it
// and returns the index of the larger score. The networks are global, so they must be built before
// a prediction and freed with the flags they were built with. predict_models chains the checks and
// reaches the non-finger one only while the result is 0.
constexpr int kTypeTrueFalse = 1;
constexpr int kTypeFake = 2;

// Arg-max of a network's two scores after a run, or the run's failure.
int verdict(int run, const float* scores, float* rate) {
  // A failed run skips find_max, so its code is returned and rate stays unwritten.
  return run != 0 ? run : find_max(scores, SX_NET_SCORES, rate);
}

// One single-image prediction: the image prepared into a rows x cols map,
// then run when enabled.
int predict_single(const uint8_t* image, int rows, int cols, int mapRows, int mapCols, bool enabled,
                   int (*run)(const float*, int, int), const float* const* scores, float* rate) {
  SxWorkBlock<float> map(static_cast<int64_t>(mapRows) * mapCols);
  if (!map) return -1;
  // A disabled check gives the same -1 as an image that could not be prepared.
  if (SxNetPrepareInput(image, rows, cols, mapRows, mapCols, map.get()) != 0 || !enabled) return -1;
  // scores is the address of the network's output pointer, which a build sets. For an unbuilt
  // network the run fails first, so the null pointer is not read.
  return verdict(run(map.get(), mapRows, mapCols), *scores, rate);
}

}  // namespace

void softmax(float* v, int n) {
  if (v == nullptr || n <= 0) return;
  // exp of the raw scores overflows from about 88; relative to the maximum
  // every term lies in (0, 1].
  float max = v[0];
  for (int i = 1; i < n; ++i)
    if (v[i] > max) max = v[i];
  // The largest term is exp(0) = 1, so for finite scores the sum is at least 1 and the division is
  // defined. Scores 2 and 0 become 1 and 0.135, then 0.881 and 0.119.
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    v[i] = static_cast<float>(std::exp(static_cast<double>(v[i] - max)));
    sum += v[i];
  }
  for (int i = 0; i < n; ++i) v[i] = v[i] / sum;
}

int find_max(const float* scores, int n, float* rate) {
  int index = -1;
  // A score must exceed this start value to count; a null array, n = 0 or NaN scores leave index
  // at -1 and rate at this value.
  float max = SX_NET_NO_SCORE;
  for (int i = 0; i < n && scores != nullptr; ++i) {
    // Strictly greater, so the first of equal scores wins: 0.5 and 0.5 give index 0.
    if (scores[i] > max) {
      max = scores[i];
      index = i;
    }
  }
  if (rate != nullptr) *rate = max;
  SX_LOGI("%s...detect ret = %d, detect rate = %f", __func__, index, static_cast<double>(max));
  return index;
}

// ===================== set-up =====================

int init_models(int type, int nonFingerEn, int netB, int weightSet) {
  int result = 0;
  if (type == kTypeFake)
    result = init_fake_finger_model(type, 0);
  else if (type == kTypeTrueFalse)
    result = init_true_false_finger_model(type);
  if (nonFingerEn != 0) {
    // A later success must not hide an earlier failure.
    const int nonFinger = init_no_finger_model(nonFingerEn, netB, weightSet);
    // A first result of -3 stays -3 even if this build returns 0.
    if (result == 0) result = nonFinger;
  }
  return result;
}

int free_models(int type, int nonFingerEn, int netB) {
  // Each call tests its own flag. With a different netB than at set-up, the other network is freed
  // and the built one keeps its buffers.
  free_fake_finger_model(type, 0);
  free_true_false_finger_model(type);
  free_no_finger_model(nonFingerEn, netB);
  return 0;
}

int8_t init_no_finger_model(int nonFingerEn, int netB, int weightSet) {
  if (nonFingerEn == 0) return 0;
  // The builds return 0, -1 or -3, which fit int8_t.
  return static_cast<int8_t>(netB != 0 ? SxNonFingerNetBBuild(weightSet) : SxNonFingerNetABuild());
}

int free_no_finger_model(int nonFingerEn, int netB) {
  if (nonFingerEn == 0) return 0;
  return netB != 0 ? SxNonFingerNetBFree() : SxNonFingerNetAFree();
}

int init_fake_finger_model(int type, int /*unused*/) { return type == kTypeFake ? SxFakeFingerNetBuild() : 0; }

int free_fake_finger_model(int type, int /*unused*/) { return type == kTypeFake ? SxFakeFingerNetFree() : 0; }

int init_true_false_finger_model(int type) { return type == kTypeTrueFalse ? SxTrueFalseFingerNetBuild() : 0; }

int free_true_false_finger_model(int type) {
  if (type == kTypeTrueFalse) SxTrueFalseFingerNetFree();
  return 0;
}

// ===================== predictions =====================

int predict_no_finger_model(const uint8_t* image, int rows, int cols, int nonFingerEn, int netB, float* rate) {
  if (netB != 0)
    return predict_single(image, rows, cols, SX_NET_B_ROWS, SX_NET_B_COLS, nonFingerEn != 0, SxNonFingerNetBRun,
                          &gNonFingerNetB.mlp.fc3.out, rate);
  // No softmax is applied on this path, so rate is the raw winning score.
  return predict_single(image, rows, cols, SX_NET_A_ROWS, SX_NET_A_COLS, nonFingerEn != 0, SxNonFingerNetARun,
                        &gNonFingerNetA.mlp.fc3.out, rate);
}

int predict_fake_finger_model(const uint8_t* image, int rows, int cols, int type, int /*unused*/, float* rate) {
  return predict_single(image, rows, cols, SX_NET_C_ROWS, SX_NET_C_COLS, type == kTypeFake, SxFakeFingerNetRun,
                        &gFakeFingerNet.mlp.fc3.out, rate);
}

int run_true_false_finger_model(const float* map1, const float* map2, int /*unused1*/, int /*unused2*/, int type,
                                float* rate) {
  if (type != kTypeTrueFalse) return -1;
  const int run = SxTrueFalseFingerNetRun(map1, map2, SX_NET_D_ROWS, SX_NET_D_COLS);
  if (run != 0) return run;
  // Rewrites the scores in the network's own buffer, so rate becomes a share between 0 and 1 and
  // the raw values are gone until the next run.
  softmax(gTrueFalseFingerNet.mlp.fc3.out, SX_NET_SCORES);
  return find_max(gTrueFalseFingerNet.mlp.fc3.out, SX_NET_SCORES, rate);
}

int predict_true_false_finger_model(float* enrolled, float* current, const void* /*unused1*/, const void* /*unused2*/,
                                    const float* transform, int rows, int cols, int outRows, int outCols, int type,
                                    float* rate) {
  if (type != kTypeTrueFalse) return -1;
  // Stands when the map size does not match or an allocation fails.
  int result = -1;
  // Net D reads two maps of its own input size: nothing else is prepared.
  if (outRows == SX_NET_D_ROWS && outCols == SX_NET_D_COLS) {
    const int64_t n = static_cast<int64_t>(outRows) * outCols;
    SxWorkBlock<float> map1(n);
    SxWorkBlock<float> map2(n);
    if (map1 && map2) {
      result = SxNetPreparePair(enrolled, current, map1.get(), map2.get(), transform, rows, cols, outRows, outCols);
      if (result == 0) result = run_true_false_finger_model(map1.get(), map2.get(), 0, 0, type, rate);
    }
  }
  // Failure codes such as -1 or -4 do not leave here as verdicts; they become a reject, and rate
  // may then be unwritten.
  if (result == SX_NET_CLASS_ACCEPT || result == SX_NET_CLASS_REJECT) return result;
  // The enabled check could not decide: the image is rejected.
  SX_LOGE_CHECK("no verdict, ret = %d, maps %d x %d", result, outRows, outCols);
  return SX_NET_CLASS_REJECT;
}

int predict_models(int /*unused*/, const uint8_t* image, int rows, int cols, int type, int nonFingerEn, float* enrolled,
                   float* current, const void* unused1, const void* unused2, const float* transform, int outRows,
                   int outCols, int netB, float* rate) {
  // Stays 0 when type selects neither network, so the non-finger check alone decides.
  int result = 0;
  if (type == kTypeFake)
    result = predict_fake_finger_model(image, rows, cols, type, 0, rate);
  else if (type == kTypeTrueFalse)
    result = predict_true_false_finger_model(enrolled, current, unused1, unused2, transform, rows, cols, outRows,
                                             outCols, type, rate);
  // A fake or false verdict (or a failure) stands whatever the non-finger check says.
  if (nonFingerEn != 0 && result == 0) result = predict_no_finger_model(image, rows, cols, nonFingerEn, netB, rate);
  // If the non-finger check ran, this is its result, and a successful run has also replaced the
  // earlier rate.
  return result;
}
