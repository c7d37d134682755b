// The factory and APK test commands on the scripted device and the library
// double, in factory mode: what each hands the library or the device, what
// comes back, the oversize refusals (run in a heap block of exactly the
// request area, so AddressSanitizer sees any byte past it), the test-finger
// id clean-up, the sensor tests and the scene test.
#include <filesystem>
#include <string>

#include "core_fixture.h"
#include "exact_area.h"
#include "trusty_host/control.h"
#include "yk_ta/common/config.h"

namespace {

namespace sd = scripted_device_detail;

constexpr uint16_t kCols = 16, kRows = 12;  // 192 bytes: an image that fits the data area
// The braces widen the first factor to size_t, so sizes derived from kPixels are computed in
// size_t.
constexpr size_t kPixels = size_t{kCols} * kRows;
constexpr uint8_t kFill = 0xA5;  // what dispatch_exact leaves in the unused area

// Byte i is seed + 7 * i modulo 256. As 7 is odd, values repeat only after 256 bytes, so the 192
// bytes of a small image all differ and a shifted or swapped copy shows up in a comparison.
bytes pattern(size_t n, uint8_t seed) {
  bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 7 * i);
  return b;
}
// The little-endian length is taken from len and not from the body, so a test can claim more than
// it sends: with_length(7, ...) with six body bytes is a request one byte short.
bytes with_length(uint32_t len, const bytes& body) {
  bytes b(4 + body.size());
  yk_put_le32(b.data(), len);
  for (size_t i = 0; i < body.size(); ++i) b[4 + i] = body[i];
  return b;
}
// The library calls made since mark.
std::vector<std::string> calls_since(size_t mark) {
  // mark is the size of the call list at an earlier moment and must not exceed the present size.
  // Take it again after anything that empties the list, such as a reset of the double.
  const std::vector<std::string> all = zd::call_names();
  return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
}

// Each test starts in factory mode with no sensor; it calls sensor() itself, so that tests of a
// missing or half-initialised device can leave it out.
class FactoryTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // The first setting is the factory mode switch; the tests of the refusals turn it off again
    // after their own set-up.
    trusty::host::settings_set({true, 0});
    yk_trustlet_factory_reset_for_test();
  }
  // A probed and initialised sensor, the library created at its size.
  void sensor(uint16_t columns = kCols, uint16_t rows = kRows, uint16_t chip = 0x4132) {
    // Chip and geometry go into the scripted device before it is probed and initialised. The
    // library gets its size only once it is ready.
    g_scripted_device.chip_id = chip;
    g_scripted_device.columns = columns;
    g_scripted_device.rows = rows;
    probe_and_init_device();
    library_ready();
    zarvo_SetFpSensorColsRows(columns, rows);
    // Drops what probing and initialising recorded, so a test can compare the whole call list with
    // what its own command caused.
    g_scripted_device.calls.clear();
  }
  static void configure(uint32_t quality, int32_t area, uint8_t non_finger) {
    // Starts from the configuration in force, so fields not set here keep their values.
    yk_config_t c = g_config;
    c.max_fingers = 5;
    c.image_quality_score = quality;
    c.image_valid_area = area;
    c.enroll_non_finger_detect = non_finger;
    push_config(c);
  }
  // Bytes of the data area from offset on still hold the fill.
  static bool untouched_from(const exact_reply& r, size_t offset) {
    // The offset counts from the start of the data area, behind the 12 header bytes. Callers pass
    // the length of the reply, or of the request when the command is expected to write nothing. A
    // stray write of 0xA5 itself would not be noticed.
    for (size_t i = offset; i < YK_MAX_DATA_LEN; ++i) {
      if (r.data()[i] != kFill) return false;
    }
    return true;
  }
};

// ---- test mode ----
TEST_F(FactoryTest, TestModeSwitchesSensorAndOperation) {
  sensor();
  EXPECT_EQ(dispatch(0x2009).result, 0);
  EXPECT_EQ(g_scripted_device.calls, std::vector<std::string>{"config_device_mode 7"});
  EXPECT_EQ(g_context.operation, YK_OPERATION_APK_TEST);

  // Back to no operation first; otherwise the value left by the successful switch would hide
  // whether the failed one still changes the operation.
  g_context.operation = YK_OPERATION_NONE;
  g_scripted_device.mode_result = -5;
  const dispatched d = dispatch(0x2009);
  EXPECT_EQ(d.result, -5);
  EXPECT_TRUE(d.logged("'I/O error'."));
  EXPECT_EQ(g_context.operation, YK_OPERATION_NONE);
}

// ---- image export and grading ----
TEST_F(FactoryTest, ImageExportWritesTheImageAndNothingBehindIt) {
  sensor();
  zd::lib().image = pattern(kPixels, 3);
  // Scripted results are handed out in call order: the first export gets 0, the second gets 6.
  zd::lib().results["zarvo_GetFpImageByType"] = {0, 6};
  // The single request byte is the image type, which must reach the library unchanged.
  exact_reply r = dispatch_exact(0x4004, {2});
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.dlen, kPixels);
  EXPECT_EQ(r.data(kPixels), pattern(kPixels, 3));
  EXPECT_TRUE(untouched_from(r, kPixels));
  EXPECT_EQ(*zd::last_args("zarvo_GetFpImageByType"), std::vector<double>{2});

  r = dispatch_exact(0x4004, {0});
  EXPECT_EQ(r.result, 6);  // the capture's result as a byte
  EXPECT_EQ(r.dlen, kPixels);
}

TEST_F(FactoryTest, ImagesLargerThanTheDataAreaAreRefused) {
  // 64 x 80 is 5120 bytes against a data area of 976, so every flow that moves a whole image has
  // to refuse before it calls the library.
  sensor(64, 80);
  zd::lib().image = pattern(64 * 80, 1);
  const size_t mark = zd::lib().calls.size();
  for (uint32_t cmd : {0x4004u, 0x401fu}) {
    SCOPED_TRACE(cmd);
    const exact_reply r = dispatch_exact(cmd, {0});
    EXPECT_EQ(r.result, YK_ERR_OVERFLOW);
    EXPECT_EQ(r.dlen, 0u);
    // Byte 0 holds the request itself, so the check for stray writes starts at 1.
    EXPECT_TRUE(untouched_from(r, 1));
  }
  // 0x400e: the image alone does not leave room for the template.
  const exact_reply r = dispatch_exact(0x400e, {0, 0, 0, 0, 0});
  EXPECT_EQ(r.result, YK_ERR_OVERFLOW);
  EXPECT_TRUE(untouched_from(r, 5));
  // The grading and test flows read a whole image from the request.
  const bytes partial(YK_MAX_DATA_LEN - 4, 1);
  // The first request fills the area with 976 image bytes. The next two claim 5120 bytes behind a
  // 4-byte length while 972 are present, which again fills the area exactly, so a copy that
  // believed the length would run out of the heap block.
  EXPECT_EQ(dispatch_exact(0x4006, bytes(YK_MAX_DATA_LEN, 1)).result, YK_ERR_OVERFLOW);
  EXPECT_EQ(dispatch_exact(0x400c, with_length(64 * 80, partial)).result, YK_ERR_OVERFLOW);
  EXPECT_EQ(dispatch_exact(0x400d, with_length(64 * 80, partial)).result, YK_ERR_OVERFLOW);
  EXPECT_EQ(calls_since(mark), std::vector<std::string>{});

  // Called directly, the image operations refuse too.
  bytes area(YK_MAX_DATA_LEN, 0);
  // The plain image function reports its refusal as 255, where command 0x4004 answered
  // YK_ERR_OVERFLOW; the one with the template returns the overflow code itself.
  EXPECT_EQ(yk_trustlet_get_image_buffer(area.data(), 0), 255);
  EXPECT_EQ(yk_trustlet_get_image_buffer_and_tpl(area.data(), 0), YK_ERR_OVERFLOW);
  EXPECT_EQ(calls_since(mark), std::vector<std::string>{});
}

// The configured score is an inclusive lower limit: with 40 configured, 40 passes and 39 gives
// 255. The area of 66 lies below the configured 80 and still does not affect the result.
TEST_F(FactoryTest, QualityGradeAgainstTheConfiguredScore) {
  sensor();
  configure(40, 80, 0);
  const bytes image = pattern(kPixels, 9);
  struct grade_case {
    uint8_t quality;
    int result;
  } cases[] = {{40, 0}, {41, 0}, {39, 255}, {0, 255}};
  for (const grade_case& c : cases) {
    SCOPED_TRACE(c.quality);
    zd::lib().image_quality = c.quality;
    zd::lib().image_area = 66;
    // A library result of -1 would show up in the grade if the command passed it on.
    zd::lib().results["zarvo_SendImageAndGetQualityArea"] = {-1};  // not used
    const exact_reply r = dispatch_exact(0x4006, image);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.dlen, 2u);
    // The reply is the quality byte followed by the area byte, sent for passing and failing grades
    // alike.
    EXPECT_EQ(r.data(2), (bytes{c.quality, 66}));
    EXPECT_EQ(zd::lib().measured.back(), image);
  }
}

// ---- apk init and parameters ----
TEST_F(FactoryTest, ApkInitClearsTheTestSlotsAndTheirIds) {
  // The enrollment maximum is 36 only when slide enrollment is on and the chip is 0x4148 or
  // 0x4156. The second case has the right chip without the switch, the last two the switch without
  // the right chip; these give 20.
  struct init_case {
    uint16_t chip;
    uint32_t slide;
    double enroll_max;
  } cases[] = {{0x4148, 1, 36}, {0x4148, 0, 20}, {0x4156, 1, 36}, {0x4132, 1, 20}, {0x4164, 1, 20}};
  for (const init_case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.chip << " slide " << c.slide);
    // SetUp runs once for the whole loop, so device, double and library state are renewed for each
    // case. This has to come before sensor(), which makes the library ready again.
    scripted_device_install();
    zd::reset();
    yk_algo_reset_for_test();
    sensor(kCols, kRows, c.chip);
    yk_config_t cfg = g_config;
    cfg.slide_enroll_mode = c.slide;
    push_config(cfg);
    // Ids of 100 + slot are never 0, so a cleared slot stands out and a kept one can be checked
    // for its own value.
    for (uint32_t s = 0; s < YK_MAX_FINGER_SLOTS; ++s) g_context.fid_list[s] = 100 + s;
    // The failing reset supplies the command's result, but the deletions and the new enrollment
    // maximum must follow all the same.
    zd::lib().results["zarvo_ResetFrrFarEnroll"] = {-4};
    const size_t mark = zd::lib().calls.size();
    EXPECT_EQ(dispatch(0x4007).result, -4);
    EXPECT_EQ(calls_since(mark), (std::vector<std::string>{"zarvo_ResetFrrFarEnroll", "zarvo_DelFinger",
                                                           "zarvo_DelFinger", "zarvo_DelFinger", "zarvo_DelFinger",
                                                           "zarvo_SetEnrollMaxTpl"}));
    // Only slots 1 to 4 are deleted in the library, while the ids of slots 0 to 4 are cleared. The
    // difference is slot 0, which the next test covers.
    EXPECT_EQ(zd::args_of("zarvo_DelFinger"), (std::vector<std::vector<double>>{{1}, {2}, {3}, {4}}));
    EXPECT_EQ(*zd::last_args("zarvo_SetEnrollMaxTpl"), std::vector<double>{c.enroll_max});
    for (uint32_t s = 0; s < 5; ++s) EXPECT_EQ(g_context.fid_list[s], 0u) << s;
    for (uint32_t s = 5; s < YK_MAX_FINGER_SLOTS; ++s) EXPECT_EQ(g_context.fid_list[s], 100 + s) << s;
  }
}

// A test finger left in library slot 0 never reaches the user's file.
TEST_F(FactoryTest, SaveAfterApkInitLeavesTheUsersFileAlone) {
  sensor();
  configure(30, 80, 0);
  // The last header word, 8, is the length of the body appended below; 501 is the finger id
  // expected in slot 0 after loading.
  const bytes user = le32s({7, 501, 0, ZARVO_TEMPLATE_TYPE, 8});
  bytes file = user;
  const bytes body = pattern(8, 4);
  file.insert(file.end(), body.begin(), body.end());
  put_on_disk("yk_template_7_0.bin", file);
  put_on_disk("yk_secured_token_7.bin", bytes(16, 1));
  ASSERT_EQ(dispatch(0x2007, le32s({7})).result, 0);
  ASSERT_EQ(g_context.fid_list[0], 501u);

  EXPECT_EQ(dispatch(0x4007).result, 0);
  // Thirty bytes against the eight on disk: if the save went through, the file comparison below
  // would fail.
  zd::lib().templates[0] = pattern(30, 99);  // the test finger
  g_context.current_slot = 0;
  // 0x4007 cleared the id of slot 0, and the save has to fail on a slot without an id instead of
  // writing the test template over finger 501.
  EXPECT_EQ(dispatch(0x100f).result, YK_ERR_INTERNAL);
  EXPECT_EQ(on_disk("yk_template_7_0.bin"), file);
  EXPECT_EQ(dispatch(0x2005, le32s({5})).result, 0);  // no fingers until the group is loaded again
}

TEST_F(FactoryTest, ApkParametersByLength) {
  sensor();
  // A 4-byte word is followed by the parameters: one byte sets the enrollment maximum, two bytes
  // set the library's maximum as well, and none or three set nothing.
  struct para_case {
    bytes data;
    size_t enroll_calls, max_calls;
  } cases[] = {
      {{2, 0, 0, 0, 24, 48}, 1, 1},
      {{1, 0, 0, 0, 22}, 1, 0},
      {{3, 0, 0, 0, 1, 2, 3}, 0, 0},
      {{0, 0, 0, 0}, 0, 0},
  };
  for (const para_case& c : cases) {
    SCOPED_TRACE(c.data[0]);
    // The calls are counted as differences, so those of earlier cases and of the set-up do not
    // matter.
    const size_t enroll = zd::call_count("zarvo_SetEnrollMaxTpl"), max = zd::call_count("zarvo_SetFpAlgMaxTpl");
    const dispatched d = dispatch(0x4008, c.data);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.dlen, 1u);
    EXPECT_EQ(zd::call_count("zarvo_SetEnrollMaxTpl") - enroll, c.enroll_calls);
    EXPECT_EQ(zd::call_count("zarvo_SetFpAlgMaxTpl") - max, c.max_calls);
  }
  // The second case replaced the 24 of the first with 22 but carried no second parameter, so 48 is
  // still the first case's value.
  EXPECT_EQ(zd::lib().settings["zarvo_SetEnrollMaxTpl"], std::vector<double>{22});
  EXPECT_EQ(zd::lib().settings["zarvo_SetFpAlgMaxTpl"], std::vector<double>{48});
  // Outside factory mode the library's enrollment stays as it is.
  trusty::host::settings_set({false, 0});
  // 255 differs from both values in force, so a parameter that slipped through would be seen in
  // the settings.
  EXPECT_EQ(dispatch(0x4008, {2, 0, 0, 0, 255, 255}).result, YK_ERR_BAD_PROTOCOL);
  EXPECT_EQ(zd::lib().settings["zarvo_SetEnrollMaxTpl"], std::vector<double>{22});
  EXPECT_EQ(zd::lib().settings["zarvo_SetFpAlgMaxTpl"], std::vector<double>{48});
}

// ---- enroll and identify into the test finger ----
TEST_F(FactoryTest, EnrollAndIdentifyByImage) {
  sensor();
  const bytes image = pattern(kPixels, 5);
  zd::lib().results["zarvo_Enroll_frr_far"] = {0, -3};
  EXPECT_EQ(dispatch_exact(0x400c, with_length(kPixels, image)).result, 0);
  EXPECT_EQ(zd::lib().measured.back(), image);
  EXPECT_EQ(dispatch_exact(0x400c, with_length(kPixels, image)).result, 253);  // -3 as a byte
  // Nothing is scripted for identification here, so the double answers no match; 254 is -2 as a
  // byte.
  EXPECT_EQ(dispatch_exact(0x400d, with_length(kPixels, image)).result, 254);  // no match
  EXPECT_EQ(*zd::last_args("zarvo_Identify_frr_far"), std::vector<double>{0});
  EXPECT_EQ(zd::lib().measured.back(), image);

  // One byte of the image missing: refused before the library reads it.
  const size_t mark = zd::lib().calls.size();
  // 192 bytes are claimed and 191 sent; the second request claims 193 and sends 192. Both are off
  // by a single byte, so a check that is loose by one would let them through.
  const bytes cut(image.begin(), image.end() - 1);
  EXPECT_EQ(dispatch_exact(0x400c, with_length(kPixels, cut)).result, YK_ERR_OVERFLOW);
  EXPECT_EQ(dispatch_exact(0x400d, with_length(kPixels + 1, image)).result, YK_ERR_OVERFLOW);
  EXPECT_EQ(calls_since(mark), std::vector<std::string>{});
}

TEST_F(FactoryTest, ImageAndTemplateExport) {
  sensor();
  zd::lib().image = pattern(kPixels, 2);
  // The reply holds a 4-byte length, the image and the template. With 192 image bytes, 976 - 4 -
  // 192 = 780 template bytes fit exactly and 781 are refused.
  struct export_case {
    size_t tpl;
    int result;
  } cases[] = {{100, 0}, {YK_MAX_DATA_LEN - 4 - kPixels, 0}, {YK_MAX_DATA_LEN - 4 - kPixels + 1, YK_ERR_OVERFLOW}};
  for (const export_case& c : cases) {
    SCOPED_TRACE(c.tpl);
    zd::lib().image_template = pattern(c.tpl, 8);
    // The type is the fifth byte. The first is non-zero so that the refusal case can show the
    // request was left as it came.
    const exact_reply r = dispatch_exact(0x400e, {0x30, 0, 0, 0, 3});
    EXPECT_EQ(r.result, c.result);
    // The library is called in the refused case too, because the template's size is known only
    // from its answer. The refusal must therefore come after the call and before anything is
    // written.
    EXPECT_EQ(*zd::last_args("zarvo_GetFpImageAndTpl"), std::vector<double>{3});
    EXPECT_EQ(*zd::last_args("zarvo_SetMcuInterrupMode"), std::vector<double>{0});
    if (c.result == 0) {
      EXPECT_EQ(r.dlen, 4 + kPixels + c.tpl);
      // This length is big-endian, unlike the little-endian lengths in the requests, and does not
      // count itself: a template of 100 gives 292 here and a dlen of 296.
      EXPECT_EQ(yk_get_be32(r.data()), kPixels + c.tpl);
      EXPECT_EQ(bytes(r.data() + 4, r.data() + 4 + kPixels), pattern(kPixels, 2));
      EXPECT_EQ(bytes(r.data() + 4 + kPixels, r.data() + 4 + kPixels + c.tpl), pattern(c.tpl, 8));
      EXPECT_TRUE(untouched_from(r, 4 + kPixels + c.tpl));
    } else {
      EXPECT_EQ(r.dlen, 0u);
      EXPECT_EQ(r.data(5), (bytes{0x30, 0, 0, 0, 3}));
      EXPECT_TRUE(untouched_from(r, 5));
    }
  }
  zd::lib().results["zarvo_GetFpImageAndTpl"] = {-2};
  const exact_reply r = dispatch_exact(0x400e, {0, 0, 0, 0, 0});
  EXPECT_EQ(r.result, -2);
  EXPECT_EQ(r.dlen, 0u);
}

TEST_F(FactoryTest, EnrollAndIdentifyByTemplate) {
  sensor();
  EXPECT_EQ(dispatch_exact(0x400f, with_length(6, {2, 3, 9, 9, 9, 9})).result, 0);
  EXPECT_EQ(*zd::last_args("zarvo_EnrollFrrFarByTpl"), (std::vector<double>{2, 3, 6}));

  // The scripted entry is the result followed by the two values that come back as the reply bytes,
  // 3 and 1.
  zd::lib().identify = {{0, 3, 1}};
  const exact_reply r = dispatch_exact(0x4010, with_length(6, {2, 3, 9, 9, 9, 9}));
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.dlen, 2u);
  EXPECT_EQ(r.data(2), (bytes{3, 1}));
  EXPECT_EQ(*zd::last_args("zarvo_IdentifyFrrFarByTpl"), std::vector<double>{6});

  const size_t mark = zd::lib().calls.size();
  EXPECT_EQ(dispatch_exact(0x400f, with_length(7, {2, 3, 9, 9, 9, 9})).result, YK_ERR_OVERFLOW);
  // Adding the 4 length bytes to 0xFFFFFFFF in 32 bits wraps to 3, which would pass a check
  // written as a sum. The claimed length has to be compared with the room left.
  EXPECT_EQ(dispatch_exact(0x4010, with_length(0xFFFFFFFFu, {2, 3})).result, YK_ERR_OVERFLOW);
  EXPECT_EQ(calls_since(mark), std::vector<std::string>{});
}

TEST_F(FactoryTest, TemplateTestCommands) {
  sensor();
  // The library's -4 comes back as the general -1, and only the log keeps the original code.
  zd::lib().results["zarvo_SetTplValid"] = {-4, 0};
  dispatched d = dispatch(0x4011, {3, 0});
  EXPECT_EQ(d.result, -1);
  EXPECT_TRUE(d.logged("zarvo_SetTplValid(..) = -4."));
  EXPECT_TRUE(d.logged("'Internal error'."));
  EXPECT_EQ(dispatch(0x4011, {3, 0}).result, 0);
  EXPECT_EQ(*zd::last_args("zarvo_SetTplValid"), std::vector<double>{3});

  zd::lib().update_finger = 2;
  zd::lib().results["zarvo_UpdateTemplate"] = {-7};
  d = dispatch(0x4012, le32s({4}));
  EXPECT_EQ(d.result, -7);
  // The updated finger is sent back even though the library's result is a failure.
  EXPECT_EQ(d.dlen, 1u);
  EXPECT_EQ(d.data()[0], 2);
  EXPECT_EQ(*zd::last_args("zarvo_UpdateTemplate"), std::vector<double>{1});

  // Deleting a library slot frees its id, unless the library refused.
  g_context.fid_list[2] = 9;
  g_context.fid_list[3] = 10;
  EXPECT_EQ(dispatch(0x4013, {2}).result, 0);
  EXPECT_EQ(g_context.fid_list[2], 0u);
  zd::lib().results["zarvo_DelFinger"] = {-1};
  EXPECT_EQ(dispatch(0x4013, {3}).result, -1);
  EXPECT_EQ(g_context.fid_list[3], 10u);
}

// ---- raw data and sensor tests ----
uint32_t g_raw_capacity = 0;
// Stands in for the device's raw data slot. It notes the capacity it was offered, refuses when the
// words do not fit, and otherwise writes 0x100 + i as 16-bit little-endian values, whose non-zero
// high byte reveals a lost or swapped byte.
int raw_slot(uint8_t* buffer, uint32_t capacity, uint8_t type) {
  sd::rec("save_img_data " + std::to_string(type));
  g_raw_capacity = capacity;
  const uint32_t words = uint32_t{g_scripted_device.dev.info.columns} * g_scripted_device.dev.info.rows;
  if (capacity < 2 * words) return YK_ERR_OVERFLOW;
  for (uint32_t i = 0; i < words; ++i) yk_put_le16(buffer + 2 * i, static_cast<uint16_t>(0x100 + i));
  return 0;
}

TEST_F(FactoryTest, RawDataOfTheDevice) {
  sensor();
  // The scripted device has no raw data slot until the test installs one below.
  dispatched d = dispatch(0x401f, {0});
  EXPECT_EQ(d.result, -1);
  EXPECT_TRUE(d.logged("not able to get rawdata."));

  g_scripted_device.dev.save_img_data = raw_slot;
  const exact_reply r = dispatch_exact(0x401f, {1});
  EXPECT_EQ(r.result, 0);
  // One 16-bit word precedes the samples, so the reply is (192 + 1) * 2 = 386 bytes, the samples
  // start at offset 2 and the slot is offered 384 bytes.
  EXPECT_EQ(r.dlen, (kPixels + 1) * 2);
  EXPECT_EQ(g_raw_capacity, kPixels * 2);
  EXPECT_EQ(g_scripted_device.calls, std::vector<std::string>{"save_img_data 1"});
  for (size_t i = 0; i < kPixels; ++i) ASSERT_EQ(yk_get_le16(r.data() + 2 + 2 * i), 0x100 + i) << i;
  EXPECT_TRUE(untouched_from(r, (kPixels + 1) * 2));

  // Called directly with more words than the area holds, the slot gets the
  // area's room only.
  bytes area(YK_MAX_DATA_LEN, 0);
  // 5000 words would be 10000 bytes. The capacity is cut to 976 - 2 = 974, which still holds the
  // 384 bytes the slot writes, so the call succeeds.
  EXPECT_EQ(yk_trustlet_get_rawdata(0, area.data() + 2, 5000), 0);
  EXPECT_EQ(g_raw_capacity, YK_MAX_DATA_LEN - 2);
}

// One precondition is missing in each failing case: probe says whether the device is set up, slot
// whether the test functions are installed, geometry whether the row count is non-zero.
struct sensor_test_case {
  const char* name;
  uint32_t cmd;
  bool probe;
  bool slot;
  bool geometry;
  int result;
};

TEST_F(FactoryTest, DeadPixelAndCheckerBoard) {
  const sensor_test_case cases[] = {
      {"dead pixel without a device", 0x4100, false, true, true, YK_ERR_NULL_POINTER},
      {"dead pixel without its slot", 0x4100, true, false, true, YK_ERR_NULL_POINTER},
      {"dead pixel without geometry", 0x4100, true, true, false, YK_ERR_BAD_PARAMS},
      {"dead pixel", 0x4100, true, true, true, -6},
      {"checker board without a device", 0x4101, false, true, true, YK_ERR_NULL_POINTER},
      {"checker board of a chip that has none", 0x4101, true, false, true, YK_ERR_NULL_POINTER},
      {"checker board without geometry", 0x4101, true, true, false, YK_ERR_BAD_PARAMS},
      {"checker board", 0x4101, true, true, true, -6},
  };
  for (const sensor_test_case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh device for each case, so that functions installed or rows zeroed by the case before
    // do not carry over.
    scripted_device_install();
    if (c.probe) sensor(kCols, kRows, 0x4148);
    if (c.slot) {
      // The -6 is no result of the checks made beforehand, so receiving it proves that the device
      // function ran and its answer was passed on.
      g_scripted_device.dev.dead_pixel_test = [](uint8_t mode) {
        sd::rec("dead_pixel_test " + std::to_string(mode));
        return -6;
      };
      g_scripted_device.dev.checker_board_test = [] {
        sd::rec("checker_board_test");
        return -6;
      };
    }
    // Has to follow sensor(), which sets the geometry.
    if (!c.geometry) g_scripted_device.dev.info.rows = 0;
    const dispatched d = dispatch(c.cmd);
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(d.logged("'Null pointer'."), c.result == YK_ERR_NULL_POINTER);
    if (c.result == -6) {
      EXPECT_EQ(g_scripted_device.calls,
                std::vector<std::string>{c.cmd == 0x4100 ? "dead_pixel_test 0" : "checker_board_test"});
      EXPECT_EQ(d.logged("The sensor resolution is 16 x 12."), c.cmd == 0x4100);
    } else {
      // A failed precondition must be found before the device is touched.
      EXPECT_TRUE(g_scripted_device.calls.empty());
    }
  }
}

// ---- the scene test ----
const std::vector<std::string> kSceneSteps = {
    "zarvo_SetImageQualityScore", "zarvo_SetImageValidAreaScale", "zarvo_EnrollNonFingerDetect",
    "zarvo_GetFpImageByType",     "zarvo_ResetFrrFarEnroll",      "zarvo_DelFinger",
    "zarvo_DelFinger",            "zarvo_DelFinger",              "zarvo_DelFinger",
    "zarvo_SetEnrollMaxTpl",      "zarvo_Enroll_frr_far",         "zarvo_SetTplValid",
    "zarvo_SendImageAndGetQualityArea", "zarvo_Identify_frr_far",
};
// These three calls end every scene test, whatever its result, and put the configured values back.
const std::vector<std::string> kRestore = {"zarvo_SetImageQualityScore", "zarvo_SetImageValidAreaScale",
                                           "zarvo_EnrollNonFingerDetect"};

// The calls of a scene test that got through the given number of steps, followed by the restore.
// For example, 4 gives the three relaxed settings, the capture and the three restoring calls.
std::vector<std::string> scene_calls(size_t steps) {
  std::vector<std::string> v(kSceneSteps.begin(), kSceneSteps.begin() + static_cast<std::ptrdiff_t>(steps));
  v.insert(v.end(), kRestore.begin(), kRestore.end());
  return v;
}

TEST_F(FactoryTest, SceneEnrollsAndIdentifiesOneImage) {
  sensor();
  configure(45, 70, 1);
  // An id in slot 1 shows that the scene test includes the slot clean-up of 0x4007; it has to be 0
  // afterwards.
  g_context.fid_list[1] = 77;
  zd::lib().image = pattern(kPixels, 6);
  zd::lib().image_quality = 58;
  zd::lib().image_area = 91;
  // Without a scripted result the double answers no match, and the test would end in a failure.
  zd::lib().results["zarvo_Identify_frr_far"] = {0};
  const size_t mark = zd::lib().calls.size();
  const dispatched d = dispatch(0x4102);
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(calls_since(mark), scene_calls(kSceneSteps.size()));
  EXPECT_TRUE(d.logged("Enroll: quality = 58, area = 91."));
  EXPECT_TRUE(d.logged("Test identify..."));
  // Enroll, grade and identify all saw the captured image.
  ASSERT_EQ(zd::lib().measured.size(), 3u);
  for (const bytes& m : zd::lib().measured) EXPECT_EQ(m, pattern(kPixels, 6));
  EXPECT_EQ(g_context.fid_list[1], 0u);
  // Relaxed settings during the test, the configured ones afterwards.
  const auto quality = zd::args_of("zarvo_SetImageQualityScore");
  // The last entry is the restore and the one before it the value used during the test. Earlier
  // entries come from the set-up, hence the count from the end.
  EXPECT_EQ(quality[quality.size() - 2], std::vector<double>{30});
  EXPECT_EQ(quality.back(), std::vector<double>{45});
  const auto area = zd::args_of("zarvo_SetImageValidAreaScale");
  // The arguments are recorded as doubles but passed as floats, so the expected values must be
  // rounded to float as well; a plain 0.6 would not compare equal.
  EXPECT_EQ(area[area.size() - 2], std::vector<double>{0.6f});
  EXPECT_EQ(area.back(), std::vector<double>{static_cast<float>(70 / 100.0)});
  EXPECT_EQ(zd::args_of("zarvo_EnrollNonFingerDetect").back(), std::vector<double>{1});

  // The quality measured by the scene test is kept and can be fetched afterwards with a command of
  // its own.
  const dispatched q = dispatch(0x4103);
  EXPECT_EQ(q.result, 0);
  EXPECT_EQ(q.dlen, 1u);
  EXPECT_EQ(q.data()[0], 58);
}

TEST_F(FactoryTest, SceneStopsAtTheFirstFailingStepAndRestores) {
  // steps counts the failing call too. A failed reset still gives 10, because the four deletions
  // and the enrollment maximum run before its result is looked at: 3 settings, 1 capture, 1 reset,
  // 4 deletions, 1 maximum. Positive library results such as 7 and 5 count as failures as well.
  struct fail_case {
    const char* step;
    int value;
    int result;
    size_t steps;  // library calls of the test before the restore
    const char* text;
  } cases[] = {
      {"zarvo_GetFpImageByType", 7, 7, 4, "get sensor image failed(7)."},
      {"zarvo_ResetFrrFarEnroll", -1, -1, 10, "apk init failed(-1)."},
      {"zarvo_Enroll_frr_far", -3, -3, 11, "enroll failed(-3)."},
      {"zarvo_SetTplValid", -2, -2, 12, "save tpl failed(-2)."},
      {"zarvo_SendImageAndGetQualityArea", 5, 5, 13, "SendImageAndGetQualityArea fail(5)."},
      {"zarvo_Identify_frr_far", -2, -2, 14, "identify failed(-2)."},
  };
  sensor();
  configure(45, 70, 1);
  for (const fail_case& c : cases) {
    SCOPED_TRACE(c.step);
    // Removes the failure scripted for the previous case, which would otherwise stop this one too
    // early.
    zd::lib().results.clear();
    zd::lib().results[c.step] = {c.value};
    const size_t mark = zd::lib().calls.size();
    const dispatched d = dispatch(0x4102);
    EXPECT_EQ(d.result, c.result);
    EXPECT_TRUE(d.logged(c.text));
    EXPECT_EQ(calls_since(mark), scene_calls(c.steps));
  }
}

TEST_F(FactoryTest, SceneWithoutAnInitialisedDeviceOrMemory) {
  library_ready();
  size_t mark = zd::lib().calls.size();
  dispatched d = dispatch(0x4102);
  EXPECT_EQ(d.result, YK_ERR_NO_MEMORY);
  EXPECT_TRUE(d.logged("'Out of memory'."));
  // Only the three settings and their restore are called: the test gives up before the capture,
  // but not without putting the configuration back.
  EXPECT_EQ(calls_since(mark), scene_calls(3));

  uint8_t info[YK_DEVICE_INFO_BLOCK_SIZE];
  ASSERT_EQ(yk_trustlet_probe_device(0, info), 0);  // probed, chip_id still 0
  EXPECT_EQ(dispatch(0x4102).result, YK_ERR_NO_MEMORY);

  ASSERT_EQ(yk_trustlet_init_device(info), 0);
  zarvo_SetFpSensorColsRows(kCols, kRows);
  // Makes the next allocation fail. Armed after initialisation, so that it hits the scene test and
  // not the set-up.
  trusty::host::heap_fail_nth(1);
  mark = zd::lib().calls.size();
  EXPECT_EQ(dispatch(0x4102).result, YK_ERR_NO_MEMORY);
  EXPECT_EQ(calls_since(mark), scene_calls(3));
}

// The chips with extra rows capture them too: two buffers of twice
// columns x rows + extra rows.
int g_capture_live_bytes = 0;
// Called as the library's capture function while the scene test holds its buffers, which is the
// moment their size can be read from the heap count. It fills only the 192 bytes of the regular
// rows.
int capture_seeing_the_heap(uint8_t* image, int) {
  g_capture_live_bytes = static_cast<int>(trusty::host::heap_live_bytes());
  std::memset(image, 0x33, kPixels);
  return 0;
}

TEST_F(FactoryTest, SceneBuffersCoverTheExtraRows) {
  for (uint16_t chip : {0x4164, 0x4132}) {
    SCOPED_TRACE(chip);
    scripted_device_install();
    sensor(kCols, kRows, chip);
    // Both chips get the extra rows, so the differing sizes below come from the chip id alone.
    g_scripted_device.dev.info.extra_rows = 4;
    zd::lib().capture_in_flows = true;
    zarvo_SetGetImageFunc(capture_seeing_the_heap);
    // Measured after the set-up, so only the scene test's own allocations enter the difference.
    const int before = static_cast<int>(trusty::host::heap_live_bytes());
    dispatch(0x4102);
    const int image = static_cast<int>(kPixels) + (chip == 0x4164 ? 4 : 0);
    // Two buffers of two bytes per pixel: 4 * (192 + 4) = 784 bytes for 0x4164 and 4 * 192 = 768
    // for 0x4132.
    EXPECT_EQ(g_capture_live_bytes - before, 2 * 2 * image);
    EXPECT_EQ(static_cast<int>(trusty::host::heap_live_bytes()), before);  // both freed
  }
}

// ---- diagnosis text ----
TEST_F(FactoryTest, DiagnosisTextWithinTheDataArea) {
  // 972 characters and the 4-byte length fill the 976-byte area exactly, the longest text that can
  // be sent.
  zd::lib().diagnosis = std::string(YK_MAX_DATA_LEN - 4, 'd');
  exact_reply r = dispatch_exact(0x5104, {});
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.dlen, YK_MAX_DATA_LEN);
  EXPECT_EQ(yk_get_le32(r.data()), YK_MAX_DATA_LEN - 4);
  EXPECT_EQ(std::string(r.data() + 4, r.data() + YK_MAX_DATA_LEN), std::string(YK_MAX_DATA_LEN - 4, 'd'));
  // The library's diagnosis data is reset only after a successful export. The count must still be
  // 1 after the refusal below, or the unsent text would be lost.
  EXPECT_EQ(zd::call_count("zarvo_ResetAlgDiagnosisData"), 1u);

  // Too long for the area (the library's texts reach 1536 bytes): refused,
  // nothing written, the text kept.
  zd::lib().diagnosis = std::string(1536, 'e');
  r = dispatch_exact(0x5104, {});
  EXPECT_EQ(r.result, YK_ERR_OVERFLOW);
  EXPECT_EQ(r.dlen, 0u);
  EXPECT_TRUE(untouched_from(r, 0));
  EXPECT_EQ(zd::lib().diagnosis.size(), 1536u);
  EXPECT_EQ(zd::call_count("zarvo_ResetAlgDiagnosisData"), 1u);
  // 973 characters, one more than fits.
  zd::lib().diagnosis = std::string(YK_MAX_DATA_LEN - 3, 'e');
  EXPECT_EQ(dispatch_exact(0x5104, {}).result, YK_ERR_OVERFLOW);
}

// ---- the library's lifecycle ----
// Before 0x1003 (or after the hang-up) the library does not exist: the
// commands that need it call nothing (the double fails any breach).
TEST_F(FactoryTest, CommandsThatNeedTheLibraryWaitForIt) {
  sensor();
  // Destroyed after sensor(), so the device is ready and only the library is missing.
  yk_algo_resource_destroy();
  const size_t mark = zd::lib().calls.size();
  // The requests are complete and correctly sized, so no length check can answer in place of the
  // missing library. Commands whose result is a byte give 255, the others -1.
  struct wait_case {
    uint32_t cmd;
    bytes data;
    int result;
  } cases[] = {
      {0x4004, {0}, 255},
      {0x4006, bytes(kPixels, 0), 255},
      {0x4007, {}, -1},
      {0x4008, {1, 0, 0, 0, 5}, -1},
      {0x400c, with_length(kPixels, bytes(kPixels, 0)), 255},
      {0x400d, with_length(kPixels, bytes(kPixels, 0)), 255},
      {0x400e, {0, 0, 0, 0, 0}, -1},
      {0x400f, with_length(2, {0, 0}), -1},
      {0x4010, with_length(2, {0, 0}), -1},
      {0x4011, {0, 0}, -1},
      {0x4012, le32s({0}), -1},
      {0x4013, {0}, -1},
      {0x4102, {}, -1},
  };
  for (const wait_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cmd 0x" << std::hex << c.cmd);
    const dispatched d = dispatch(c.cmd, c.data);
    EXPECT_EQ(d.result, c.result);
    EXPECT_TRUE(d.logged("the library is not initialised"));
  }
  EXPECT_EQ(calls_since(mark), std::vector<std::string>{});
  // The double notes calls made while the library does not exist; an empty list confirms that none
  // slipped through.
  EXPECT_TRUE(zd::lib().violations.empty());
}

// Outside factory mode the exports and test flows answer -203 and touch
// neither the library nor the device.
TEST_F(FactoryTest, OutsideFactoryModeNothingRuns) {
  sensor();
  // The device functions are installed so that a command that got past the mode check would leave
  // a record.
  g_scripted_device.dev.save_img_data = raw_slot;
  g_scripted_device.dev.dead_pixel_test = [](uint8_t) { sd::rec("dead_pixel_test"); return 0; };
  g_scripted_device.dev.checker_board_test = [] { sd::rec("checker_board_test"); return 0; };
  g_context.fid_list[2] = 5;
  zd::lib().diagnosis = "text";
  trusty::host::settings_set({false, 0});
  const size_t mark = zd::lib().calls.size();
  for (uint32_t cmd : {0x1008u, 0x4004u, 0x400cu, 0x400du, 0x400eu, 0x400fu, 0x4010u, 0x4011u, 0x4012u, 0x4013u,
                       0x401fu, 0x4100u, 0x4101u, 0x4102u, 0x5104u}) {
    SCOPED_TRACE(cmd);
    // One request serves every command: its first byte names slot 2, so 0x4013 would clear the id
    // 5 set above if it ran. The refusal leaves both the dlen of 10 and the request bytes as they
    // came.
    const exact_reply r = dispatch_exact(cmd, {2, 0, 0, 0, 2, 0, 0, 0, 1, 2});
    EXPECT_EQ(r.result, YK_ERR_BAD_PROTOCOL);
    EXPECT_EQ(r.dlen, 10u);
    EXPECT_EQ(r.data(10), (bytes{2, 0, 0, 0, 2, 0, 0, 0, 1, 2}));
    EXPECT_TRUE(untouched_from(r, 10));
  }
  EXPECT_EQ(calls_since(mark), std::vector<std::string>{});
  EXPECT_TRUE(g_scripted_device.calls.empty());
  EXPECT_EQ(g_context.fid_list[2], 5u);
  EXPECT_EQ(zd::lib().diagnosis, "text");
}

}  // namespace
