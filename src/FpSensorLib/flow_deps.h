// Entries of the neighbouring interface modules that the touch flows call:
// the swipe flows their dispatchers select, the per-image information table
// and the contrast stretch of the retries.
#pragma once
#include <cstdint>

// ---- swipe flows (selected by SlideEnrollEn 1..7) ----
int zarvo_SlideEnroll_V1(int slot, int index, uint8_t* out);
int zarvo_SlideEnroll_V2(int slot, int index, uint8_t* out);
int zarvo_SlideEnroll_V3(int slot, int index, uint8_t* out);
int zarvo_SlideEnroll_V4(int reserved, int index);
int zarvo_SlideEnroll_V5(int reserved, int index);
int zarvo_SlideEnroll_V6(int16_t slot, int index, uint8_t* out);
int zarvo_SlideEnroll_V7(int16_t slot, int index, uint8_t* out);
int zarvo_SildeIdentify(uint8_t* fingerIndex, uint8_t* updateFlag);

// ---- per-image information table (each -1 without the table) ----
int zarvo_GetImagePixel(const uint8_t* image);
int zarvo_ClearImageInfoBuf();
int zarvo_SetImageInfoBuf_v2(uint8_t index, uint8_t area, uint8_t quality, uint8_t cond, uint8_t phyArea,
                             uint32_t pixelValue);
int zarvo_SetValidImageInfoBuf(uint8_t validCount, uint8_t score);
int zarvo_SetValidImageIndexInfoBuf(uint8_t areaThr, uint8_t qualityThr);

// ---- contrast stretch of the wet retries ----
int zarvo_ImageContrastStretch(const uint8_t* src, int width, int height, int colMargin, int rowMargin, uint8_t* dst,
                               float highFraction, float lowFraction);
