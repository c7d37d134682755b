// The library's sensor object and its capture surface: one frame read to an
// 8-bit image, the capture that starts a scan and waits for the sensor's
// MCU, finger detection, and the MCU's image bit, state-check and interrupt
// modes. The configured sensor type of the SPI instance (zarvo_fp_spi.h)
// picks the path; the types without MCU handshake skip every MCU step.
#pragma once
#include <cstdint>

// The sensor object (g_sensorInstance); the library writes it and never
// reads it.
struct ST_Sensor {
  uint8_t cols;       // (96)
  uint8_t rows;       // (96)
  uint8_t reserved1;  // (0)
  uint8_t reserved2;  // (0)
};

extern ST_Sensor* g_sensorInstance;
// 1 selects the fast-mode conversion of the MX4212's 10-bit frames (0 at
// load; the lifecycle never touches it).
extern uint8_t g_fastMode;

// Replaces the sensor object (the old one is freed) with 96 x 96 and zero
// reserved bytes; nullptr with an error record when the allocation fails.
ST_Sensor* CreateSensorInstance();
void DestroySensorInstance();
// Setters of the object (nothing without one) and of the fast-mode flag.
void SetSensorColsRows(uint8_t cols, uint8_t rows);
void SetSensorReserved1(uint8_t value);
void SetSensorReserved2(uint8_t value);
void SetFastMode(uint8_t flag);

// Finger-detection codes.
enum : uint8_t {
  ZARVO_FINGER_ON = 0,
  ZARVO_FINGER_OFF = 1,
  ZARVO_FINGER_MCU_BUSY = 2,
  ZARVO_FINGER_FORCE_WAKE = 3,
};

// One frame into image (raw_cols x raw_rows bytes) with
// zarvo_fp_sensor_read_image(image, arg); the MX4212's 10-bit frames are
// read into a frame buffer of the sensor object and converted to 8 bits
// (-1, nothing read, for a frame larger than that buffer). The read's
// result.
int GetFpImageSimple(uint8_t* image, int arg);
// Unpacks the MX4212's fast-mode frame (groups of four 12-bit samples in
// six bytes) into big-endian 16-bit samples, in place over the first
// 2 x raw_cols x raw_rows bytes (rounded down to even, at most 51200).
// Only for imagebit 2; nothing else happens (an error record) without
// working memory.
void AppFastModeDataConvent(uint8_t* frame);
// Starts a scan when the MCU is ready, waits until it is ready again and
// reads the frame with GetFpImageSimple: -1 when the MCU is busy at the
// start or stays busy through the wait; otherwise the read's result.
int GetFpImage(uint8_t* image, int arg);
// Finger on (0), off (1), MCU busy (2) or force wake (3, MX4212); 0 for the
// types without MCU.
uint8_t FingerDetect();
// The factory detection: 0, 1 or 2; 0 for the types without MCU.
uint8_t FactoryFingerDetect();
// Sends the bit-depth command of code (ZarvoImageBit) and stores the code
// in the SPI instance: 0, or -1 when the MCU is busy (nothing stored).
int SetImageBit(uint32_t code);
// The MCU's image bit; 255 when busy.
uint8_t GetImageBit();
// 0, or 255 when the MCU is busy.
uint8_t SetMcuStateCheckMode(uint8_t mode);
// The mode, or 255 when the MCU is busy.
uint8_t GetMcuStateCheckMode();
// Sends the mode without a busy check, stores it in the SPI instance and
// returns the command's result.
int SetMcuInterrupMode(uint8_t mode);
uint8_t GetMcuInterrupMode();
// MX4212: switches the fixed AGC; with enable set, writes the factory gains
// lowered by steps gain steps (agc4 first, then agc3, then agc2) and reads
// them back.
void Fix_agc_switch(uint8_t enable, uint8_t steps);

// The sensor layer's wrappers of the generic register and memory frames:
// 0 when the frame's result is not negative, else 0xFC (-4 as a byte).
uint8_t ReadSensorReg(uint8_t reg, uint8_t* value);
uint8_t WriteSensorReg(uint8_t reg, uint8_t value);
uint8_t ReadSensorSram(uint16_t address, uint16_t* value);
uint8_t WriteSensorSram(uint16_t address, uint16_t value);
uint8_t SendMcuCommand(uint8_t c0, uint8_t c1);
