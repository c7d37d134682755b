// The classifier runner: builds and frees the networks the configuration
// enables, and offers one prediction per classifier (prepare the input, run
// the network, turn its two scores into a class and a rate).
//
// Selectors, plain ints from the configuration:
//   type        classifier type: 1 the two-image true/false net D, 2 the
//               fake-finger net C, any other value neither;
//   nonFingerEn non-finger switch: 0 off, anything else on;
//   netB        1 for sensor types 9 and 10 (net B instead of net A);
//   weightSet   net B's table, 0 or 1.
//
// Classes: 0 finger / real finger / true finger, 1 not a finger / fake /
// false finger. The runner keeps no state of its own: the networks' built
// flags are its state, and a prediction never runs a network that is not
// built (it gets SX_NET_ERR_NOT_BUILT instead).
//
// Failures fail closed. The flows read any non-zero result of the
// non-finger and fake-finger checks as a rejection, and only 1 from the
// true/false check, so the true/false prediction reports every failure of
// an enabled check as 1 (with an error record); the two single-image
// predictions return their negative codes.
#pragma once
#include <cstdint>

inline constexpr int SX_NET_CLASS_ACCEPT = 0;  // finger, real finger, true finger
inline constexpr int SX_NET_CLASS_REJECT = 1;  // not a finger, fake, false finger

// The rate find_max reports when no score wins.
inline constexpr float SX_NET_NO_SCORE = -999999.0f;

// v[i] = exp(v[i] - max) / sum over the n values (exp in double, rounded to
// float; the sum in order in single precision). n <= 0 does nothing.
void softmax(float* v, int n);

// Index of the first score strictly above every earlier one and above
// -999999 (NaN never wins), or -1; *rate = that score (SX_NET_NO_SCORE when
// none). Writes a level-3 record of the result.
int find_max(const float* scores, int n, float* rate);

// Frees, then builds, the networks the selectors name: net C for type 2,
// net D for type 1, then net B (weightSet) or net A when nonFingerEn is on.
// 0, or the first failure (-1, or SX_NET_ERR_UNAVAILABLE without a trained
// table); a network whose build failed stays unbuilt.
int init_models(int type, int nonFingerEn, int netB, int weightSet);
// Frees the networks of the same selection; 0.
int free_models(int type, int nonFingerEn, int netB);

// 0 when the switch is off, else the build of net B (weightSet) or net A.
int8_t init_no_finger_model(int nonFingerEn, int netB, int weightSet);
// 0 when off, else the free of net B or net A.
int free_no_finger_model(int nonFingerEn, int netB);
// 0 unless type is 2, else the build (free) of net C. The second argument is not read.
int init_fake_finger_model(int type, int unused);
int free_fake_finger_model(int type, int unused);
// 0 unless type is 1, else the build of net D.
int init_true_false_finger_model(int type);
// Frees net D when type is 1; 0.
int free_true_false_finger_model(int type);

// Non-finger check of an 8-bit rows x cols image: prepared to 120 x 40 for
// net B (netB set) or 40 x 40 for net A, run, arg-max. The class and *rate
// the winning raw score; -1 when the switch is off (nothing runs), the
// preparation fails or the map cannot be allocated; the run's failure
// (SX_NET_ERR_NOT_BUILT, -1) otherwise.
int predict_no_finger_model(const uint8_t* image, int rows, int cols, int nonFingerEn, int netB, float* rate);

// Fake-finger check: prepared to 160 x 40 for net C, run, arg-max. The
// class and *rate the winning raw score; -1 for any type but 2 (nothing
// runs), a failed preparation or allocation; the run's failure otherwise.
// The fifth argument is not read.
int predict_fake_finger_model(const uint8_t* image, int rows, int cols, int type, int unused, float* rate);

// True/false check of the enrolled image (first) and the current image
// (second), float grey values of rows x cols each, both changed by the
// preparation (SxNetPreparePair); transform: six floats mapping the current
// image onto the enrolled one. The maps are prepared at net D's input size,
// which outRows x outCols must equal. The class and *rate the winning
// softmax probability; -1 for any type but 1 (nothing runs); with type 1
// every failure (sizes, allocation, preparation, an unbuilt net or a failed
// run, no winning score) is SX_NET_CLASS_REJECT with an error record. The
// two pointers after the images are not read.
int predict_true_false_finger_model(float* enrolled, float* current, const void* unused1, const void* unused2,
                                    const float* transform, int rows, int cols, int outRows, int outCols, int type,
                                    float* rate);

// Runs net D on two maps the caller prepared (160 x 40 each): softmax and
// arg-max. The class, -1 for any type but 1, or the run's failure. The two
// ints are not read.
int run_true_false_finger_model(const float* map1, const float* map2, int unused1, int unused2, int type, float* rate);

// Combined check: type 2 the fake-finger prediction, type 1 the true/false
// prediction on the pair arguments, otherwise 0; then, when nonFingerEn is
// on, the non-finger prediction, which gives the result only when the first
// check did not already reject (any non-zero result is kept). The first
// argument and the two pointers are not read.
int predict_models(int unused, const uint8_t* image, int rows, int cols, int type, int nonFingerEn, float* enrolled,
                   float* current, const void* unused1, const void* unused2, const float* transform, int outRows,
                   int outCols, int netB, float* rate);
