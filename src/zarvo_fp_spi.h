// The library's sensor access over SPI: the sensor-access instance and the
// swipe settings, the thirteen callback slots through which the library
// reaches the platform and the chip driver, the saved-frame list of swipe
// captures, the sensor MCU command frames, the image reads per sensor type
// and the swipe frame readers.
//
// Everything runs on the application's one thread; nothing is locked. The
// instances exist between zarvo_create_spi_instance /
// zarvo_create_slide_enroll_instance and their destroy calls (the library's
// resource create and destroy run them); the slots and the three tuning
// globals live for the whole program.
//
// Where an operation below needs the SPI instance and it does not exist, it
// does nothing and returns its failure value (the value it gives a sensor
// type it does not serve): the library refuses to touch a missing instance.
#pragma once
#include <cstdint>

#include "FpSensorLib.h"

// ===================== codes =====================

// Bit depth of the frames the sensor delivers (imagebit).
enum ZarvoImageBit : uint32_t {
  ZARVO_IMAGE_BIT_16 = 0,  // "16bit"
  ZARVO_IMAGE_BIT_8 = 1,   // "8bit"
  ZARVO_IMAGE_BIT_10 = 2,  // "10bit"
  ZARVO_IMAGE_BIT_12 = 3,  // "12bit"
};

// ===================== instances =====================

// Bytes of each buffer of the SPI instance.
inline constexpr int ZARVO_SPI_BUF_SIZE = 25600;

// The sensor-access instance (sxSpiObj). Library memory only; never
// serialised.
struct ST_ZarvoSpi {
  uint32_t imagebit;           // ZarvoImageBit of the frames (1)
  uint32_t interrupt_mode;     // MCU interrupt mode last written (0)
  uint32_t TransferBytesMax;   // largest data length of one SPI frame read (1014)
  uint8_t raw_cols;            // columns (= row stride) of the raw frame (96)
  uint8_t raw_rows;            // rows of the raw frame (96)
  uint8_t image_cols;          // columns after the centred crop (96)
  uint8_t image_rows;          // rows after the centred crop (96)
  uint8_t icinfo;              // ZarvoSensorType (2)
  uint8_t image_adjust;        // image-adjust value (0); nothing reads it
  uint8_t* before_filter_buf;  // owned, ZARVO_SPI_BUF_SIZE bytes: image before filtering
  uint8_t* base_buf;           // owned, ZARVO_SPI_BUF_SIZE bytes: base image and its trailer
  uint8_t* raw_buf;            // owned, ZARVO_SPI_BUF_SIZE bytes: raw image (never written)
  uint16_t baseLen;            // base length set by the base-read callback (0)
  uint8_t reserved_flag1;      // (1)
  uint8_t reserved_flag2;      // (0)
};

// Swipe-capture settings (g_slideEnrollInstance).
struct ST_ZarvoSlideEnroll {
  uint8_t slide_enroll_en;          // copy of SlideEnrollEn; not read (0)
  uint8_t slide_option;             // copy of SlideOption; not read (0)
  uint8_t enroll_image_cnt;         // most frames of one enroll swipe (50)
  uint8_t identify_image_cnt;       // most frames of one verify swipe (3)
  uint32_t standard_deviation_thr;  // frame variance threshold (225)
  uint8_t stop_frame_cnt;           // low frames in a row that end an enroll swipe (3)
};

extern ST_ZarvoSpi* sxSpiObj;
extern ST_ZarvoSlideEnroll* g_slideEnrollInstance;
// Frame-averaging divisor of the MX42C8H read (12 at load).
extern int32_t g_MX42C8HScanTimes;
// Filter threshold of the MX4148 (0.4 at load); nothing reads it.
extern float g_filterThr;

// Replaces the SPI instance (an existing one is freed first) with a new one
// holding the defaults above and three zero-filled buffers. Returns it, or
// nullptr (with an error record, nothing left allocated and sxSpiObj null)
// when any of the four allocations fails.
ST_ZarvoSpi* zarvo_create_spi_instance();
// Frees the instance and its buffers (when there is one) and always empties
// the saved-frame list.
void zarvo_destroy_spi_instance();
// Replaces the swipe settings with their defaults; nullptr (with an error
// record) when the allocation fails.
ST_ZarvoSlideEnroll* zarvo_create_slide_enroll_instance();
void zarvo_destroy_slide_enroll_instance();
ST_ZarvoSpi* zarvo_get_spi_instance();
ST_ZarvoSlideEnroll* zarvo_get_slide_enroll_instance();

// Setters of the instances: each stores its argument in the named field.
// They need the instance (a caller that calls them before the create breaks
// the contract; they then do nothing).
void zarvo_set_image_bit(uint32_t code);
void zarvo_set_mcu_interrupt_mode(uint32_t mode);
void zarvo_set_raw_cols(uint8_t value);
void zarvo_set_raw_rows(uint8_t value);
void zarvo_set_image_cols(uint8_t value);
void zarvo_set_image_rows(uint8_t value);
void zarvo_set_transfer_bytes_max(uint32_t bytes);
void zarvo_set_transfer_max(uint32_t bytes);
void zarvo_set_icinfo(uint8_t type);         // also a trace record
void zarvo_set_image_adjust(uint8_t value);  // also a trace record
void zarvo_set_image_adjust_value(uint8_t value);
void zarvo_set_reserved_flag1(uint8_t value);
void zarvo_set_reserved_flag2(uint8_t value);
// Raw size = columns x rows; for the MX4140 (icinfo 4) the image size is set
// too, and its 56 x 56 image comes from a 64 x 80 raw frame.
void zarvo_set_sensor_size(uint8_t columns, uint8_t rows);
void zarvo_set_mx42c8h_scan_time(int32_t divisor);
// Stored only when 0.35 <= threshold <= 0.4; a trace record either way.
void zarvo_set_mx4148_filter_thr(float threshold);
void zarvo_set_slide_enroll_en(uint8_t value);
void zarvo_set_slide_option(uint8_t value);
void zarvo_set_identify_image_cnt(uint8_t count);
void zarvo_set_enroll_image_cnt(uint8_t count);
void zarvo_set_standard_deviation_thr(uint32_t threshold);
void zarvo_set_slide_stop_frame_cnt(uint8_t count);

// ===================== callback slots =====================
// Null until set; what an empty slot means is told with each use below.

extern zarvo_reserved_func_t g_reservedFunc0;          // slot 0, never called
extern zarvo_get_image_func_t g_getImageFunc;          // slot 1: the driver's capture
extern zarvo_spi_write_func_t g_spiWriteFunc;          // slot 2
extern zarvo_spi_read_func_t g_spiReadFunc;            // slot 3: called with one buffer as tx and rx
extern zarvo_delay_func_t g_delayFunc;                 // slot 4
extern zarvo_device_status_func_t g_deviceStatusFunc;  // slot 5: 0 when the MCU can take a command
extern zarvo_read_step_func_t g_preReadFunc;           // slot 6
extern zarvo_read_step_func_t g_readStartFunc;         // slot 7
extern zarvo_read_step_func_t g_readEndFunc;           // slot 8
extern zarvo_read_base_func_t g_readBaseFunc;          // slot 9: (base_buf, &baseLen)
extern zarvo_reserved_func_t g_reservedFunc10;         // slots 10 to 12, never called
extern zarvo_reserved_func_t g_reservedFunc11;
extern zarvo_reserved_func_t g_reservedFunc12;

// One setter per slot (0 to 12 in order); null empties the slot.
void zarvo_set_reserved_func0(zarvo_reserved_func_t fn);
void zarvo_set_get_image_func(zarvo_get_image_func_t fn);
void zarvo_set_spi_write_func(zarvo_spi_write_func_t fn);
void zarvo_set_spi_read_func(zarvo_spi_read_func_t fn);
void zarvo_set_delay_func(zarvo_delay_func_t fn);
void zarvo_set_device_status_func(zarvo_device_status_func_t fn);
void zarvo_set_pre_read_func(zarvo_read_step_func_t fn);
void zarvo_set_read_start_func(zarvo_read_step_func_t fn);
void zarvo_set_read_end_func(zarvo_read_step_func_t fn);
void zarvo_set_read_base_func(zarvo_read_base_func_t fn);
void zarvo_set_reserved_func10(zarvo_reserved_func_t fn);
void zarvo_set_reserved_func11(zarvo_reserved_func_t fn);
void zarvo_set_reserved_func12(zarvo_reserved_func_t fn);

// ===================== saved-frame list =====================
// g_imageSave (FpSensorLib/image_lists.h holds the node): frames numbered
// 1.. (currentCnt) with a running index that no purge renumbers.

// Appends a copy of raw_cols x raw_rows bytes of frame; nothing for a null
// frame (error record) or a failed node allocation; a failed buffer
// allocation links the node without a buffer.
void zarvo_SaveImage(const uint8_t* frame);
// Frees every frame; the list becomes empty.
void zarvo_DestroyImage();
// Copies length bytes (at most the frame's own size) of the first frame
// numbered number into dst; the list is unchanged.
void zarvo_get_sensor_image_buff(uint8_t* dst, uint32_t length, uint32_t number);
// Frees and unlinks the first frame numbered number.
void zarvo_delete_sensor_image_buff(uint32_t number);
// Marks the first frame numbered number that has a buffer invalid.
void zarvo_set_sensor_image_invalid(uint32_t number);
// Frees every invalid frame and numbers the rest 1..n.
void zarvo_delete_invalid_sensor_image();
// The tail's number (0 for an empty list), also stored through count when
// count is not null.
uint8_t zarvo_get_sensor_image_num(uint8_t* count);
// Writes every frame's running index, in list order, into indexes (room for
// one byte per frame) and returns how many; an empty list writes one 0 and
// returns 0.
uint8_t zarvo_get_sensor_image_index(uint8_t* indexes);

// ===================== MCU command frames =====================
// Sensor types: direct-command MCU (1, 7), mailbox MCU (2, 3), without MCU
// handshake (4, 5, 6, 8, 9, 10, 11: the commands answer at once and send
// nothing), refused (0, above 11). Results: 0 or the write's result, -1 (255
// for the byte results) for a type an operation does not serve.

// True for the sensor types without MCU handshake (4, 5, 6, 8, 9, 10, 11).
bool zarvo_fp_sensor_without_mcu(uint8_t type);
// Waits through the delay slot (nothing when it is empty).
void zarvo_fp_delay_us(uint32_t microseconds);
// The caller's bytes as one write; its result, 0 when the slot is empty.
int zarvo_fp_spi_write(const uint8_t* buffer, uint32_t length);
// The library clock (zarvo_SetTimestampFunc); 0 when none is registered.
uint64_t zarvo_fp_get_timestamp();
// Mailbox command c0 c1: 05 FA 85 C0 00 04 10 EF c0 c1, then (only when that
// returned 0) the trigger 09 F6 A4 01. The last write's result.
int zarvo_fp_sensor_mcu_cmd(uint8_t c0, uint8_t c1);
// 09 F6 reg value.
int zarvo_fp_sensor_reg_write(uint8_t reg, uint8_t value);
// 08 F7 reg 00 00: 0 and *value = answer byte 4; a failing transfer's result
// (value untouched); -1 when the transfer slot is empty.
int zarvo_fp_sensor_reg_read(uint8_t reg, uint8_t* value);
// 08 F7 reg 00: 0 and *value = answer byte 3; a failing transfer's result; 0
// with value untouched when the slot is empty.
int zarvo_fp_sensor_reg_read4(uint8_t reg, uint8_t* value);
// 05 FA addrH addrL 00 02 valueH valueL.
int zarvo_fp_sensor_sram_write(uint16_t address, uint16_t value);
// 04 FB addrH addrL 00 02 00 00: 0 and *value = answer bytes 6, 7 big-endian;
// a failing transfer's result; 0 with value untouched when the slot is empty.
int zarvo_fp_sensor_sram_read(uint16_t address, uint16_t* value);
// The single byte 70.
int zarvo_fp_sensor_write_byte70();

// 0 ready, 1 busy (mailbox types: the ready word 0x8510 is not A5 5A, or no
// transfer slot), -1 no answer possible (types 1, 7 without the
// device-status slot; refused types). Types without MCU: 0.
int zarvo_fp_sensor_check_mcu_busy();
int zarvo_fp_sensor_image_scan();
// Types 9 and 10 refuse (-1); the other types without MCU answer 0.
int zarvo_fp_sensor_start_finger_detect();
// Type 1: the MCU's answer (1 finger on, 0 off); mailbox types: the mailbox
// byte after the command, 255 when the read fails or no transfer slot is
// set; type 7: -1.
int zarvo_fp_sensor_get_finger_detect_result();
int zarvo_fp_sensor_factory_finger_detect();
// Types 1, 7: the MCU's answer byte; mailbox types: 0 when the status word
// 0x850E reads 1, otherwise 1 (also without a transfer slot).
int zarvo_fp_sensor_get_finger_status();
int zarvo_fp_sensor_send_cmd_6b();
uint8_t zarvo_fp_sensor_set_state_check_mode(uint8_t mode);
uint8_t zarvo_fp_sensor_get_state_check_mode();
int zarvo_fp_sensor_set_image_bit8();
int zarvo_fp_sensor_set_image_bit16();
// Only the MX4140 (type 4) takes it.
int zarvo_fp_sensor_set_image_bit10();
// Only the MX4212 (type 7) takes it.
int zarvo_fp_sensor_set_image_bit10_mx4212();
int zarvo_fp_sensor_get_image_bit();
int zarvo_fp_sensor_set_interrupt_mode(uint8_t mode);
uint8_t zarvo_fp_GetInterruptMode();

// MX4212 (type 7) only; every other type gets -1 (255 for byte results) and
// nothing is sent.
int zarvo_fp_sensor_get_work_state();  // 8 means force wake
// Reads length bytes of register reg into dst: length, a failing transfer's
// result (dst untouched), 0 without a transfer slot, -1 without memory, a
// null dst or a negative length.
int zarvo_fp_sensor_read_wb_csv_info(uint8_t reg, uint8_t* dst, int length);
int zarvo_fp_sensor_fix_mode_set_value(uint8_t agc1, uint8_t agc2, uint8_t agc3, uint8_t agc4, uint16_t dac1,
                                       uint16_t dac2);
void zarvo_fp_sensor_fix_mode_get_value();
int zarvo_fp_sensor_fix_agc_enable(uint8_t enable);
int zarvo_fp_sensor_send_cmd_1e06();
int zarvo_fp_sensor_switch_cmd_90(uint8_t flag);
int zarvo_fp_sensor_get_FW_Workstate();
uint8_t zarvo_fp_sensor_get_Block_Num();
uint8_t zarvo_fp_sensor_send_cmd_73();
uint8_t zarvo_fp_sensor_write_byte70_mx4212();
uint8_t zarvo_fp_sensor_Set_Force_Wake_EN(uint8_t enable);

// ===================== image reads =====================

// Bytes of one frame read as the reads of this module size it (imagebit and
// the raw size; the MX4212 packs its 10-bit frames into 1.5 bytes a pixel).
uint32_t zarvo_fp_image_length(const ST_ZarvoSpi& spi);

// Reads one raw image into out (at least the frame length; the MX42C8H needs
// 2 x raw_cols x raw_rows bytes): SPI frames for types 1, 2, 3, 5 and 7,
// the base-subtracted multi-frame read for type 4, the get-image slot (with
// arg) for 6, 8, 9, 10 and 11. 0 on success; -2 without a transfer slot
// (any type); -3 wrong check bytes (types 1, 7); -1 for a missing instance
// or a chunk size that is 0 or does not fit the frame buffer; 0 without
// reading for type 0 and codes above 11; otherwise the per-type reader's
// result.
int zarvo_fp_sensor_read_image(uint8_t* out, int arg);
// The MX4140 single image: read start, base read, zarvo_fp_sensor_read_mx4140_image,
// read end. -1 when one of the three callbacks is missing (after the image
// was read for the end callback).
int mx4140_NoneSlideEnrollReadImage(uint8_t* out);
// The MX4140 multi-frame read with base subtraction into out (image length
// bytes; its copy also lands in before_filter_buf). 0; -1 without the
// base-read slot, for a base length that is neither 0, 1 nor the image
// length, or a frame larger than 64 x 80 16-bit words; -2 without a transfer slot.
int zarvo_fp_sensor_read_mx4140_image(uint8_t* out);
// The get-image slot's result for (out, arg); -1 when it is empty.
int zarvo_fp_sensor_read_mx4148_image(uint8_t* out, int arg);
int zarvo_fp_sensor_read_mx4132_image(uint8_t* out, int arg);
int zarvo_fp_sensor_read_mx4164_image(uint8_t* out, int arg);
// Crops the raw frame in place to image_cols x image_rows around its centre;
// nothing for a null frame, equal widths, an image larger than the frame or
// no scratch memory.
void BitConventer(uint8_t* frame);

// ===================== swipe frame readers =====================

// Mean square deviation of the centred window_cols x window_rows block of
// an 8-bit image of columns (row stride) x rows; 0 for a null image, an
// empty window, a window larger than the image or no scratch memory.
uint32_t zarvo_StandardDeviation(const uint8_t* image, uint32_t columns, uint32_t rows, int16_t window_cols,
                                 int16_t window_rows);
// Read a swipe's frames into the saved-frame list by sensor type (4, 6, 8,
// 9, 10); any other type reads one image with zarvo_fp_sensor_read_image(frame, 0).
// frame holds one raw frame and ends holding the last frame read. The
// enroll readers empty the list first, the verify readers append.
int zarvo_SlideEnrollReadImage(uint8_t* frame);
int zarvo_SlideVerifyReadImage(uint8_t* frame);
// The per-type readers the two dispatchers choose.
int mx4140_SlideEnrollReadImage(uint8_t* frame);
int mx4140_SlideVerifyReadImage(uint8_t* frame);
int mx4148_SlideEnrollReadImage(uint8_t* frame);
int mx4148_SlideVerifyReadImage(uint8_t* frame);
int mx4132_SlideEnrollReadImage(uint8_t* frame);
int mx4132_SlideVerifyReadImage(uint8_t* frame);
int mx4164_SlideEnrollReadImage(uint8_t* frame);
int mx4164_SlideVerifyReadImage(uint8_t* frame);

// Readers that clock 16-bit frames over the transfer slot themselves and
// turn each into an 8-bit image against the base image (types 4, 6, 8).
// They need the read-start, base-read and read-end callbacks. 0; -1 for a
// missing callback (type 8 also for a wrong base length); -2 without a
// transfer slot or with a frame or chunk size their buffers cannot hold.
int mx4140_SlideEnrollReadImage_X();
// out receives image_cols x image_rows bytes.
int mx4140_SlideVerifyReadImage_X(uint8_t* out);
int mx4148_SlideEnrollReadImage_X();
// out receives raw_cols x raw_rows bytes.
int mx4148_SlideVerifyReadImage_X(uint8_t* out);
// image (at least 2 x raw_cols x raw_rows bytes) is worked in and ends
// holding the 8-bit image.
int mx4132_SlideEnrollReadImage_X(uint8_t* image);
int mx4132_SlideVerifyReadImage_X(uint8_t* image);
