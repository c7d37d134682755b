// The image lists: the saved-frame list of the swipe readers and the
// rescan, enroll and template lists of the interface.
#include <gtest/gtest.h>

#include "lib_kit.h"

namespace {

using namespace libkit;
using primkit::heap_watch;
using primkit::lib_log_capture;

// Fixture for the list tests. They build a list through the save calls, then compare its nodes in
// order, so numbering, links and contents are checked together.
class ImageListsTest : public lib_test {};

// (currentCnt, index, isValid, first byte) of each node, in order.
struct node_view {
  // The field first is the frame's leading byte, or -1 for a node without a buffer, a value that
  // no byte can have.
  int cnt, index, valid, first;
  // Lets whole vectors of nodes be compared in one expectation.
  bool operator==(const node_view&) const = default;
};
// Found by GoogleTest through the argument's namespace, so that a failed comparison prints the
// node's four values instead of raw bytes.
void PrintTo(const node_view& v, std::ostream* os) {
  *os << "{" << v.cnt << "," << v.index << "," << v.valid << "," << v.first << "}";
}

// Follows pNext from the head and takes plain copies, so a view stays usable after its nodes are
// freed. An empty list gives an empty vector.
std::vector<node_view> view(const ST_ImageNode* head) {
  std::vector<node_view> out;
  for (const ST_ImageNode* n = head; n != nullptr; n = n->pNext)
    out.push_back({n->currentCnt, n->index, n->isValid, n->imageRescanBuf ? n->imageRescanBuf[0] : -1});
  return out;
}

// Frames of 4 x 4 bytes, each filled with its value.
void save_frames(std::initializer_list<uint8_t> values) {
  // The filled buffer lives only until the end of this statement, so the values seen later in the
  // list must come from the list's own copy.
  for (uint8_t v : values) zarvo_SaveImage(filled(16, v).data());
}

TEST_F(ImageListsTest, SavedFramesAreNumberedAndIndexedFromOne) {
  make_spi(8, 4, 4);
  save_frames({10, 20, 30});
  EXPECT_EQ(view(g_imageSave), (std::vector<node_view>{{1, 1, 1, 10}, {2, 2, 1, 20}, {3, 3, 1, 30}}));
  uint8_t count = 0;
  EXPECT_EQ(zarvo_get_sensor_image_num(&count), 3);
  EXPECT_EQ(count, 3);
  // The count pointer is optional here; the return value is the same without it.
  EXPECT_EQ(zarvo_get_sensor_image_num(nullptr), 3);
  bytes out(16, 0);
  zarvo_get_sensor_image_buff(out.data(), 16, 2);
  EXPECT_EQ(out, filled(16, 20));
  EXPECT_EQ(view(g_imageSave).size(), 3u);  // copying leaves the list alone
}

// Each node has two numbers. currentCnt is its place and is rewritten by a purge; index is given
// at the append and survives it. Callers address frames by currentCnt.
TEST_F(ImageListsTest, PurgeRenumbersButKeepsTheRunningIndex) {
  make_spi(8, 4, 4);
  save_frames({1, 2, 3, 4});
  zarvo_set_sensor_image_invalid(2);
  zarvo_delete_invalid_sensor_image();
  // Frame 2 is gone, so the frames with index 3 and 4 move up to numbers 2 and 3.
  EXPECT_EQ(view(g_imageSave), (std::vector<node_view>{{1, 1, 1, 1}, {2, 3, 1, 3}, {3, 4, 1, 4}}));
  uint8_t idx[8] = {};
  EXPECT_EQ(zarvo_get_sensor_image_index(idx), 3);
  EXPECT_EQ(std::vector<uint8_t>(idx, idx + 3), (std::vector<uint8_t>{1, 3, 4}));
  // A new frame continues both numbers from the tail.
  save_frames({5});
  EXPECT_EQ(view(g_imageSave).back(), (node_view{4, 5, 1, 5}));
  // Purging the head and the tail.
  zarvo_set_sensor_image_invalid(1);
  // Number 4 is the frame with index 5, since marking goes by currentCnt. The frames left have
  // index 3 and 4 and are renumbered 1 and 2.
  zarvo_set_sensor_image_invalid(4);
  zarvo_delete_invalid_sensor_image();
  EXPECT_EQ(view(g_imageSave), (std::vector<node_view>{{1, 3, 1, 3}, {2, 4, 1, 4}}));
  // When the tail is purged, the node before it has to end the list, or the next walk would run
  // into freed memory.
  EXPECT_EQ(g_imageSave->pNext->pNext, nullptr);
}

TEST_F(ImageListsTest, DeletingAFrameUnlinksOnlyIt) {
  make_spi(8, 4, 4);
  save_frames({1, 2, 3});
  const ST_ImageNode* head = g_imageSave;
  // Started after the appends, so it sees only what the delete releases.
  heap_watch w;
  zarvo_delete_sensor_image_buff(2);
  // A frame is two heap blocks, the node and its pixel buffer, and both must go.
  EXPECT_EQ(w.new_blocks(), -2);
  EXPECT_EQ(g_imageSave, head);
  // Unlike a purge, a single delete does not renumber: 1 and 3 keep their numbers and leave a gap.
  EXPECT_EQ(view(g_imageSave), (std::vector<node_view>{{1, 1, 1, 1}, {3, 3, 1, 3}}));
  // Deleting the head has to move g_imageSave to the next node.
  zarvo_delete_sensor_image_buff(1);
  EXPECT_EQ(view(g_imageSave), (std::vector<node_view>{{3, 3, 1, 3}}));
  // The count is the tail's number, not the number of frames.
  EXPECT_EQ(zarvo_get_sensor_image_num(nullptr), 3);
  zarvo_delete_sensor_image_buff(9);
  EXPECT_EQ(view(g_imageSave).size(), 1u);
}

TEST_F(ImageListsTest, EmptySavedListRecords) {
  make_spi(8, 4, 4);
  lib_log_capture log(2, 3);  // no trace lines
  // Starts at a value that is not 0 to show that the call writes the count even when the list is
  // empty.
  uint8_t count = 77;
  EXPECT_EQ(zarvo_get_sensor_image_num(&count), 0);
  EXPECT_EQ(count, 0);
  uint8_t idx[2] = {9, 9};
  EXPECT_EQ(zarvo_get_sensor_image_index(idx), 0);
  EXPECT_EQ(idx[0], 0);
  zarvo_DestroyImage();
  zarvo_get_sensor_image_buff(idx, 1, 1);
  zarvo_set_sensor_image_invalid(1);
  zarvo_delete_invalid_sensor_image();
  zarvo_delete_sensor_image_buff(1);
  // The records come in call order. The number and index calls write two each, on finding the list
  // empty and on leaving; the other five write one.
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             "zarvo_get_sensor_image_num......NO image!",
                             "zarvo_get_sensor_image_num leave.....cnt is 0",
                             "zarvo_get_sensor_image_index......NO image!",
                             "zarvo_get_sensor_image_index leave.....cnt is 0",
                             "zarvo_DestroyImage......g_imageSave is empty, do nothing!",
                             "zarvo_get_sensor_image_buff......g_imageSave is empty!",
                             "zarvo_set_sensor_image_invalid......g_imageSave is empty!",
                             "zarvo_delete_invalid_sensor_image......g_imageSave is empty!",
                             "zarvo_delete_sensor_image_buff......g_imageSave is empty!",
                         }));
  // The error ones carry the error prefix in mode 1, the info ones do not.
  lib_log_capture log1(1, 3);
  zarvo_get_sensor_image_num(&count);
  zarvo_DestroyImage();
  const auto recs = log1.records();
  ASSERT_EQ(recs.size(), 3u);
  // The first record of the number call is an error of level 5; its leave line and the destroy
  // call's line are of level 3.
  EXPECT_EQ(recs[0].level, 5u);
  // Searching backwards from position 0 tests for a prefix only. The text is cut before the source
  // line number so that the test does not depend on it.
  EXPECT_EQ(recs[0].text.rfind("error at zarvo_get_sensor_image_num(../src/zarvo_fp_spi:", 0), 0u) << recs[0].text;
  EXPECT_EQ(recs[1].level, 3u);
  EXPECT_EQ(recs[2].level, 3u);
  EXPECT_NE(recs[2].text.find("]:zarvo_DestroyImage......g_imageSave is empty, do nothing!"), std::string::npos);
}

TEST_F(ImageListsTest, NoRecordForANumberThatMatchesNothing) {
  make_spi(8, 4, 4);
  save_frames({1, 2, 3});
  lib_log_capture log(2, 2);  // everything above the trace lines
  bytes out(16, 0xEE);
  zarvo_get_sensor_image_buff(out.data(), 16, 9);
  // Cutting the argument to 8 bits would turn 257 into 1 and copy the first frame over the 0xEE
  // fill.
  zarvo_get_sensor_image_buff(out.data(), 16, 256 + 1);  // numbers are bytes: 257 is not 1
  zarvo_set_sensor_image_invalid(9);
  EXPECT_TRUE(log.records().empty());
  EXPECT_EQ(out, filled(16, 0xEE));
  EXPECT_EQ(view(g_imageSave), (std::vector<node_view>{{1, 1, 1, 1}, {2, 2, 1, 2}, {3, 3, 1, 3}}));
}

TEST_F(ImageListsTest, EachFrameKeepsTheSizeOfItsAppend) {
  make_spi(8, 4, 4);
  save_frames({1});
  // The size is worked out from the sensor settings at the time of each append: 4 x 4 = 16 bytes
  // for the first frame, 8 x 4 = 32 for this one.
  sxSpiObj->raw_cols = 8;
  zarvo_SaveImage(filled(32, 2).data());
  ASSERT_NE(g_imageSave->pNext, nullptr);
  EXPECT_EQ(g_imageSave->size, 16u);
  EXPECT_EQ(g_imageSave->pNext->size, 32u);
  // A copy never reads past the frame: asking 32 bytes of the first frame
  // gives its 16.
  bytes out(32, 0xEE);
  zarvo_get_sensor_image_buff(out.data(), 32, 1);
  bytes want(32, 0xEE);
  std::fill(want.begin(), want.begin() + 16, 1);
  EXPECT_EQ(out, want);
}

TEST_F(ImageListsTest, FailedAllocationsOfAnAppend) {
  make_spi(8, 4, 4);
  {
    lib_log_capture log(2);
    zarvo_SaveImage(nullptr);
    EXPECT_EQ(log.texts().back(), "zarvo_SaveImage......buf = NULL");
  }
  EXPECT_EQ(g_imageSave, nullptr);
  // An append allocates the node first and its buffer second, so the argument picks which of the
  // two fails. Without a node nothing is linked.
  trusty::host::heap_fail_nth(1);  // the node
  save_frames({1});
  EXPECT_EQ(g_imageSave, nullptr);
  trusty::host::heap_fail_nth(2);  // its buffer: linked without one
  save_frames({2});
  trusty::host::heap_fail_nth(0);
  save_frames({3});
  // The node without a buffer still takes number 1, so the next frame becomes number 2.
  EXPECT_EQ(view(g_imageSave), (std::vector<node_view>{{1, 1, 1, -1}, {2, 2, 1, 3}}));
  // A frame without a buffer is skipped by the copy and stays valid.
  bytes out(16, 0xEE);
  zarvo_get_sensor_image_buff(out.data(), 16, 1);
  EXPECT_EQ(out, filled(16, 0xEE));
  // The mark does not take on a node without a buffer, so the purge that follows finds nothing to
  // remove.
  zarvo_set_sensor_image_invalid(1);
  zarvo_delete_invalid_sensor_image();
  EXPECT_EQ(view(g_imageSave).size(), 2u);
}

// Both numbers are bytes: the 255th frame is 255, the 256th wraps to 0 and the 257th is 1 again.
// From then on a number can belong to more than one frame.
TEST_F(ImageListsTest, NumbersWrapAfter255) {
  make_spi(8, 1, 1);
  for (int i = 0; i < 257; ++i) zarvo_SaveImage(filled(1, static_cast<uint8_t>(i)).data());
  const auto v = view(g_imageSave);
  ASSERT_EQ(v.size(), 257u);
  EXPECT_EQ(v[254], (node_view{255, 255, 1, 254}));
  EXPECT_EQ(v[255], (node_view{0, 0, 1, 255}));
  EXPECT_EQ(v[256], (node_view{1, 1, 1, 0}));
  // Number 1 finds the first frame of that number.
  bytes out(1, 0xEE);
  zarvo_get_sensor_image_buff(out.data(), 1, 1);
  EXPECT_EQ(out[0], 0);
  // The index list stops at what its count can tell.
  std::vector<uint8_t> idx(257, 0);
  EXPECT_EQ(zarvo_get_sensor_image_index(idx.data()), 255);
}

// ---- the interface's lists ----

TEST_F(ImageListsTest, RescanListIsNumberedFromZero) {
  make_config(4, 2);
  uint8_t count = 0;
  // The result is the last node's number, not a count of frames. As numbering starts at 0, an
  // empty list cannot answer 0 and gives 255 instead.
  EXPECT_EQ(zarvo_GetFpImageNum(&count), 255);
  EXPECT_EQ(count, 255);
  count = 9;
  EXPECT_EQ(zarvo_GetFpImageNum(nullptr), 255);
  for (uint8_t v : {5, 6, 7}) zarvo_SaveRescanImage(filled(8, v).data());
  // The rescan list leaves index at 0; only currentCnt tells its frames apart.
  EXPECT_EQ(view(g_imageRescan), (std::vector<node_view>{{0, 0, 1, 5}, {1, 0, 1, 6}, {2, 0, 1, 7}}));
  EXPECT_EQ(zarvo_GetFpImageNum(&count), 2);
  EXPECT_EQ(count, 2);
  bytes out(8, 0);
  zarvo_GetFpImageBuffOnly(out.data(), 8, 1);
  EXPECT_EQ(out, filled(8, 6));
  // This form takes the frame: it copies the bytes and then removes the node, while the call
  // ending in Only copies and keeps it.
  zarvo_GetFpImageBuff(out.data(), 8, 0);
  EXPECT_EQ(out, filled(8, 5));
  // Taking a frame does not renumber the rest, so the list now starts at 1.
  EXPECT_EQ(view(g_imageRescan), (std::vector<node_view>{{1, 0, 1, 6}, {2, 0, 1, 7}}));
  heap_watch w;
  zarvo_DestroyRescanImage();
  // Two frames are left, each with a node and a buffer, which makes four blocks.
  EXPECT_EQ(w.new_blocks(), -4);
  EXPECT_EQ(g_imageRescan, nullptr);
}

// The enroll list is numbered from 1, so 0 can stand for an empty list. Taking a frame leaves a
// gap in the numbers; purging closes it.
TEST_F(ImageListsTest, EnrollListTakeCountAndPurge) {
  make_config(2, 2);
  EXPECT_EQ(zarvo_GetEnrollImageNum(), 0);
  for (uint8_t v : {1, 2, 3}) zarvo_SaveEnrollImage(filled(4, v).data());
  EXPECT_EQ(zarvo_GetEnrollImageNum(), 3);
  bytes out(4, 0);
  zarvo_GetEnrollImageBuff(out.data(), 4, 2);
  EXPECT_EQ(out, filled(4, 2));
  EXPECT_EQ(view(g_enrollImage), (std::vector<node_view>{{1, 0, 1, 1}, {3, 0, 1, 3}}));
  // Two frames are left, but the result is the tail's number, which is still 3.
  EXPECT_EQ(zarvo_GetEnrollImageNum(), 3);
  zarvo_GetEnrollImageBuff(out.data(), 4, 1);
  EXPECT_EQ(view(g_enrollImage), (std::vector<node_view>{{3, 0, 1, 3}}));
  // Empties the list so that the next batch is numbered from 1 again.
  zarvo_DestroyEnrollImage();

  for (uint8_t v : {1, 2, 3, 4}) zarvo_SaveEnrollImage(filled(4, v).data());
  zarvo_SetEnrollImageInvalid(2);
  zarvo_SetEnrollImageInvalid(4);
  zarvo_DeleteInvalidEnrollImage();
  // Frames 2 and 4 are purged, and the frame filled with 3 moves from number 3 to number 2.
  EXPECT_EQ(view(g_enrollImage), (std::vector<node_view>{{1, 0, 1, 1}, {2, 0, 1, 3}}));
  EXPECT_EQ(g_enrollImage->pNext->pNext, nullptr);
  zarvo_SetEnrollImageInvalid(1);
  zarvo_DeleteInvalidEnrollImage();
  EXPECT_EQ(view(g_enrollImage), (std::vector<node_view>{{1, 0, 1, 3}}));
  zarvo_GetEnrollImageBuffOnly(out.data(), 4, 1);
  EXPECT_EQ(out, filled(4, 3));
}

// On empty lists each call writes exactly one record, so the expected texts below follow the calls
// one to one.
TEST_F(ImageListsTest, InterfaceListRecords) {
  make_config(2, 2);
  lib_log_capture log(2, 3);
  uint8_t count = 0;
  bytes out(4, 0);
  zarvo_GetFpImageNum(&count);
  // A null pointer is reported as an input error, not as an empty list.
  zarvo_GetFpImageNum(nullptr);
  zarvo_GetEnrollImageNum();
  zarvo_GetImageTplNum();
  EXPECT_EQ(zarvo_GetImageTplLen(1), 0u);
  zarvo_GetFpImageBuff(out.data(), 4, 0);
  zarvo_GetFpImageBuffOnly(out.data(), 4, 0);
  zarvo_GetEnrollImageBuff(out.data(), 4, 1);
  zarvo_GetEnrollImageBuffOnly(out.data(), 4, 1);
  zarvo_SetEnrollImageInvalid(1);
  zarvo_DeleteInvalidEnrollImage();
  zarvo_GetImageTplBuff(out.data(), 1);
  zarvo_GetImageTplBuffOnly(out.data(), 1);
  zarvo_SetImageTplInvalid(1);
  zarvo_DeleteInvalidImageTpl();
  zarvo_DestroyRescanImage();
  zarvo_DestroyEnrollImage();
  zarvo_DestroyImageTpl();
  zarvo_SaveEnrollImage(nullptr);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             "zarvo_GetFpImageNum......NO rescan image!",
                             "zarvo_GetFpImageNum......input error",
                             "zarvo_GetEnrollImageNum...NO enroll image!",
                             "zarvo_GetImageTplNum...NO image tpls!",
                             "zarvo_GetImageTplLen...tplNodeList is empty!",
                             "zarvo_GetFpImageBuff...g_imageRescan is empty!",
                             "zarvo_GetFpImageBuffOnly...g_imageRescan is empty!",
                             "zarvo_GetEnrollImageBuff...g_enrollImage is empty!",
                             "zarvo_GetEnrollImageBuffOnly......g_enrollImage is empty!",
                             "zarvo_SetEnrollImageInvalid......g_enrollImage is empty!",
                             "zarvo_DeleteInvalidEnrollImage......g_enrollImage is empty!",
                             "zarvo_GetImageTplBuff...tplNodeList is empty!",
                             "zarvo_GetImageTplBuffOnly......tplNodeList is empty!",
                             "zarvo_SetImageTplInvalid......tplNodeList is empty!",
                             "zarvo_DeleteInvalidImageTpl......tplNodeList is empty!",
                             "zarvo_DestroyRescanImage...g_imageRescan is empty, do nothing!",
                             "zarvo_DestroyEnrollImage...g_enrollImage is empty, do nothing!",
                             "zarvo_DestroyImageTpl...tplNodeList is empty, do nothing!",
                             "zarvo_SaveEnrollImage...buf = NULL",
                         }));
  // Nothing is appended without a configuration.
  SxFree(g_zarvoConfigInfo);
  // Cleared by hand, so that the save below meets a null configuration and not freed memory.
  g_zarvoConfigInfo = nullptr;
  zarvo_SaveRescanImage(out.data());
  EXPECT_EQ(g_imageRescan, nullptr);
}

TEST_F(ImageListsTest, TakeOrCopyOfAMissingIndexChangesNothing) {
  make_config(2, 2);
  for (uint8_t v : {1, 2, 3}) zarvo_SaveEnrollImage(filled(4, v).data());
  lib_log_capture log(2, 2);  // everything above the trace lines
  bytes out(4, 0xEE);
  // Even the taking form must leave the list whole when no node has the number asked for.
  zarvo_GetEnrollImageBuff(out.data(), 4, 7);
  zarvo_GetEnrollImageBuffOnly(out.data(), 4, 7);
  EXPECT_TRUE(log.records().empty());
  EXPECT_EQ(out, filled(4, 0xEE));
  EXPECT_EQ(view(g_enrollImage).size(), 3u);
}

// Template nodes, as a filler of the list would make them.
void push_tpl(uint8_t cnt, bytes data) {
  auto* n = static_cast<ST_TplNode*>(SxAlloc(sizeof(ST_TplNode)));
  n->tplBuf = static_cast<uint8_t*>(SxAlloc(static_cast<int>(data.size())));
  std::memcpy(n->tplBuf, data.data(), data.size());
  n->len = static_cast<uint32_t>(data.size());
  n->currentCnt = cnt;
  n->isValid = 1;
  // Walking the address of the link instead of the node lets an empty list and a filled one be
  // handled by the same assignment.
  ST_TplNode** tail = &tplNodeList;
  while (*tail != nullptr) tail = &(*tail)->pNext;
  *tail = n;
}

// Template calls take no length argument: each node's own len decides how much is copied, so the
// output must have room for the template asked for.
TEST_F(ImageListsTest, TemplateListUsesEachNodesLength) {
  push_tpl(1, {1, 2, 3});
  push_tpl(2, {4, 5, 6, 7, 8});
  push_tpl(3, {9});
  EXPECT_EQ(zarvo_GetImageTplNum(), 3);
  EXPECT_EQ(zarvo_GetImageTplLen(2), 5u);
  // A number that no node has gives length 0, as an empty list does.
  EXPECT_EQ(zarvo_GetImageTplLen(4), 0u);
  bytes out(8, 0);
  zarvo_GetImageTplBuffOnly(out.data(), 2);
  EXPECT_EQ(out, (bytes{4, 5, 6, 7, 8, 0, 0, 0}));
  zarvo_SetImageTplInvalid(1);
  zarvo_DeleteInvalidImageTpl();
  EXPECT_EQ(zarvo_GetImageTplNum(), 2);
  // After the purge the five-byte template is number 1 and the one-byte template is number 2.
  EXPECT_EQ(zarvo_GetImageTplLen(1), 5u);
  out.assign(8, 0);
  zarvo_GetImageTplBuff(out.data(), 2);
  EXPECT_EQ(out, (bytes{9, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(zarvo_GetImageTplNum(), 1);
  heap_watch w;
  zarvo_DestroyImageTpl();
  EXPECT_EQ(w.new_blocks(), -2);
  EXPECT_EQ(tplNodeList, nullptr);
}

}  // namespace
