// Sensor-access instances, their setters and the callback slots with the
// interface's registration entries.
#include <gtest/gtest.h>

#include "lib_kit.h"

namespace {

using namespace libkit;
using primkit::heap_watch;
using primkit::lib_log_capture;

// Checks the sensor-access state through its public entries: creating, replacing and destroying
// the three global instances, the setters that write into them, the callback slots, and the
// defaults of the configuration record. Each test calls an entry and then reads the global behind
// it (sxSpiObj, g_slideEnrollInstance, g_sensorInstance or a g_...Func slot), so a wrong target
// shows as well as a wrong value. The fixture base resets that state before and after each test,
// which lets tests leave instances and slots behind. Setters need their instance created first.
// Memory ownership is checked by counting heap blocks, and failure paths by making a chosen
// allocation fail.
class InstancesTest : public lib_test {};

// Stops at the first non-zero byte. With n of 0 it returns true without reading p, so callers pass
// the full buffer size to make the answer mean something.
bool all_zero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

TEST_F(InstancesTest, NewInstancesHoldTheirDefaults) {
  // The pointer is read-only here because the test only inspects what creation left. The getter
  // must return this same pointer, since both stand for the one global instance.
  const ST_ZarvoSpi* spi = zarvo_create_spi_instance();
  ASSERT_NE(spi, nullptr);
  EXPECT_EQ(spi, zarvo_get_spi_instance());
  EXPECT_EQ(spi->imagebit, 1u);
  EXPECT_EQ(spi->interrupt_mode, 0u);
  EXPECT_EQ(spi->TransferBytesMax, 1014u);
  EXPECT_EQ(spi->raw_cols, 96);
  EXPECT_EQ(spi->raw_rows, 96);
  EXPECT_EQ(spi->image_cols, 96);
  EXPECT_EQ(spi->image_rows, 96);
  EXPECT_EQ(spi->icinfo, 2);
  EXPECT_EQ(spi->image_adjust, 0);
  EXPECT_EQ(spi->baseLen, 0);
  EXPECT_EQ(spi->reserved_flag1, 1);
  EXPECT_EQ(spi->reserved_flag2, 0);
  // The buffers are separate allocations, so each pointer is asserted before all_zero reads
  // through it. The full ZARVO_SPI_BUF_SIZE is checked, not just the 96 x 96 bytes of the default
  // frame size.
  for (const uint8_t* b : {spi->before_filter_buf, spi->base_buf, spi->raw_buf}) {
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(all_zero(b, ZARVO_SPI_BUF_SIZE));
  }

  const ST_ZarvoSlideEnroll* slide = zarvo_create_slide_enroll_instance();
  ASSERT_NE(slide, nullptr);
  EXPECT_EQ(slide, zarvo_get_slide_enroll_instance());
  EXPECT_EQ(slide->slide_enroll_en, 0);
  EXPECT_EQ(slide->slide_option, 0);
  EXPECT_EQ(slide->enroll_image_cnt, 50);
  EXPECT_EQ(slide->identify_image_cnt, 3);
  EXPECT_EQ(slide->standard_deviation_thr, 225u);
  EXPECT_EQ(slide->stop_frame_cnt, 3);

  const ST_Sensor* sensor = CreateSensorInstance();
  ASSERT_NE(sensor, nullptr);
  EXPECT_EQ(sensor->cols, 96);
  EXPECT_EQ(sensor->rows, 96);
  EXPECT_EQ(sensor->reserved1, 0);
  EXPECT_EQ(sensor->reserved2, 0);
}

// Creating over an existing instance must free the old one and start again from the defaults. The
// block count shows the freeing and the overwritten fields show the fresh start; neither is enough
// alone, because handing back the old object unchanged would also keep the count level.
TEST_F(InstancesTest, CreatingAgainReplacesWithoutLeaking) {
  // The counts below are relative to this point, so the watch has to start before the first
  // create.
  heap_watch w;
  ASSERT_NE(zarvo_create_spi_instance(), nullptr);
  ASSERT_NE(zarvo_create_slide_enroll_instance(), nullptr);
  ASSERT_NE(CreateSensorInstance(), nullptr);
  const long one_set = w.new_blocks();
  EXPECT_EQ(one_set, 6);  // SPI instance and its three buffers, swipe settings, sensor object
  // One value in each object, and one byte inside a buffer, is moved off its default. After the
  // second round these must read 2, 0, 50 and 96 again.
  sxSpiObj->icinfo = 9;
  sxSpiObj->base_buf[7] = 1;
  g_slideEnrollInstance->enroll_image_cnt = 7;
  g_sensorInstance->cols = 1;
  ASSERT_NE(zarvo_create_spi_instance(), nullptr);
  ASSERT_NE(zarvo_create_slide_enroll_instance(), nullptr);
  ASSERT_NE(CreateSensorInstance(), nullptr);
  // Still 6: the second round adds six blocks and releases six. If the old SPI buffers were kept,
  // the count would be 9.
  EXPECT_EQ(w.new_blocks(), one_set);
  EXPECT_EQ(sxSpiObj->icinfo, 2);
  EXPECT_EQ(sxSpiObj->base_buf[7], 0);
  EXPECT_EQ(g_slideEnrollInstance->enroll_image_cnt, 50);
  EXPECT_EQ(g_sensorInstance->cols, 96);
  zarvo_destroy_spi_instance();
  zarvo_destroy_slide_enroll_instance();
  DestroySensorInstance();
  // Back to 0 means the SPI destroy releases the three buffers along with the instance. The
  // pointers must also be null, since the setters and a later destroy go by them.
  EXPECT_EQ(w.new_blocks(), 0);
  EXPECT_EQ(sxSpiObj, nullptr);
  EXPECT_EQ(g_slideEnrollInstance, nullptr);
  EXPECT_EQ(g_sensorInstance, nullptr);
}

// Runs each of the three create functions under failing allocations, then looks at the log record
// that one such failure leaves.
TEST_F(InstancesTest, EveryAllocationFailureLeavesNoInstance) {
  // The unary plus turns each lambda into a plain function pointer. Every lambda has its own type,
  // so without it the braced list would have no common element type and would not compile.
  for (auto create : {+[] { return zarvo_create_spi_instance() != nullptr; },
                      +[] { return zarvo_create_slide_enroll_instance() != nullptr; },
                      +[] { return CreateSensorInstance() != nullptr; }}) {
    // The callable creates, notes the outcome and destroys everything before returning, so even a
    // successful run leaves no blocks of its own to be counted as a leak. It returns true only if
    // create gave a pointer and a global was set.
    EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
      const bool ok = create();
      const bool any = sxSpiObj != nullptr || g_slideEnrollInstance != nullptr || g_sensorInstance != nullptr;
      zarvo_destroy_spi_instance();
      zarvo_destroy_slide_enroll_instance();
      DestroySensorInstance();
      return ok && any;
    }));
  }
  // The failure is reported by name.
  lib_log_capture log(1, 5);
  // The instance itself is allocation 1 and its first buffer is 2, so 3 stops creation halfway,
  // with two blocks already held.
  trusty::host::heap_fail_nth(3);  // the second buffer of the SPI instance
  EXPECT_EQ(zarvo_create_spi_instance(), nullptr);
  // The failure setting is put back before the log is read, so the remaining steps do not run
  // under it.
  trusty::host::heap_fail_nth(0);
  const auto recs = log.records();
  // Must be an assert: back() on an empty list is undefined behaviour.
  ASSERT_FALSE(recs.empty());
  primkit::error_form e;
  ASSERT_TRUE(primkit::parse_error_record(recs.back().text, &e));
  EXPECT_EQ(e.message, "zarvo_create_spi_instance FAIL!");
  EXPECT_EQ(e.source, "../src/zarvo_fp_spi");
}

// The saved-frame list is a global of its own, so destroying must empty it even when sxSpiObj is
// already null.
TEST_F(InstancesTest, DestroyWithoutInstanceStillEmptiesTheSavedFrames) {
  // The raw size of 4 x 4 matches the 16-byte frames saved below.
  make_spi(8, 4, 4);
  // The vector dies at the end of this statement, so the list needs its own copy of the bytes.
  // That copy is the buffer counted with each node at the end.
  zarvo_SaveImage(filled(16, 1).data());
  zarvo_SaveImage(filled(16, 2).data());
  zarvo_destroy_slide_enroll_instance();
  // Free the instance behind the list's back, then destroy without one.
  ST_ZarvoSpi* spi = sxSpiObj;
  // The buffers go first because their pointers are read from the instance, which is freed last.
  SxFree(spi->before_filter_buf);
  SxFree(spi->base_buf);
  SxFree(spi->raw_buf);
  SxFree(spi);
  // Without this the destroy below would see a dangling pointer and free the same blocks again.
  sxSpiObj = nullptr;
  // Started after the manual frees, so the count covers only what the destroy call releases: 2
  // nodes + 2 buffers gives -4.
  heap_watch w;
  zarvo_destroy_spi_instance();
  EXPECT_EQ(g_imageSave, nullptr);
  EXPECT_EQ(w.new_blocks(), -4);  // two nodes and their buffers
}

// Type 4 takes the given size for the image as well as the raw frame; types 8 and 6 change the raw
// size only and leave the image at 96 x 96.
TEST_F(InstancesTest, SensorSizeDependsOnTheSensorType) {
  // The first three values are the input, the other four the sizes expected afterwards.
  struct row {
    uint8_t type, cols, rows;
    uint8_t raw_cols, raw_rows, image_cols, image_rows;
  };
  // The special case is type 4 with 56 x 56, where the raw frame becomes 64 x 80 while the image
  // stays 56 x 56. The 56 x 64 row shows that 56 columns alone do not trigger it, and the 56 x 56
  // rows of types 8 and 6 show that the type matters too.
  const row table[] = {
      {4, 56, 56, 64, 80, 56, 56}, {4, 80, 64, 80, 64, 80, 64}, {4, 56, 64, 56, 64, 56, 64},
      {8, 80, 64, 80, 64, 96, 96}, {8, 56, 56, 56, 56, 96, 96}, {6, 56, 56, 56, 56, 96, 96},
  };
  for (const row& r : table) {
    // The int conversions make the values print as numbers; a uint8_t would be streamed as a
    // character.
    SCOPED_TRACE(testing::Message() << "type " << int{r.type} << " " << int{r.cols} << "x" << int{r.rows});
    // A new instance for each row brings the image size back to 96 x 96. Otherwise a row that
    // expects it untouched would see the size left by the row before.
    make_spi(r.type);
    sxSpiObj->raw_cols = sxSpiObj->raw_rows = 96;
    zarvo_set_sensor_size(r.cols, r.rows);
    EXPECT_EQ(sxSpiObj->raw_cols, r.raw_cols);
    EXPECT_EQ(sxSpiObj->raw_rows, r.raw_rows);
    EXPECT_EQ(sxSpiObj->image_cols, r.image_cols);
    EXPECT_EQ(sxSpiObj->image_rows, r.image_rows);
  }
}

TEST_F(InstancesTest, SettersStoreIntoTheirFields) {
  // make_spi creates the swipe settings too, so both groups of setters below have an instance to
  // write to.
  make_spi(2);
  zarvo_set_image_bit(3);
  zarvo_set_mcu_interrupt_mode(5);
  zarvo_set_transfer_bytes_max(7752);
  // Checked at once because zarvo_set_transfer_max writes the same field and replaces 7752 with
  // 100. The image_adjust pair further down is handled the same way, 4 first and then 6.
  EXPECT_EQ(sxSpiObj->TransferBytesMax, 7752u);
  zarvo_set_transfer_max(100);
  zarvo_set_raw_cols(10);
  zarvo_set_raw_rows(11);
  zarvo_set_image_cols(12);
  zarvo_set_image_rows(13);
  zarvo_set_icinfo(9);
  zarvo_set_image_adjust(4);
  zarvo_set_reserved_flag1(7);
  zarvo_set_reserved_flag2(8);
  EXPECT_EQ(sxSpiObj->imagebit, 3u);
  EXPECT_EQ(sxSpiObj->interrupt_mode, 5u);
  EXPECT_EQ(sxSpiObj->TransferBytesMax, 100u);
  EXPECT_EQ(sxSpiObj->raw_cols, 10);
  EXPECT_EQ(sxSpiObj->raw_rows, 11);
  EXPECT_EQ(sxSpiObj->image_cols, 12);
  EXPECT_EQ(sxSpiObj->image_rows, 13);
  EXPECT_EQ(sxSpiObj->icinfo, 9);
  EXPECT_EQ(sxSpiObj->image_adjust, 4);
  zarvo_set_image_adjust_value(6);
  EXPECT_EQ(sxSpiObj->image_adjust, 6);
  EXPECT_EQ(sxSpiObj->reserved_flag1, 7);
  EXPECT_EQ(sxSpiObj->reserved_flag2, 8);

  zarvo_set_slide_enroll_en(1);
  zarvo_set_slide_option(2);
  zarvo_set_identify_image_cnt(4);
  zarvo_set_enroll_image_cnt(20);
  // 300 does not fit in a byte, so a threshold narrowed to 8 bits on the way would come back as
  // 44.
  zarvo_set_standard_deviation_thr(300);
  zarvo_set_slide_stop_frame_cnt(0);
  EXPECT_EQ(g_slideEnrollInstance->slide_enroll_en, 1);
  EXPECT_EQ(g_slideEnrollInstance->slide_option, 2);
  EXPECT_EQ(g_slideEnrollInstance->identify_image_cnt, 4);
  EXPECT_EQ(g_slideEnrollInstance->enroll_image_cnt, 20);
  EXPECT_EQ(g_slideEnrollInstance->standard_deviation_thr, 300u);
  EXPECT_EQ(g_slideEnrollInstance->stop_frame_cnt, 0);

  // make_spi does not create the sensor object, so it has to be made here before its setters are
  // used.
  ASSERT_NE(CreateSensorInstance(), nullptr);
  SetSensorColsRows(80, 64);
  SetSensorReserved1(3);
  SetSensorReserved2(4);
  EXPECT_EQ(g_sensorInstance->cols, 80);
  EXPECT_EQ(g_sensorInstance->rows, 64);
  EXPECT_EQ(g_sensorInstance->reserved1, 3);
  EXPECT_EQ(g_sensorInstance->reserved2, 4);
  // The fast mode is a plain global outside the three instances; the fixture's reset puts it back
  // to 0.
  SetFastMode(1);
  EXPECT_EQ(g_fastMode, 1);

  // Without instances the setters touch nothing.
  zarvo_destroy_spi_instance();
  zarvo_destroy_slide_enroll_instance();
  DestroySensorInstance();
  // No expectation follows these calls. All three pointers are null, so returning without a crash
  // is the check.
  zarvo_set_icinfo(4);
  zarvo_set_sensor_size(56, 56);
  zarvo_set_enroll_image_cnt(1);
  SetSensorColsRows(1, 1);
}

// Covers globals that need no instance, together with the log text of their setters. Reading
// texts() also empties the capture, so each comparison sees only the records since the previous
// read.
TEST_F(InstancesTest, TuningValuesAndTheirRecords) {
  lib_log_capture log(2);
  zarvo_set_mx42c8h_scan_time(0);
  EXPECT_EQ(g_MX42C8HScanTimes, 0);
  zarvo_set_mx42c8h_scan_time(-3);
  EXPECT_EQ(g_MX42C8HScanTimes, -3);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"zarvo_set_mx42c8h_scan_time......g_MX42C8HScanTimes = 0",
                                                   "zarvo_set_mx42c8h_scan_time......g_MX42C8HScanTimes = -3"}));
  struct row {
    float in;
    float stored;
  };
  // The accepted range is 0.35 to 0.4 with both ends included. The order matters: 0.37 is stored
  // third, and the three values outside the range after it must leave it in place.
  for (const row& r : {row{0.35f, 0.35f}, row{0.4f, 0.4f}, row{0.37f, 0.37f}, row{0.34f, 0.37f}, row{0.41f, 0.37f},
                       row{0.5f, 0.37f}}) {
    zarvo_set_mx4148_filter_thr(r.in);
    EXPECT_EQ(g_filterThr, r.stored) << r.in;
  }
  // The rows above would also pass if a refused value were replaced by a fixed 0.37. Starting from
  // 0.4 rules that out: the refused values must keep whatever was there.
  g_filterThr = 0.4f;
  for (float v : {0.34f, 0.41f, 0.5f}) {
    zarvo_set_mx4148_filter_thr(v);
    EXPECT_EQ(g_filterThr, 0.4f);
  }
  // A record for every call, the refused ones too.
  EXPECT_EQ(log.texts().size(), 9u);
  zarvo_set_mx4148_filter_thr(0.36f);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"zarvo_set_mx4148_filter_thr......g_filterThr = 0.36"});
  // The instance is created first and the capture emptied after it, so records from creation
  // cannot mix with the two expected below.
  make_spi(2);
  (void)log.texts();
  zarvo_set_icinfo(8);
  zarvo_set_image_adjust(5);
  // These two texts end in a newline, unlike the tuning records above, and the comparison is
  // exact.
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"zarvo_set_icinfo 8\n", "zarvo_set_image_adjust 5\n"}));
}

// Distinct functions for every slot.
void reserved_a() {}
// Several slots take the same int() signature, so the compiler would accept a registration stored
// in the wrong one; only different addresses reveal it. The different return values also keep a
// linker that folds identical functions from giving them one address.
int step_a() { return 1; }
int step_b() { return 2; }
int step_c() { return 3; }
int base_a(uint8_t*, uint16_t*) { return 0; }
int identify_a(int, int, uint8_t, uint8_t, uint8_t, int) { return 0; }
int finger_a() { return 1; }
int quality_a(uint8_t*, uint8_t*, uint8_t*) { return 0; }
uint64_t clock_a() { return 5; }
void log_a(const char*, ...) {}

// All slots are filled before any is compared, so an entry that overwrote a slot filled earlier
// with a different function would be noticed.
TEST_F(InstancesTest, RegistrationEntriesFillTheirSlots) {
  zarvo_SetReservedFunc0(reserved_a);
  zarvo_SetGetImageFunc(stub_capture);
  zarvo_SetSpiWriteFunc(script_write);
  zarvo_SetSpiReadFunc(script_transfer);
  zarvo_SetDelayFunc(stub_delay);
  zarvo_SetDeviceStatusFunc(stub_device_status);
  zarvo_SetPreReadFunc(step_a);
  zarvo_SetReadStartFunc(step_b);
  zarvo_SetReadEndFunc(step_c);
  zarvo_SetReadBaseFunc(base_a);
  zarvo_SetReservedFunc10(reserved_a);
  zarvo_SetReservedFunc11(reserved_a);
  zarvo_SetReservedFunc12(reserved_a);
  zarvo_SetTimestampFunc(clock_a);
  zarvo_SetLogFunc(log_a);
  zarvo_SetIdentifyInfoFunc(identify_a);
  zarvo_SetFingerStatusFunc(finger_a);
  zarvo_SetImageQualityInfoFunc(quality_a);
  EXPECT_EQ(g_reservedFunc0, reserved_a);
  EXPECT_EQ(g_getImageFunc, stub_capture);
  EXPECT_EQ(g_spiWriteFunc, script_write);
  EXPECT_EQ(g_spiReadFunc, script_transfer);
  EXPECT_EQ(g_delayFunc, stub_delay);
  EXPECT_EQ(g_deviceStatusFunc, stub_device_status);
  EXPECT_EQ(g_preReadFunc, step_a);
  EXPECT_EQ(g_readStartFunc, step_b);
  EXPECT_EQ(g_readEndFunc, step_c);
  EXPECT_EQ(g_readBaseFunc, base_a);
  EXPECT_EQ(g_reservedFunc10, reserved_a);
  EXPECT_EQ(g_reservedFunc11, reserved_a);
  EXPECT_EQ(g_reservedFunc12, reserved_a);
  EXPECT_EQ(g_timestampFunc, clock_a);
  EXPECT_EQ(g_logFunc, log_a);
  EXPECT_EQ(g_identifyInfoFunc, identify_a);
  EXPECT_EQ(g_fingerStatusFunc, finger_a);
  EXPECT_EQ(g_imageQualityInfoFunc, quality_a);

  // Instances come and go; the slots stay.
  make_spi(8);
  // The slots are globals apart from the SPI instance, so callbacks registered before an instance
  // exists survive its creation and destruction.
  zarvo_destroy_spi_instance();
  EXPECT_EQ(g_readBaseFunc, base_a);
  EXPECT_EQ(g_getImageFunc, stub_capture);
  // Clearing goes through the same entries with nullptr, so this also shows that they accept null
  // and that null empties a slot.
  clear_slots();
  EXPECT_EQ(g_getImageFunc, nullptr);
  EXPECT_EQ(g_imageQualityInfoFunc, nullptr);
  EXPECT_EQ(g_timestampFunc, nullptr);
}

// The expected values are the defaults themselves, so changing one in the library means changing
// it here as well.
TEST_F(InstancesTest, ConfigurationDefaults) {
  ST_ZarvoConfigInfo c;
  // Filling with a non-zero pattern first tells a field that was written as 0 from one that was
  // never written; the latter would still read 0xA5, which is 165.
  std::memset(&c, 0xA5, sizeof c);
  zarvo_WriteConfigInfoDefaults(&c);
  EXPECT_EQ(c.cols, 80u);
  EXPECT_EQ(c.rows, 64u);
  EXPECT_EQ(c.ModuleType, 0);
  EXPECT_EQ(c.EnrollMaxTpl, 12);
  EXPECT_EQ(c.FpAlgMaxTpl, 48);
  EXPECT_EQ(c.ImageQualityScore, 30);
  EXPECT_EQ(c.ImageVerifyQualityScore, 30);
  EXPECT_EQ(c.EnrollmentTipsEn, 1);
  EXPECT_EQ(c.EnrollmentTipsMinArea, 40);
  EXPECT_EQ(c.EnrollmentTipsMaxArea, 80u);
  EXPECT_EQ(c.EnrollmentTipsMode, 0);
  EXPECT_EQ(c.EnrollmentTipsDeltaAngle, 10);
  EXPECT_EQ(c.SpaEn, 1);
  EXPECT_EQ(c.image_repeat_mode, 1);
  EXPECT_EQ(c.ImageRescanCnt, 2);
  EXPECT_EQ(c.NormalImageRescanCnt, 5);
  EXPECT_EQ(c.RescanOverlapAreaThreshold, 80);
  EXPECT_EQ(c.ImageValidAreaPercent, 90);
  // The same ratio as the percentage of 90 above, held as a fraction; the verify pair below is 30
  // and 0.3. The comparison is exact, so the stored float must equal the literal bit for bit.
  EXPECT_EQ(c.ImageValidAreaScale, 0.9f);
  EXPECT_EQ(c.ImagePhyAreaThr, 80);
  EXPECT_EQ(c.ImageVerifyValidAreaPercent, 30);
  EXPECT_EQ(c.ImageVerifyValidAreaScale, 0.3f);
  EXPECT_EQ(c.NormalImageAreaThr, 80);
  EXPECT_EQ(c.ImageVerifyPhyAreaThr, 50);
  EXPECT_EQ(c.ImageValidCondScale, 20);
  EXPECT_EQ(c.ImageVerifyValidCondScale, 30);
  EXPECT_EQ(c.ImageWetCondThr, 50);
  EXPECT_EQ(c.ImageWetPrcentThr, 2);
  EXPECT_EQ(c.DirtyParameter[0], 75);
  EXPECT_EQ(c.DirtyParameter[1], 50);
  EXPECT_EQ(c.DirtyParameter[2], 40);
  EXPECT_EQ(c.NoneFingerLevel[0], 0);
  EXPECT_EQ(c.NoneFingerLevel[1], 2);
  EXPECT_EQ(c.ConfigReserved1, 1);
  EXPECT_EQ(c.OneSlideEnrollMaxTpls, 12);
  EXPECT_EQ(c.SlideEnrollArealapThreshold, 60);
  EXPECT_EQ(c.SlideEnrollSpeedThreshold, 60);
  EXPECT_EQ(c.SlideVerifySpeedThreshold, 60);
  EXPECT_EQ(c.CoverAreaScale, 0.7f);
  EXPECT_EQ(c.SmallAreaImageUpdateEn, 1);
  EXPECT_EQ(c.AlgFarLevel, 14);
  EXPECT_EQ(c.UpdateTemplateFarLevel, 15);
  EXPECT_EQ(c.ForceIdentifyEnable, 1);
  EXPECT_EQ(c.ForeignBodyAttackSwitch, 1);
  EXPECT_EQ(c.UpdateTemplateOutsideEn, 1);
  EXPECT_EQ(c.AdjustMatchEn, 1);
  // The fields without a default are zero-filled (they held 0xA5).
  for (uint8_t v : {c.AlgoMode,
                    c.EnrollmentDuplicateCheckEn,
                    c.VerifyQuicklyEn,
                    c.FilterEnhanceEn,
                    c.McuInterrupMode,
                    c.ImageBit,
                    c.EnrollNonFingerDetect,
                    c.IdentifyNonFingerDetect,
                    c.NonFingerDetectVer,
                    c.TrueFalseFingerDetect,
                    c.ImageSaveEn,
                    c.SlideEnrollEn,
                    c.SlideOption,
                    c.IgnoreSlideSpeedEn,
                    c.ImageNoiseFilter,
                    c.ImageEnhance,
                    c.ImageContrastEnhance[0],
                    c.ImageContrastEnhance[1],
                    c.ImageContrastEnhance[2],
                    c.ConfigReserved2,
                    c.BadPixBitRef,
                    c.MultiAreaMatchEn,
                    c.TemplateBuffEn,
                    c.ImageStretchEn,
                    c.BinImageEnhance,
                    c.ClassifierOn,
                    c.ImproveFeatureEn,
                    c.NegativeTemplateBuffEn,
                    c.MulTemplateCrossCheckEn,
                    c.AbnormalImgDetectMode})
    EXPECT_EQ(v, 0);
  // A null record must be ignored; the test passes if the call returns.
  zarvo_WriteConfigInfoDefaults(nullptr);
}

}  // namespace
