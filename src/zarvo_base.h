// The base-image process of the MX4212's fast-mode frames: a flat-field
// correction of the 16-bit frame against a base frame taken at known gains
// and offsets (the factory values), followed by a min/max stretch over the
// sensor's 12-bit range. Also three small image filters of the same maker.
// Everything here is single-threaded and not reentrant (static frames).
#pragma once
#include <cstdint>

// Samples the process holds: the working frame and the base frame.
inline constexpr uint32_t ZARVO_BASE_ORIGIN_SAMPLES = 51200;
inline constexpr uint32_t ZARVO_BASE_SAMPLES = 25600;

// The AGC codes, DAC values and mean at which the base frame was taken.
struct ST_FactordValue {
  int32_t agc1, agc2, agc3, agc4;
  int32_t dac1, dac2;
  int32_t mv;
};

// Derived from the factory values by Set_factord_value.
struct ST_VarBase {
  float fa2;    // gain of AGC stage 2
  float fa3;    // gain of AGC stage 3
  float fdac1;  // DAC 1
  float mv;     // mean value
};

// The sensor's current AGC state (dac1 and dac2 512 at load).
struct ST_AgcState {
  uint8_t agc1, agc2, agc3, agc4;
  uint16_t dac1, dac2;
};

extern uint16_t data_origin[ZARVO_BASE_ORIGIN_SAMPLES];
extern int16_t data_base[ZARVO_BASE_SAMPLES];
extern ST_FactordValue g_factordValue;
extern ST_VarBase var_base;
extern ST_AgcState g_agcState;
extern int32_t gather_time;
// Ten times the gain of AGC stage 2, and the gain of stage 3, by code 0..3.
extern const int8_t g_agc2GainTable[4];
extern const int8_t g_agc3GainTable[4];

// Corrects a frame of raw_cols x raw_rows big-endian 16-bit samples in
// place. The frame is always written back, unchanged where a step could
// not run (no working memory, a zero first base value); nothing happens for
// a null frame or more pixels than the base frame holds.
void App_Zarvo_Base_Process(uint8_t* frame);
// var_base from g_factordValue. AGC codes outside 0..3 take the nearest
// code's gain.
void Set_factord_value();
void SetFactordValue(int32_t agc1, int32_t agc2, int32_t agc3, int32_t agc4, int32_t dac1, int32_t dac2, int32_t mv);
// Copies raw_cols x raw_rows samples (at most ZARVO_BASE_SAMPLES) into data_base.
void SetBaseData(const int16_t* samples);

// Local contrast: padded smoothing, stretch, the 11 x 11 local mean and a
// gain of at most 5 around it, then a 3 x 3 smoothing. 0; -1 without
// memory or for a null image.
int LocalContrastEnhance(uint8_t* image, int width, int height);
// 1 2 1 / 2 4 2 / 1 2 1 smoothing of the interior in place. 1; -1 without
// memory or for a null image.
int GaussSmooth3x3(uint8_t* image, int width, int height);
// 11 x 11 box mean of 32-bit values in place, ((sum x 17) >> 11) inside a
// five-pixel border that becomes 0. 0; -1 without memory, for a null
// buffer or a side below 11.
int BoxMean11(int32_t* values, int width, int height);
