// The core's factory commands through factory transfers, on the scripted
// device and the library double at a size whose images pass the 976-byte
// data area: each writes its whole reply into the staging buffer, and each
// uploaded image or template reaches the library whole.
#include "event_fixture.h"
#include "support/transfer_session.h"
#include "trusty_host/control.h"

namespace {

using namespace transfer_session;

constexpr uint16_t kCols = 64, kRows = 80;
constexpr uint32_t kPixels = uint32_t{kCols} * kRows;  // 5,120 bytes

int raw_words(uint8_t* buffer, uint32_t capacity, uint8_t /*type*/) {
  if (capacity < 2 * kPixels) return YK_ERR_OVERFLOW;
  for (uint32_t i = 0; i < kPixels; ++i) yk_put_le16(buffer + 2 * i, static_cast<uint16_t>(0x300 + i));
  return 0;
}

class TransferCoreTest : public EventTest {
 protected:
  void SetUp() override {
    EventTest::SetUp();
    trusty::host::settings_set({true, 0});
    g_scripted_device.dev.info.columns = kCols;
    g_scripted_device.dev.info.rows = kRows;
    zarvo_SetFpSensorColsRows(kCols, kRows);
  }
  // The whole staged reply of a run of cmd.
  static bytes download(connection& c, uint32_t cmd, const bytes& request, int* result) {
    const answer a = c.step(run_req(cmd, request));
    EXPECT_EQ(a.result, 0);
    *result = a.head.result;
    bytes whole = a.chunk;
    const bytes rest = c.fetch_rest(cmd, a.head.length, a.head.total);
    whole.insert(whole.end(), rest.begin(), rest.end());
    EXPECT_EQ(c.ctx.transfer, nullptr);
    return whole;
  }
};

TEST_F(TransferCoreTest, ImageRawDataImageAndTemplateAndTextComeWhole) {
  const bytes image = transfer_session::pattern(kPixels, 3);
  const bytes tpl = transfer_session::pattern(3000, 9);
  zd::lib().image = image;
  zd::lib().image_template = tpl;
  zd::lib().diagnosis = std::string(1536, 'd');
  g_scripted_device.dev.save_img_data = raw_words;
  connection c;
  int result = -1;
  EXPECT_EQ(download(c, 0x4004, {0}, &result), image);
  EXPECT_EQ(result, 0);

  const bytes raw = download(c, 0x401f, {0}, &result);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(raw.size(), 2 * (kPixels + 1));
  for (uint32_t i = 0; i < kPixels; ++i) ASSERT_EQ(yk_get_le16(raw.data() + 2 + 2 * i), 0x300 + i) << i;

  const bytes both = download(c, 0x400e, {0, 0, 0, 0, 0}, &result);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(both.size(), 4 + kPixels + tpl.size());
  EXPECT_EQ(yk_get_be32(both.data()), kPixels + tpl.size());
  EXPECT_EQ(slice(both, 4, kPixels), image);
  EXPECT_EQ(slice(both, 4 + kPixels, tpl.size()), tpl);

  const bytes text = download(c, 0x5104, {}, &result);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(text.size(), 4u + 1536);
  EXPECT_EQ(yk_get_le32(text.data()), 1536u);
  EXPECT_EQ(std::string(text.begin() + 4, text.end()), std::string(1536, 'd'));
  EXPECT_EQ(zd::call_count("zarvo_ResetAlgDiagnosisData"), 1u);
}

// The diagnosis dump behind an image-ready event: the staging buffer holds
// every record the data area could not.
TEST_F(TransferCoreTest, EventDumpTravelsWithItsImages) {
  cfg.image_dump_en = 1;
  cfg.dump_format = 8;
  apply();
  zd::lib().rescan_images = {{0, transfer_session::pattern(kPixels, 1)}, {1, transfer_session::pattern(kPixels, 2)}};
  g_scripted_device.events.push_back(YK_EVENT_STAT_IMAGE_READY);
  connection c;
  int result = -1;
  const bytes reply = download(c, YK_CMD_TA_EVENT, pattern(), &result);
  EXPECT_EQ(result, 0);
  const size_t record = 8 + kPixels;
  ASSERT_EQ(reply.size(), YK_SHARED_CONTEXT_SIZE + 3 * record);
  EXPECT_EQ(yk_get_le32(reply.data() + 528), 2u);                      // rescan_times
  EXPECT_EQ(yk_get_le32(reply.data() + 536), YK_SHARED_CONTEXT_SIZE);  // fingerprint_image
  for (uint8_t i = 0; i < 3; ++i) {
    const uint8_t* rec = reply.data() + YK_SHARED_CONTEXT_SIZE + i * record;
    EXPECT_EQ(yk_get_le32(rec), kCols);
    EXPECT_EQ(yk_get_le32(rec + 4), kRows);
    EXPECT_EQ(bytes(rec + 8, rec + record), i < 2 ? transfer_session::pattern(kPixels, static_cast<uint8_t>(i + 1)) : bytes(kPixels, 0));
  }
}

TEST_F(TransferCoreTest, UploadedImagesReachTheLibraryWhole) {
  const bytes image = transfer_session::pattern(kPixels, 5);
  for (uint32_t cmd : {0x4006u, 0x400cu, 0x400du}) {
    SCOPED_TRACE(cmd);
    zd::lib().measured.clear();
    connection c;
    const answer a = c.upload_and_run(cmd, cmd == 0x4006 ? image : with_length(image));
    EXPECT_EQ(a.result, 0);
    ASSERT_EQ(zd::lib().measured.size(), 1u);
    EXPECT_EQ(zd::lib().measured[0], image);
  }
}

// A template out of 0x400e goes back in through 0x400f and 0x4010: the
// library receives the very bytes it handed out, and 0x4010's two reply
// bytes are its finger index and update flag.
TEST_F(TransferCoreTest, TemplateRoundTripHandsTheLibraryTheSameBytes) {
  bytes tpl = transfer_session::pattern(20000, 6);
  tpl[0] = 0;  // slot and enroll index of the test finger
  tpl[1] = 0;
  zd::lib().image_template = tpl;
  zd::lib().identify = {{0, 0, 1}};
  connection c;
  int result = -1;
  const bytes both = download(c, 0x400e, {0, 0, 0, 0, 0}, &result);
  ASSERT_EQ(result, 0);
  ASSERT_EQ(both.size(), 4 + kPixels + tpl.size());
  const bytes out = slice(both, 4 + kPixels, tpl.size());
  EXPECT_EQ(out, tpl);

  EXPECT_EQ(c.upload_and_run(0x400f, with_length(out)).result, 0);
  const answer identify = c.upload_and_run(0x4010, with_length(out));
  EXPECT_EQ(identify.result, 0);
  EXPECT_EQ(identify.head.result, 0);
  EXPECT_EQ(identify.chunk, (bytes{0, 1}));
  EXPECT_EQ(zd::lib().templates_given, (std::vector<bytes>{tpl, tpl}));
  const std::vector<double>* enroll = zd::last_args("zarvo_EnrollFrrFarByTpl");
  ASSERT_NE(enroll, nullptr);
  EXPECT_EQ(*enroll, (std::vector<double>{0, 0, 20000}));
  EXPECT_EQ(c.ctx.transfer, nullptr);
}

}  // namespace
