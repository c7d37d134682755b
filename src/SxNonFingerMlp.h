// The texture-feature non-finger classifier: 17 hand-made texture features
// of an 8-bit sensor image (co-occurrence values of a locally stretched
// image and of its quarter-size sample, gradient-magnitude shares of the
// median image and of the quarter image) fed to a 17-13-13-2 fully
// connected network whose trained weights are compiled in. The module also
// owns the quality sensor type (which picks the quality measure of
// SxImgQualityCalc), the module type and the none-finger level.
//
// Images are width x height bytes, row-major, no row padding. Every work
// buffer comes from SxSafeAlloc and is freed before a call returns. Nothing
// here keeps state between calls besides the four configuration values and
// the weight-set table in use; everything runs on the application's one
// thread.
//
// Weight sets. One set is 478 IEEE single-precision floats, in this order:
//   mean[17], std[17]      feature normalisation, (f - mean) / std
//   W1[13][17], b1[13]     first hidden layer (row = unit, column = input)
//   W2[13][13], b2[13]     second hidden layer
//   W3[2][13],  b3[2]      output layer
// Seven sets exist (1 to 7); the configuration picks one (see
// SxNonFingerMlpSelectSet). Each is compiled in from its weight file
// (src/net_weights/nonfinger_mlp_<k>.znw, float count and SHA-256 checked
// by the build). A set whose file is not present is nullptr: the classifier
// is then not available for that configuration. Its initialisation reports
// that with an error record, and a prediction returns
// SX_MLP_ERR_UNAVAILABLE, never "finger", so no image passes unchecked.
#pragma once
#include <cstdint>

// ===================== results =====================
// Of SxNonFingerMlpPredict besides 0 (finger):
inline constexpr int SX_MLP_NOT_FINGER = -5;        // the rate is at most the threshold
inline constexpr int SX_MLP_ERR_UNAVAILABLE = -8;   // the selected weight set is not present or not usable

// ===================== configuration =====================

// The quality sensor type (ZarvoSensorType numbering), 0 at load. 9, 10 and
// 11 select the local-mean quality measure, every other value the
// block-variance measure; it also picks the weight set.
extern uint16_t gQualitySensorType;
// The module type, 0 at load; only type-8 sensors read it (0, 1, 2; any
// other value acts as 0).
extern uint16_t gQualityModuleType;
// The none-finger level flag, 0 at load; 1 selects the alternative weight
// sets of type-8 sensors.
extern uint8_t gNoneFingerLevel;
// The decision threshold: an image is a finger when its rate is above it.
// 0.7 at load.
extern float gNoneFingerThr;

// Store the values above; no result.
void SxQualitySensorTypeSet(uint16_t type);
void SxQualityModuleTypeSet(uint16_t module);
void SxNoneFingerLevelSet(uint8_t level, float threshold);

// ===================== weight sets =====================

inline constexpr int SX_MLP_INPUTS = 17;
inline constexpr int SX_MLP_HIDDEN = 13;
inline constexpr int SX_MLP_OUTPUTS = 2;
inline constexpr int SX_MLP_SETS = 7;

// Offsets of the arrays inside one set, in floats.
inline constexpr int SX_MLP_MEAN = 0;
inline constexpr int SX_MLP_STD = SX_MLP_MEAN + SX_MLP_INPUTS;
inline constexpr int SX_MLP_W1 = SX_MLP_STD + SX_MLP_INPUTS;
inline constexpr int SX_MLP_B1 = SX_MLP_W1 + SX_MLP_HIDDEN * SX_MLP_INPUTS;
inline constexpr int SX_MLP_W2 = SX_MLP_B1 + SX_MLP_HIDDEN;
inline constexpr int SX_MLP_B2 = SX_MLP_W2 + SX_MLP_HIDDEN * SX_MLP_HIDDEN;
inline constexpr int SX_MLP_W3 = SX_MLP_B2 + SX_MLP_HIDDEN;
inline constexpr int SX_MLP_B3 = SX_MLP_W3 + SX_MLP_OUTPUTS * SX_MLP_HIDDEN;
// Floats of one set (the weight files' count).
inline constexpr int SX_NONFINGER_MLP_FLOATS = SX_MLP_B3 + SX_MLP_OUTPUTS;
static_assert(SX_NONFINGER_MLP_FLOATS == 478, "one weight set is 478 floats");

// One weight set and one feature vector, laid out as above and below.
using SxNonFingerMlpWeights = float[SX_NONFINGER_MLP_FLOATS];
using SxNonFingerFeatures = float[SX_MLP_INPUTS];

// The compiled-in sets 1 to 7 (SX_NONFINGER_MLP_FLOATS floats each), or
// nullptr when the set's weight file was not present at build time.
extern const float* const gNonFingerMlpWeights1;
extern const float* const gNonFingerMlpWeights2;
extern const float* const gNonFingerMlpWeights3;
extern const float* const gNonFingerMlpWeights4;
extern const float* const gNonFingerMlpWeights5;
extern const float* const gNonFingerMlpWeights6;
extern const float* const gNonFingerMlpWeights7;

// The set the current configuration selects, 1..7:
//   quality sensor type 9 or 10                  6
//   type 8, module 1, level flag 1               4
//   type 8, module 1, level flag not 1           3
//   type 8, module 2                             5
//   type 8, any other module, level flag 1       2
//   type 8, any other module, level flag not 1   1
//   any other type                               7
int SxNonFingerMlpSelectSet();

// The table of set 1..7 in use (the compiled-in set unless replaced), or
// nullptr for a set that is not present and for any other number.
const float* SxNonFingerMlpWeightSet(int set);

// Replaces the table in use by the caller's seven set pointers (sets[0] is
// set 1; entries may be nullptr); nullptr restores the compiled-in table.
// The pointers are copied, the floats are not: they must stay valid while
// in use. For tools and tests that bring their own sets.
void SxNonFingerMlpUseWeights(const float* const* sets);

// True when the selected set is present and usable (every std entry finite
// and above 0). Writes nothing.
bool SxNonFingerMlpAvailable();

// The classifier's initialisation check, run when the library sets up its
// classifiers: 0 when the selected set is available; otherwise
// SX_MLP_ERR_UNAVAILABLE with an error record naming the set, so the flows
// can take the non-finger check of this configuration as off and say so.
int SxNonFingerMlpInit();

// ===================== features =====================

// The statistics of SxGradMagFeatures: the shares of the counted pixels
// (gradient magnitude above 10) whose magnitude lies in (10, 100), [100,
// 200), [200, 400), [400, 600), [600, 800) and [800, inf), then their mean
// magnitude. All 0 when no pixel counts.
struct SxGradMagStats {
  float share[6];
  float mean;
};
static_assert(sizeof(SxGradMagStats) == 28, "seven floats");

// The co-occurrence matrix of the image quantised to 8 levels (v >> 5) over
// the ordered pixel pairs at the offsets (1, 0), (1, 1), (0, 1) and (-1, 1)
// (x right, y down) whose partner lies in the image: glcm[q(p)][q(p +
// offset)] counts, then every entry multiplied by 1 / N in single
// precision, N = 4 w h - 3 (w + h) + 2 the number of such pairs (an image
// without pairs gives all 0). 0; -1 for a null pointer (nothing written);
// -2 when the count buffer cannot be allocated (nothing written).
int SxCalcGlcm(const uint8_t* image, int width, int height, float glcm[8][8]);

// out[0] contrast = sum of k^2 P(k), out[1] homogeneity = sum of P(k) /
// (1 + k^2), out[2] dissimilarity = sum of k P(k), P(k) the sum of the
// entries with |i - j| = k, in single precision. 0; -1 for a null pointer;
// -4 when the work buffer cannot be allocated (out not written).
int SxGlcmFeatures(const float glcm[8][8], float out[3]);

// The gradient statistics of a rows x cols image from 1-2-1 Sobel sums over
// its (rows - 2) x (cols - 2) interior: gx = V[y][x+2] - V[y][x], gy =
// H[y+2][x] - H[y][x] with V and H the vertical and horizontal 1-2-1 sums,
// m = sqrt(gx^2 + gy^2); a pixel counts when m > 10, in the bin of trunc(m).
// An image with fewer than 3 rows or columns has no interior (all 0). 0;
// -1 for a null pointer or a negative size (out not written); -2 when the
// sum buffers cannot be allocated (out not written).
int SxGradMagFeatures(const uint8_t* image, int rows, int cols, SxGradMagStats* out);

// The local range stretch of the classifier: each pixel of src is stretched
// between the smallest (mn) and largest (mx) value of its 11 x 11 window
// over the reflect-101 padded image: dst = src where mx = mn, else
// min(255, trunc(g[mx - mn] * (src - mn) + 0.5)) with g[k] = 255 / k in
// single precision, except g[2] = 125. Window extremes come from running
// 256-bin histograms. dst is a separate width x height buffer. 0; -1 for a
// null or shared buffer or a negative size; -4 when the padded copy or the
// histograms cannot be allocated or the padding fails (nothing written).
int SxNonFingerStretch_u8(const uint8_t* src, int width, int height, uint8_t* dst);

// The 17 features of an image, in the network's input order:
//   0..2   contrast, homogeneity, dissimilarity of the stretched image
//   3..5   the same of the quarter image (every 4th pixel of the stretched
//          image in both directions, (width / 4) x (height / 4))
//   6..10  gradient shares 0..3 and the mean magnitude of the 3 x 3
//          median image
//   11..16 gradient shares 0..4 and the mean magnitude of the quarter image
// 0; -1 null pointer; -2 a work buffer cannot be allocated; -3 the median
// filter fails; -4 the stretch fails; -9 a co-occurrence matrix cannot be
// built; -6 the co-occurrence values fail; -7 the gradient statistics fail.
// out is complete only on 0.
int SxNonFingerMlpFeatures(const uint8_t* image, uint16_t width, uint16_t height, SxNonFingerFeatures out);

// ===================== network and decision =====================

// One unit of the network over the selected set: kind 0 the first hidden
// layer (17 inputs), 1 the second (13 inputs), 2 the output layer (13
// inputs). Hidden units give tanh(clamp(sum_i W[unit][i] in[i] + b[unit],
// -45, 45)), tanh(s) = (exp(s) - exp(-s)) / (exp(s) + exp(-s)); output units
// exp(sum_i W3[unit][i] in[i] + b3[unit]). 0 for a null inputs pointer, a
// kind other than 0, 1 or 2, a count outside 1..the layer's inputs, a unit
// outside the layer, or a selected set that is not present.
float SxMlpNeuron(const float* inputs, int count, int unit, int kind);

// Classifies an image: its features, normalised by the selected set, run
// through the network unit by unit (28 SxMlpNeuron calls); rate = e0 / (e0 +
// e1) goes to *pRate. 0 (finger) when rate > gNoneFingerThr, else
// SX_MLP_NOT_FINGER. Failures, *pRate not written: -1 a null image or pRate;
// SX_MLP_ERR_UNAVAILABLE the selected set is not available; -2 the feature
// buffer cannot be allocated; otherwise the feature failure of
// SxNonFingerMlpFeatures. Logs nothing.
int SxNonFingerMlpPredict(const uint8_t* image, uint16_t width, uint16_t height, float* pRate);

// ===================== median noise =====================

// 0 when fewer than 82 percent of the pixels are median noise, else -3: a
// pixel is noise when it differs from the median of its 7 x 7 window and
// pixel - median lies in -28..32. -1 for a null image; -2 when a work
// buffer cannot be allocated or the median filter fails.
int SxCalcMedianNoise(const uint8_t* image, uint16_t width, uint16_t height);
