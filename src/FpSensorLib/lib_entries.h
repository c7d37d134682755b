// The rest of the library's programming interface: the entries that the
// application does not call (tuning setters of seldom-used fields, sensor
// getters, image-buffer copies, image helpers and filters, record entries
// of a second name, version texts). They follow the rules of FpSensorLib.h:
// the setters need the resources, the image-buffer entries also a
// successful zarvo_InitFpAlg; every buffer stays the caller's.
#pragma once
#include <cstdint>

#include "FpSensorLib.h"

// ---- configuration setters of fields the application leaves alone ----
void zarvo_SetImageRepeatMode(uint8_t mode);
// Each returns 0.
int zarvo_SetImagePhyAreaThr(uint16_t value);
int zarvo_SetNormalImageAreaThr(uint16_t value);
int zarvo_SetImageVerifyPhyAreaThr(uint16_t value);
int zarvo_SetImageWetPrcentThr(int32_t value);
// Also the swipe settings' slide_option.
void zarvo_SetSlideOption(uint8_t option);
// Factor of the cover-area comparison of two frames.
void zarvo_SetCoverAreaScale(float scale);
void zarvo_SetIgnoreSlideSpeedEn(uint8_t on);
void zarvo_SetConfigReserved2(uint8_t value);

// ---- setters without a field ----
void zarvo_SetSlideStopFrameCnt(uint32_t count);
void zarvo_SetImageAdjust(uint32_t value);
void zarvo_SetSensorReserved1(uint32_t value);
void zarvo_SetSensorReserved2(uint32_t value);
void zarvo_SetSpiReservedFlag1(uint32_t value);

// ---- sensor getters and captures ----
// The sensor object's results (Zarvo_sensor.h).
uint8_t zarvo_FactoryFingerDetect();
uint8_t zarvo_GetImageBit();
uint8_t zarvo_GetMcuInterruptMode();
uint8_t zarvo_GetMcuStateCheckMode();
// A copy of saved frame number (length bytes at most its size) and the
// number of the last saved frame.
void zarvo_GetSensorImageBuff(uint8_t* dst, uint32_t length, uint32_t number);
uint8_t zarvo_GetSensorImageNum();
// One capture with (GetFpImage) or without (GetFpImageSimple) the MCU
// handshake into image; the result as a byte (255 for -1).
uint8_t zarvo_GetFpImage(uint8_t* image);
uint8_t zarvo_GetFpImageSimple(uint8_t* image);
// Writes "Zarvo ALG fp_classify v1.1.8.89 Alpha" and its zero (38 bytes).
void zarvo_GetFpClassifyVersion(char* text);

// ---- image buffers of the flows (need zarvo_InitFpAlg) ----
// Copies length bytes of src into the acquired image and its working copy:
// 0; -1 for a null src, length 0 or above cols x rows, or missing buffers.
int zarvo_SetFpImageBuff(const uint8_t* src, uint32_t length);
// The same from rows of width bytes spaced pitch bytes apart (width <=
// pitch <= width + 3), packed row after row: 0 (nothing copied when the
// image exceeds cols x rows); -1 for a null src, a size or pitch of 0, a
// pitch outside that range or missing buffers.
int zarvo_SetFpImageBuffWithPitch(const uint8_t* src, uint32_t width, uint32_t rows, uint32_t pitch);
// Copies length bytes into the working copy: 0; -1 (nothing copied) for a
// null src, missing buffers or a length above the buffer size.
int zarvo_SetFpAlgImageBuff(const uint8_t* src, uint32_t length);
// Copies length bytes (at most the buffer size) of the image before (which
// 0) or after (1) the spa step into dst; another which copies nothing.
void zarvo_GetFpSpaImageBuff(uint8_t* dst, uint32_t length, uint32_t which);
// Copies length bytes (at most the buffer size) of the working copy.
void zarvo_GetFpAlgImageBuff(uint8_t* dst, uint32_t length);

// ---- records and versions under their second names ----
int zarvo_SaveTplData(uint16_t slot, uint32_t* type, uint32_t* length, uint8_t* data);
// Bytes zarvo_SaveAlgTplData would write for slot.
int zarvo_GetAlgTplDataSize(uint16_t slot);
int zarvo_IniTplData(uint16_t slot, uint8_t type, uint32_t length, const uint8_t* data);
// Sets the test enroll index to 0.
void zarvo_ResetFrrFarEnrollCnt();
// Writes one info line "neon config ... = NEON ON".
void zarvo_ShowNeonConfig();
// Version texts with their zero; the buffer holds at least 36 bytes.
void zarvo_GetNoneFingerVersion(char* text);
void zarvo_GetTrueFalseFingerVersion(char* text);
void zarvo_GetClassifierVersion(char* text);

// ---- contrast stretches (8-bit width x height images, rows back to back;
// src and dst may be the same buffer) ----
// Histogram-clipped linear stretch of the window inside the margins, the
// margins painted high / 2. 0; -1 (nothing written) for a null image, a
// size below 1, a negative margin or margins of half a dimension or more.
int zarvo_ImageContrastStretch(const uint8_t* src, int width, int height, int colMargin, int rowMargin, uint8_t* dst,
                               float highFraction, float lowFraction);
// Min/max stretch of the window inside one margin; the margin painted max / 2.
// 0; -1 as above (a margin of half a dimension is allowed when the pixel at
// row margin, column margin lies inside the image: the image is then all
// border).
int zarvo_ImageLinearStretch(const uint8_t* src, int width, int height, int margin, uint8_t* dst);

// ---- forwarding entries of the image filters (the callee's result) ----
int zarvo_ImageFilterEnhance(const uint8_t* src, int width, int height, float strength, uint8_t* dst);
int zarvo_ImageLocalStretch(uint8_t* image);
int zarvo_ImageClaheEnhance(const uint16_t* src, int rows, int cols, uint8_t* dst);
int zarvo_ImageMeanFilter(const uint8_t* src, int rows, int cols, int radius, uint8_t* dst);
int zarvo_ImageMirrorFill(const uint8_t* src, int rows, int cols, int top, int left, uint8_t* dst);
int zarvo_ImageClahe(uint8_t* image, uint32_t cols, uint32_t rows, uint32_t minGrey, uint32_t maxGrey, uint32_t nrX,
                     uint32_t nrY, uint32_t nrBins, float clip);
int zarvo_FFTFilter(uint8_t* image, int filter, int dim1, int dim2, float param, uint8_t* dst);
int zarvo_ImageSmooth(uint8_t* image, int rows, int cols, uint8_t* out);
int zarvo_NonLinearStretch(const uint16_t* src, int rows, int cols, uint8_t* dst);
int zarvo_NonLinearStretch_U8(const uint8_t* src, int rows, int cols, uint8_t* dst);

// ---- auxiliary entries ----
// Sub-templates enrolled in slot; 0 for a slot above 4.
int zarvo_GetFingerTplNum(uint32_t slot);
// Sensor-access tuning values; each returns 0.
int zarvo_SetMx42c8hScanTime(int32_t count);
int zarvo_SetMx4148FilterThr(float threshold);
int zarvo_SetFastMode(uint8_t flag);
// The MCU's finger status: 2 busy, 1 no finger, 0 finger on.
int zarvo_GetFingerStutasFlag();
// Copies length bytes (at most the buffer's 25600) of the sensor access's
// raw buffer: 0; -1 for a null buffer or no sensor-access instance.
int zarvo_GetImageRawData(uint8_t* buffer, uint32_t length);
