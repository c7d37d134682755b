// The factory test flows beside the ones in FpSensorLib.h: enroll and
// identify on a supplied image with a caller-chosen slot or state, the
// serialised template of a supplied image, the comparison of two serialised
// templates, and three helpers (transform overlap, update candidate, the
// usable frames of a swipe). None has a caller in the application; they
// belong to the library's interface all the same.
//
// A serialised template is the matcher's single-template form
// (SxZarvoTemplateToData): the 2792-byte record, then 44 bytes per feature,
// 2792 + 44 x (maxima + minima) bytes in all; a length above 65535 is
// refused. Every flow needs the resources and a successful zarvo_InitFpAlg;
// without them it refuses with -1. Buffers stay the caller's.
#pragma once
#include <cstdint>

#include "SxAlg.h"

// Enrolls the supplied image (cols x rows bytes, not changed) into slot at
// index: gates, template, duplicate check, then the move-a-little check,
// SxEnrollByTemplate. 0; -1 null image, slot outside 0..4 or no template;
// -2 failed repair or enrollment; -3, -4 the gates; -5 no finger; -6 move a
// little; -7 duplicate; or the extraction's result.
int zarvo_EnrollByImage(int16_t slot, int16_t index, const uint8_t* image);

// Identifies the supplied image with the matcher seeing library state
// (2, 4 or 5 mean identify) up to its first verification. *fingerOut = 255
// and *flagOut = 0 first; on a match the matched slot and the update flag.
// The gates are off while ForceIdentifyEnable is set; a failure is then
// classified on the image's measures (-5 low cond, -4 small area, -3 low
// quality). 0 on a match; -1 a null pointer (nothing written, nothing
// recorded), -2 no match, -20 a fake finger, or the extraction's result.
int zarvo_IdentifyByImage(const uint8_t* image, int32_t state, uint8_t* fingerOut, uint8_t* flagOut);

// Writes the serialised template of the supplied image (used in place:
// pass a copy) into tplOut, which must hold 2792 + 44 x 510 bytes, and its
// length into *lenOut. 0; -1 a null pointer, -2 no template, -3 the
// extraction failed, -4 the serialisation failed.
int zarvo_GetImageTemplate(uint8_t* image, uint32_t* lenOut, uint8_t* tplOut);

// Matches the serialised sample (len1 bytes) against the serialised
// template (len2 bytes); when the score is above 0 but below threshold the
// reverse match is tried and kept when it scores higher (hOut then holds the
// inverse of its transform). 0 when the best score reaches threshold; -1 a
// null pointer or no memory, -2 below the threshold, -3 the sample refused,
// -4 the template refused. hOut may be null (no transform written).
int zarvo_VerifyTwoTemplate(uint32_t len1, const uint8_t* sample, uint32_t len2, const uint8_t* tpl,
                            uint32_t threshold, ST_HMatrix* hOut);

// The percentage (0..100) of the rows x cols pixel grid that the 2 x 3
// transform T (the first six floats of an ST_HMatrix) maps inside the
// grid; 0 for a null T or an empty grid.
uint32_t zarvo_GetTransformOverlapRate(uint32_t rows, uint32_t cols, const float* T);

// Reads a serialised template as the update candidate of slot's
// sub-template index: SxLoadCurrentUpdateTemplate's result (0, -1 no
// memory, -2 refused).
int zarvo_LoadCurrentUpdateTemplate(int16_t slot, int16_t index, uint16_t len, const uint8_t* data);

// Removes the unusable frames of the last swipe from the saved-frame list
// for good (leading frames without area, frames where the finger did not
// move, trailing frames of small area) and returns how many are left
// (1..255); -1 when none is left, the list is empty or memory is short.
int zarvo_GetSlideEnrollImageCnt();
