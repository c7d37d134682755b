// The fingerprint algorithm library's programming interface, as the
// application core and the chip drivers use it.
//
// Lifecycle: zarvo_SensorResourceCreate, then the configuration setters and
// callback registration, then zarvo_InitFpAlg, then the flows;
// zarvo_SensorResourceDestroy at the end. A second create replaces every
// instance and brings the configuration back to its defaults. The
// configuration setters, zarvo_ShowSensorConfig and zarvo_InitFpAlg need the
// resources (a successful create not yet destroyed); the flows also need a
// successful zarvo_InitFpAlg. The callback registrations and the two log
// settings (zarvo_DebugInfoSwitch, zarvo_PrintFuncTime, zarvo_SetLogFunc) may
// come at any time and survive create and destroy.
//
// Where a setter takes a byte, only the low byte of the caller's value is
// stored. Setters keep the value of their last call. Finger slots are 0..4.
// Every buffer passed in stays owned by the caller; the library keeps none
// of them beyond the call unless said.
#pragma once
#include <cstdint>

// ---- results of the flows ----
enum : int {
  FP_RET_OK = 0,
  FP_RET_ERROR = -1,         // image error: the caller rebuilds the library state
  FP_RET_FAIL = -2,          // no match
  FP_RET_LOW_QUALITY = -3,
  FP_RET_LOW_AREA = -4,
  FP_RET_NOT_FINGER = -5,
  FP_RET_MOVE_LITTLE = -6,
  FP_RET_DUPLICATE = -7,
  FP_RET_MOVE_FAST = -8,
  FP_RET_WET_FINGER = -9,
  FP_RET_WHITE_IMAGE = -10,
  FP_RET_FAKE_FINGER = -20,
};

// The library type zarvo_GetLibType reports for this library.
inline constexpr int ZARVO_LIB_TYPE = 0xA0;
// The type word of a serialised template of this library.
inline constexpr uint32_t ZARVO_TEMPLATE_TYPE = 121;

// Sensor types of zarvo_IcInfoSwitch.
enum ZarvoSensorType : uint32_t {
  ZARVO_SENSOR_NONE = 0,
  ZARVO_SENSOR_SX4108 = 1,
  ZARVO_SENSOR_SX4116 = 2,
  ZARVO_SENSOR_SX4124 = 3,
  ZARVO_SENSOR_MX4140 = 4,
  ZARVO_SENSOR_MX42C8H = 5,
  ZARVO_SENSOR_MX4148 = 6,
  ZARVO_SENSOR_MX4212 = 7,
  ZARVO_SENSOR_MX4132 = 8,
  ZARVO_SENSOR_MX4164 = 9,
  ZARVO_SENSOR_MX4180 = 10,
  ZARVO_SENSOR_MX4156 = 11,
};

// ---- callbacks the library calls ----
// SPI write: sends length bytes of buffer as one transfer; 0 when sent.
using zarvo_spi_write_func_t = int (*)(const uint8_t* buffer, uint32_t length);
// SPI full-duplex read: called with one buffer as both tx and rx; the frame
// header stays in place and the answer lands behind it. 0 on success.
using zarvo_spi_read_func_t = int (*)(const uint8_t* tx, uint8_t* rx, uint32_t length);
// Waits at least microseconds.
using zarvo_delay_func_t = void (*)(uint32_t microseconds);
// The current time in milliseconds.
using zarvo_timestamp_func_t = uint64_t (*)();
// 0 when the sensor can take a command.
using zarvo_device_status_func_t = int (*)();
// Capture: fills image (columns x rows bytes, the library's buffer) with one
// 8-bit image; 0, or negative (-5: image rejected), which becomes the result
// of the library's image read. arg plays no part.
using zarvo_get_image_func_t = int (*)(uint8_t* image, int arg);
// Non-zero while a finger is on the sensor.
using zarvo_finger_status_func_t = int (*)();
// Writes quality, area and condition of the last captured image; negative
// for failure.
using zarvo_image_quality_info_func_t = int (*)(uint8_t* quality, uint8_t* area, uint8_t* cond);
// Log callback of log mode 2: a printf format and its arguments.
using zarvo_log_func_t = void (*)(const char* format, ...);
// The reserved slots 0 and 10 to 12: stored, never called.
using zarvo_reserved_func_t = void (*)();
// Pre-read, read start and read end of the sensor's image reads; the result
// is not used.
using zarvo_read_step_func_t = int (*)();
// Base read: fills base (the library's 25600-byte base buffer) with the base
// image and its trailer and sets *length; the result is not used.
using zarvo_read_base_func_t = int (*)(uint8_t* base, uint16_t* length);
// Identify information of the touch identification: its result, the wet
// percentage of the image, area, quality and condition of the first capture
// and 0; the result is not used.
using zarvo_identify_info_func_t = int (*)(int result, int wet_percent, uint8_t area, uint8_t quality, uint8_t cond,
                                           int reserved);

// ---- lifecycle and versions ----
// The library type, always ZARVO_LIB_TYPE; no effect.
int zarvo_GetLibType();
// Creates the library's instances (SPI, swipe enrollment, sensor, the
// configuration with its defaults), initialises the algorithm state, clears
// the identify statistics and the per-finger image stores. 0, or -1.
int zarvo_SensorResourceCreate();
// Destroys every instance, image list and image buffer.
void zarvo_SensorResourceDestroy();
// Builds the image buffers and classifier networks and finishes the
// configuration. 0 on success, non-zero on failure.
int zarvo_InitFpAlg();
// Logs the configuration in force and the version texts.
void zarvo_ShowSensorConfig();
// Write the algorithm core / interface version as a NUL-terminated text into
// text, which must hold 64 bytes.
void zarvo_GetAlgoCoreVersion(char* text);
void zarvo_GetAlgoApiVersion(char* text);

// ---- callback registration (stored unchanged, null unregisters) ----
void zarvo_SetSpiWriteFunc(zarvo_spi_write_func_t fn);
// The library reads only the frames 08 F7, 10 EF, 06 F9 and 04 FB through it.
void zarvo_SetSpiReadFunc(zarvo_spi_read_func_t fn);
void zarvo_SetDelayFunc(zarvo_delay_func_t fn);
void zarvo_SetTimestampFunc(zarvo_timestamp_func_t fn);
void zarvo_SetDeviceStatusFunc(zarvo_device_status_func_t fn);
void zarvo_SetGetImageFunc(zarvo_get_image_func_t fn);
void zarvo_SetFingerStatusFunc(zarvo_finger_status_func_t fn);
void zarvo_SetImageQualityInfoFunc(zarvo_image_quality_info_func_t fn);
void zarvo_SetLogFunc(zarvo_log_func_t fn);
// The sensor-access slots the application leaves empty: the reserved ones,
// pre-read, read start, read end and base read (the readers that need the
// last four fail without them).
void zarvo_SetReservedFunc0(zarvo_reserved_func_t fn);
void zarvo_SetPreReadFunc(zarvo_read_step_func_t fn);
void zarvo_SetReadStartFunc(zarvo_read_step_func_t fn);
void zarvo_SetReadEndFunc(zarvo_read_step_func_t fn);
void zarvo_SetReadBaseFunc(zarvo_read_base_func_t fn);
void zarvo_SetReservedFunc10(zarvo_reserved_func_t fn);
void zarvo_SetReservedFunc11(zarvo_reserved_func_t fn);
void zarvo_SetReservedFunc12(zarvo_reserved_func_t fn);
// Called by the touch identification once the wet measure is known.
void zarvo_SetIdentifyInfoFunc(zarvo_identify_info_func_t fn);

// ---- configuration setters (need the resources) ----
// Image columns and rows for every instance; picks the size-dependent
// defaults. No range check.
void zarvo_SetFpSensorColsRows(uint32_t columns, uint32_t rows);
// Sensor type (ZarvoSensorType) of the SPI instance and the feature and
// quality settings.
void zarvo_IcInfoSwitch(uint32_t type);
// Module type of the quality settings; the configuration is not written.
void zarvo_SetModuleType(uint32_t type);
// Image bit depth code (0 16-bit, 1 8-bit, 2 10-bit, 3 12-bit), also written
// to the sensor instance.
void zarvo_SetImageBit(uint8_t bits);
// Largest data length of one SPI frame read; the frame reads divide by it.
void zarvo_SetTransferBytesMax(uint32_t bytes);
void zarvo_SetMcuStateCheckMode(uint32_t mode);
// Returns 0.
int zarvo_SetMcuInterrupMode(uint8_t mode);
// Sub-templates of one enrollment / the library's sub-template maximum.
void zarvo_SetEnrollMaxTpl(uint8_t count);
void zarvo_SetFpAlgMaxTpl(uint8_t count);
void zarvo_SetAlgoMode(uint8_t mode);
// Match level and template-update level of the matcher.
void zarvo_SetAlgFarLevel(uint8_t level);
void zarvo_SetUpdateTemplateFarLevel(uint8_t level);
// Enrollment / identify image-quality thresholds.
void zarvo_SetImageQualityScore(uint8_t score);
void zarvo_SetImageVerifyQualityScore(uint8_t score);
// Enrollment / identify valid-area scales (0..1); the percentage is the
// scale times 100, truncated. Return 0.
int zarvo_SetImageValidAreaScale(float scale);
int zarvo_SetImageVerifyValidAreaScale(float scale);
// Condition thresholds of enrollment and identify (return 0) and the
// wet-finger threshold.
int zarvo_SetImageValidCondScale(uint16_t value);
int zarvo_SetImageVerifyValidCondScale(uint16_t value);
void zarvo_SetImageWetCondThr(uint16_t value);
void zarvo_SetEnrollmentTipsEn(uint32_t on);
void zarvo_SetEnrollmentTipsParameter(int32_t min_area, uint32_t max_area, uint8_t mode, uint8_t delta_angle);
void zarvo_EnrollmentDuplicateCheckEn(uint8_t on);
void zarvo_EnrollNonFingerDetect(uint8_t on);
void zarvo_IdentifyNonFingerDetect(uint8_t on);
// A version above 1 is logged and stored as 1.
void zarvo_SetNonFingerDetectVer(uint8_t version);
// A mode above 2 is logged and stored as 2.
void zarvo_SetTrueFalseFingerDetect(uint8_t mode);
void zarvo_SetNoneFingerLevel(uint32_t level, uint32_t index);
void zarvo_VerifyQuicklyEn(uint8_t on);
void zarvo_SpaEn(uint8_t on);
void zarvo_FilterEnhanceEn(uint8_t on);
void zarvo_SetForceIdentifyEnable(uint8_t on);
void zarvo_SetSmallAreaImageUpdateEn(uint8_t on);
void zarvo_SetAbnormalImgDetectMode(uint8_t mode);
void zarvo_SetImageNoiseFilter(uint8_t value);
void zarvo_SetImageSaveEn(uint8_t on);
// Switches of the matching algorithm.
void zarvo_SetForeignBodyAttackSwitch(uint8_t on);
void zarvo_SetMultiAreaMatchEn(uint8_t on);
void zarvo_SetTemplateBuffEn(uint8_t on);
void zarvo_SetNegativeTemplateBuffEn(uint8_t on);
void zarvo_SetMulTemplateCrossCheckEn(uint8_t on);
void zarvo_SetClassifierOn(uint8_t on);
void zarvo_SetImageStretchEn(uint8_t on);
void zarvo_SetBinImageEnhance(uint8_t on);
void zarvo_UpdateTemplateOutsideEn(uint8_t on);
void zarvo_SetImproveFeatureEn(uint8_t on);
void zarvo_SetAdjustMatchEn(uint8_t on);
void zarvo_SetBadPixBitRef(uint8_t value);
void zarvo_SetValidBitRef(uint32_t value);
// Identify rescan count (also the swipe identify image count) and the count
// of normal rescans.
void zarvo_SetImageRescanCnt(uint8_t count);
void zarvo_SetNormalImageRescanCnt(uint8_t count);
// Stored as at most 100.
void zarvo_SetRescanOverlapAreaThreshold(uint8_t value);
// Swipe enrollment mode (0 touch) and swipe images per step.
void zarvo_SetSlideEnrollEn(uint8_t mode);
void zarvo_SetSlideEnrollGetImageCnt(uint32_t count);
void zarvo_SetOneSlideEnrollMaxTpls(uint8_t count);
void zarvo_SetSlideEnrollArealapThreshold(uint8_t value);
void zarvo_SetSlideEnrollSpeedThreshold(uint8_t value);
void zarvo_SetSlideVerifySpeedThreshold(uint8_t value);
// Swipe frame variance threshold.
void zarvo_InitStandardDeviationThr(uint32_t value);
// Stored as 0 or 1.
void zarvo_SetImageEnhance(uint32_t on);
// on stored as 0 or 1, a and b unchanged.
void zarvo_SetImageContrastEnhance(uint32_t on, uint32_t a, uint32_t b);
void zarvo_SetDirtyParameter(uint32_t a, uint32_t b, uint32_t c);
// Template-update settings of the algorithm.
void zarvo_SetImprovedLevel(uint32_t level);
void zarvo_SetImprovedFrrEn(uint32_t on);
void zarvo_SetUpdateTemplateAreaThreshold(uint32_t value);
void zarvo_SetUpdateTemplateThreshold(uint32_t value);
void zarvo_SetOptimizeIdentifyLevel(uint32_t level, uint32_t score, uint32_t quality);

// ---- log settings (any time) ----
// Log mode g_logMode: 0 off, 1 through the application's logger, 2 through
// g_logFunc.
void zarvo_DebugInfoSwitch(uint8_t mode);
// Function-time records on (1) or off.
void zarvo_PrintFuncTime(uint32_t on);

// ---- enrollment and identification (need zarvo_InitFpAlg) ----
// Clears the recent-template buffer.
void zarvo_ResetTemplateBuff();
// Enrolls the next captured image into slot at index; writes 0 into *out
// first (the enrollment-tips byte). 0 for an accepted touch sample, a
// positive count of samples consumed in the swipe modes, or a negative
// FP_RET code; -1 when out is null.
int zarvo_Enroll(uint16_t slot, uint8_t index, uint8_t* out);
// After FP_RET_MOVE_LITTLE: enrolls the last image's template without the
// tips test. 0, or a negative code.
int zarvo_ForceEnroll(uint16_t slot, uint8_t index, uint8_t* out);
// Abandons the running enrollment of slot.
void zarvo_CancelEnroll(uint16_t slot);
// Writes 255 and 0 first, then captures and identifies. 0 on a match with
// *finger_index the slot and *update_flag non-zero when the template should
// be updated; otherwise a negative FP_RET code (also for a null pointer).
int zarvo_Identify(uint8_t* finger_index, uint8_t* update_flag);
// Updates the matched finger's template; may write the slot through finger.
// 0, or a negative code.
int zarvo_UpdateTemplate(uint8_t update_flag, uint32_t* finger);
// Enrolls every image of the enroll image list into slot and empties the
// list: the number enrolled, or the last image's failure (-1 for an empty
// list).
int zarvo_SlideEnrollAllImage(uint8_t slot);
// Copies area, quality and condition of the last acquired image, in that order.
void zarvo_GetLastImageInfo(uint8_t* area, uint8_t* quality, uint8_t* condition);
// Sets those three stored values to 0.
void zarvo_ResetLastImageInfo();

// ---- image lists ----
// The rescan list (every image acquired during one operation, numbered from
// 0), the enroll list (numbered from 1) and the template list (serialised
// templates, numbered from 1; nothing in the library fills it). An image is
// cols x rows bytes of the configuration at the time it was appended. The
// take entries copy the node out, free it and unlink it; the other nodes
// keep their numbers until a purge renumbers them 1..n. Copies never exceed
// the node's own buffer; an index that matches no node (or a node without a
// buffer) copies nothing.
// Append a copy of image (cols x rows bytes); nothing for a null image.
void zarvo_SaveRescanImage(const uint8_t* image);
void zarvo_SaveEnrollImage(const uint8_t* image);
// Writes and returns the number of the last rescan image (one less than the
// count of images); 255 when the list is empty (also written) or count is
// null (nothing written).
uint8_t zarvo_GetFpImageNum(uint8_t* count);
// Copies rescan image index (size bytes) into dst and frees it.
void zarvo_GetFpImageBuff(uint8_t* dst, uint16_t size, uint8_t index);
// Copies rescan image index (length bytes) into dst; the list is unchanged.
void zarvo_GetFpImageBuffOnly(uint8_t* dst, uint32_t length, uint32_t index);
void zarvo_DestroyRescanImage();
// Enroll list: take, copy, invalidate (a node without a buffer stays valid),
// purge, the number of its last image (0 when empty), destroy.
void zarvo_GetEnrollImageBuff(uint8_t* dst, uint32_t length, uint32_t index);
void zarvo_GetEnrollImageBuffOnly(uint8_t* dst, uint32_t length, uint32_t index);
void zarvo_SetEnrollImageInvalid(uint32_t index);
void zarvo_DeleteInvalidEnrollImage();
uint8_t zarvo_GetEnrollImageNum();
void zarvo_DestroyEnrollImage();
// Template list: as the enroll list; the copies take the node's own length
// (dst must hold zarvo_GetImageTplLen(index) bytes).
void zarvo_GetImageTplBuff(uint8_t* dst, uint32_t index);
void zarvo_GetImageTplBuffOnly(uint8_t* dst, uint32_t index);
void zarvo_SetImageTplInvalid(uint32_t index);
void zarvo_DeleteInvalidImageTpl();
uint8_t zarvo_GetImageTplNum();
// Bytes of template index; 0 when it has no buffer or does not exist.
uint32_t zarvo_GetImageTplLen(uint32_t index);
void zarvo_DestroyImageTpl();

// ---- templates ----
// Serialise slot's enrolled template into data (which must hold the largest
// record), writing its type word (ZARVO_TEMPLATE_TYPE) and byte length.
// 0, or a negative code (also for a slot out of range).
int zarvo_SaveAlgTplData(uint16_t slot, uint32_t* type, uint32_t* length, uint8_t* data);
int zarvo_GetAlgTplData(uint16_t slot, uint32_t* type, uint32_t* length, uint8_t* data);
// Loads one serialised template (length bytes, checked by its own magic and
// CRC) into slot; the library copies what it keeps. 0, or a negative code.
int zarvo_InitAlgTplData(uint16_t slot, uint8_t type, uint32_t length, const uint8_t* data);
// Clears slot in the library and its template store. 0, or negative.
int zarvo_DelFinger(uint8_t slot);

// ---- images, quality and test flows ----
// Puts the library's sensor side into finger detection; its result.
int zarvo_FingerDetect();
// Captures an image of kind (0 normal, 2 swipe-enroll frames, 3 swipe-verify
// frames, other simple) into data; the capture's result 0..255, 255 for null.
uint8_t zarvo_GetFpImageByType(uint8_t kind, uint8_t* data);
// Measure quality and area (and condition) of the caller's image (columns x
// rows bytes of the configured size). 0, or non-zero; the Cond form returns -1
// without writing anything when image, quality or area is null. The image is
// not kept.
int zarvo_SendImageAndGetQualityArea(const uint8_t* image, uint8_t* quality, uint8_t* area);
int zarvo_SendImageAndGetQualityAreaCond(const uint8_t* image, uint8_t* quality, uint8_t* area, uint8_t* cond);
// Test enrollment of image into slot 0 at the running test index. 0, or negative.
int zarvo_Enroll_frr_far(const uint8_t* image);
// Test identification of image (flag 0). 0 on a match, else negative.
int zarvo_Identify_frr_far(const uint8_t* image, int flag);
// Captures an image, builds its template and copies both out (tpl must hold
// the largest record), writing the template size. 0, or negative.
int zarvo_GetFpImageAndTpl(uint8_t kind, uint8_t* image, uint32_t* tpl_size, uint8_t* tpl);
// Enrolls / verifies a supplied serialised template (length bytes).
int zarvo_EnrollFrrFarByTpl(uint8_t slot, uint8_t index, const uint8_t* data, uint32_t length);
int zarvo_IdentifyFrrFarByTpl(uint8_t* finger_index, uint8_t* update_flag, uint32_t length, const uint8_t* data);
// Test index 0 and slot's template marked complete. 0, or negative.
int zarvo_SetTplValid(uint16_t slot);
// Resets the test enrollment (deletes slot 0). 0, or negative.
int zarvo_ResetFrrFarEnroll();

// ---- diagnosis and library logging ----
// The match diagnosis text of the last verification (at most 1536 bytes,
// owned by the library, valid until the next reset) and its length in *length.
const char* zarvo_GetAlgDiagnosisData(uint32_t* length);
void zarvo_ResetAlgDiagnosisData();

// Log mode, set by zarvo_DebugInfoSwitch (defined by the library's log module).
extern uint8_t g_logMode;
// Log callback of mode 2, set by zarvo_SetLogFunc; null by default.
extern zarvo_log_func_t g_logFunc;
