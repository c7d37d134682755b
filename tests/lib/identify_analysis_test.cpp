// The failure analysis of an identification on the images of the enroll
// list: dropping unusable and unmoved images and naming the cause.
#include "touch_flow_kit.h"

namespace {

using touchkit::flow_test;

// Feeds hand-made image lists to the two forms of the failure analysis and checks the cause they
// return. add() puts a constant image on the global enroll list and records its measure under the
// pixel value; the fake's measure_of looks that value up when the analysis measures an image. The
// analysis first drops unusable and unmoved images, then judges what is left, and the logged step
// number shows which branch decided. The list outlives a call and is changed by it, so a test
// destroys and refills it before analysing again.
class identify_analysis : public flow_test {
 protected:
  // Area, cond and quality thresholds are given twice. Only the quality ones differ, 30 for
  // ImageVerifyQualityScore and 50 in DirtyParameter, so a logged threshold of 50 shows that the
  // second form reads the DirtyParameter set.
  void SetUp() override {
    flow_test::SetUp();
    cfg().ImageVerifyQualityScore = 30;
    cfg().ImageVerifyValidAreaPercent = 40;
    cfg().ImageVerifyValidCondScale = 30;
    cfg().ImageVerifyPhyAreaThr = 50;
    cfg().ImageWetPrcentThr = 2;
    cfg().DirtyParameter[0] = 40;  // area
    cfg().DirtyParameter[1] = 50;  // quality
    cfg().DirtyParameter[2] = 30;  // cond
    // A pixel value without an entry gets a measure that passes the checks, so a test need only
    // describe the images that matter to it.
    fake.measure_of = [this](uint8_t v) {
      auto it = by_value.find(v);
      return it != by_value.end() ? it->second : ST_FpSensorImageInfo{60, 70, 60, 255};
    };
  }
  // The enroll list is global; left filled, it would hand its images to the next test.
  void TearDown() override {
    zarvo_DestroyEnrollImage();
    flow_test::TearDown();
  }
  // Appends an image of value v measured as m.
  void add(uint8_t v, ST_FpSensorImageInfo m) {
    // The measure belongs to the pixel value, not to the image: adding the same value again
    // changes the measure of the earlier images with it.
    by_value[v] = m;
    libkit::bytes image(kBytes, v);
    zarvo_SaveEnrollImage(image.data());
  }
  // Images made by add() have one value throughout, so the first pixel is enough to tell which
  // ones survived, in list order.
  static std::vector<int> listed() {
    std::vector<int> v;
    for (ST_ImageNode* n = g_enrollImage; n != nullptr; n = n->pNext) v.push_back(n->imageRescanBuf[0]);
    return v;
  }
  std::map<uint8_t, ST_FpSensorImageInfo> by_value;
};

TEST_F(identify_analysis, a_successful_identification_is_not_analysed) {
  add(1, {60, 70, 60, 255});
  // The first form takes 0 as success and returns before it measures anything, although the list
  // holds an image.
  EXPECT_EQ(zarvo_GetIdentifyResultInfo(0), 0);
  EXPECT_TRUE(fake.measured.empty());
  EXPECT_TRUE(logged("identify ok, do nothing!"));
}

TEST_F(identify_analysis, an_empty_list_is_a_fast_swipe) {
  EXPECT_EQ(zarvo_GetIdentifyResultInfo(-2), FP_RET_MOVE_FAST);
  EXPECT_EQ(zarvo_GetIdentifyResultInfo_v2(0), FP_RET_MOVE_FAST) << "the second form analyses a 0 too";
}

TEST_F(identify_analysis, set_up_failures_return_the_result_given) {
  // The list must not be empty here, or the fast-swipe verdict for an empty list could answer
  // instead. The different inputs -3 and -4 show that the result given comes back.
  add(1, {60, 70, 60, 255});
  free_buffers();
  EXPECT_EQ(zarvo_GetIdentifyResultInfo(-3), -3);
  EXPECT_EQ(zarvo_GetIdentifyResultInfo_v2(-4), -4);
}

TEST_F(identify_analysis, an_area_of_nine_drops_the_image_ten_keeps_it) {
  add(1, {60, 9, 60, 255});
  add(2, {60, 10, 60, 255});
  zarvo_GetIdentifyResultInfo(-2);
  EXPECT_EQ(listed(), (std::vector<int>{2}));
  // The first form has already removed image 1, so the list is built afresh for the second form.
  zarvo_DestroyEnrollImage();
  add(1, {60, 9, 60, 255});
  add(2, {60, 10, 60, 255});
  zarvo_GetIdentifyResultInfo_v2(-2);
  EXPECT_EQ(listed(), (std::vector<int>{2}));
}

TEST_F(identify_analysis, unmoved_marks_take_effect_after_the_whole_pass) {
  for (uint8_t v : {1, 2, 3}) add(v, {60, 70, 60, 255});
  // Each image is compared with the one before it. The answer 1 marks image 2 as unmoved and the 0
  // keeps image 3, which leaves images 1 and 3; the counter of image 3 then becomes 2.
  fake.covers = {1, 0};  // 2 covers 1; 3 is compared with 2 all the same
  zarvo_GetIdentifyResultInfo(-2);
  EXPECT_EQ(fake.cover_calls, 2);
  EXPECT_EQ(listed(), (std::vector<int>{1, 3}));
  EXPECT_EQ(g_enrollImage->pNext->currentCnt, 2) << "renumbered";
}

TEST_F(identify_analysis, first_form_one_image_verdicts) {
  struct {
    ST_FpSensorImageInfo m;
    int phy, wet;
    int expect;
    const char* step;
  } cases[] = {
      {{90, 90, 90, 255}, 50, 0, FP_RET_LOW_AREA, "5.10..area is small"},  // physical area at its threshold
      {{29, 90, 90, 255}, 51, 0, FP_RET_LOW_QUALITY, "5.6..quality( = 29) low (Thr = 30)"},
      {{30, 90, 29, 255}, 51, 0, FP_RET_LOW_QUALITY, "5.7..cond( = 29) low (Thr = 30)"},
      {{30, 90, 30, 255}, 51, 3, FP_RET_LOW_QUALITY, "5.8..wetPrcent( = 3) > (Thr = 2)"},
      {{30, 39, 30, 255}, 51, 2, FP_RET_LOW_AREA, "5.5..area( = 39) low (Thr = 40)"},
      {{30, 40, 30, 255}, 51, 2, FP_RET_FAIL, "5.9..ret = -2"},
  };
  // Every row but the last fails a single check. Quality 30, cond 30, area 40 and a wet percentage
  // of 2 still pass at their thresholds, while the physical area must exceed its own: 50 fails, 51
  // passes.
  for (const auto& c : cases) {
    // Without this the earlier row's image would stay listed and the analysis would take its
    // two-image path; old records could also satisfy the log check.
    zarvo_DestroyEnrollImage();
    records().clear();
    add(5, c.m);
    fake.phy_area = c.phy;
    fake.wet = c.wet;
    EXPECT_EQ(zarvo_GetIdentifyResultInfo(-2), c.expect) << c.step;
    EXPECT_TRUE(logged(c.step)) << c.step;
  }
  zarvo_DestroyEnrollImage();
  add(5, {90, 90, 90, 255});
  cfg().IdentifyNonFingerDetect = 1;
  // The classifier overrides an image whose measures are all good.
  fake.non_finger_v0 = 2;
  EXPECT_EQ(zarvo_GetIdentifyResultInfo(-2), FP_RET_NOT_FINGER);
}

TEST_F(identify_analysis, first_form_two_images_judge_the_swipe_speed) {
  struct {
    int w;
    ST_FpSensorImageInfo best;
    int phy, wet;
    int expect;
    const char* step;
  } cases[] = {
      {1, {60, 39, 60, 255}, 80, 0, FP_RET_LOW_AREA, "11.9..area( = 39) low"},
      {1, {60, 70, 60, 255}, 80, 0, FP_RET_MOVE_FAST, "11.11..speed > thr, move too fast!"},
      {1, {60, 70, 10, 255}, 50, 0, FP_RET_MOVE_FAST, "11.11..speed > thr"},
      {2, {60, 70, 10, 255}, 80, 0, FP_RET_LOW_QUALITY, "11.10..speed > thr, BUT all image are wet fingers"},
      {0, {60, 70, 60, 255}, 50, 0, FP_RET_LOW_AREA, "11.8..area is small"},
      {0, {29, 70, 60, 255}, 80, 0, FP_RET_LOW_QUALITY, "11.4..quality( = 29)"},
      {0, {60, 70, 29, 255}, 80, 0, FP_RET_LOW_QUALITY, "11.5..cond( = 29)"},
      {0, {60, 70, 60, 255}, 80, 3, FP_RET_LOW_QUALITY, "11.6..wetPrcent( = 3)"},
      {0, {60, 39, 60, 255}, 80, 0, FP_RET_LOW_AREA, "11.3..area( = 39)"},
      {0, {60, 70, 60, 255}, 80, 0, FP_RET_FAIL, "11.7..ret = -2"},
  };
  // The overlap answer picks the branch: 0 leads to the ordinary area, quality, cond and wet
  // checks, 1 and 2 mean the swipe was too fast. Inside the fast branch a small area still wins
  // over the speed. Cond 10 gives a fast swipe with answer 1 and physical area 50, but a wet
  // finger with answer 2 and physical area 80.
  for (const auto& c : cases) {
    zarvo_DestroyEnrollImage();
    records().clear();
    add(1, {60, 70, 60, 255});
    add(2, {60, 70, 60, 255});
    // The verdict is taken from the image in g_fpImageBufReserve2, not from the listed ones: both
    // listed images measure well, and only the value 200 carries the row's figures.
    by_value[200] = c.best;
    std::memset(buf().g_fpImageBufReserve2, 200, kBytes);
    fake.overlaps = {c.w};
    fake.phy_area = c.phy;
    fake.wet = c.wet;
    EXPECT_EQ(zarvo_GetIdentifyResultInfo(-2), c.expect) << c.step;
    EXPECT_TRUE(logged(c.step)) << c.step;
  }
}

TEST_F(identify_analysis, first_form_a_template_that_cannot_be_built_is_low_quality) {
  add(1, {60, 70, 60, 255});
  add(2, {60, 70, 60, 255});
  // The first image's template is built and the second fails, so the pair cannot be compared.
  fake.templates = {0, -1};
  EXPECT_EQ(zarvo_GetIdentifyResultInfo(-2), FP_RET_LOW_QUALITY);
  EXPECT_TRUE(logged("10.6..SxGetTemplateForEnroll() = -1, error, ret = -3"));
}

TEST_F(identify_analysis, second_form_all_images_refused_the_maxima_decide) {
  struct {
    ST_FpSensorImageInfo first, rest;  // image 1 and images 2 to 4
    int expect;
    const char* step;
  } cases[] = {
      {{49, 90, 90, 255}, {50, 90, 29, 255}, FP_RET_LOW_QUALITY, "4.5..maxQuality(= 50) <= thr(= 50)"},
      {{49, 41, 31, 255}, {49, 41, 31, 255}, FP_RET_LOW_QUALITY, "4.5..maxQuality(= 49)"},
      {{49, 90, 29, 255}, {51, 90, 29, 255}, FP_RET_LOW_QUALITY, "4.6..maxQuality(= 29) <= thr(= 30)"},
      {{49, 39, 90, 255}, {51, 39, 90, 255}, FP_RET_LOW_AREA, "4.7..maxValidArea(= 39) <= thr(= 40)"},
      {{49, 90, 90, 255}, {90, 39, 90, 255}, FP_RET_FAIL, "4.8...normal image, ret = -2"},
  };
  // All four images fail a check of their own, so the largest quality, cond and area over the
  // dropped images decide, in steps 4.5 to 4.7. The maxima may come from different images: in the
  // last row image 1 has quality 49 and the others area 39, yet the maxima are 90, 90 and 90, and
  // the verdict is a plain failure. The figure 29 printed by step 4.6 is the cond maximum.
  for (const auto& c : cases) {
    zarvo_DestroyEnrollImage();
    records().clear();
    add(1, c.first);
    for (uint8_t v : {2, 3, 4}) add(v, c.rest);
    EXPECT_EQ(zarvo_GetIdentifyResultInfo_v2(-2), c.expect) << c.step;
    EXPECT_TRUE(logged(c.step)) << c.step;
    EXPECT_EQ(g_enrollImage, nullptr) << "every image dropped";
  }
}

TEST_F(identify_analysis, second_form_checks_the_speed_of_each_pair) {
  for (uint8_t v : {1, 2, 3}) add(v, {60, 70, 60, 255});
  // Speed 0 leaves three good images a plain failure; 2 turns the same images into a fast swipe.
  fake.speed = 0;
  EXPECT_EQ(zarvo_GetIdentifyResultInfo_v2(-2), FP_RET_FAIL);
  zarvo_DestroyEnrollImage();
  for (uint8_t v : {1, 2, 3}) add(v, {60, 70, 60, 255});
  fake.speed = 2;
  EXPECT_EQ(zarvo_GetIdentifyResultInfo_v2(-2), FP_RET_MOVE_FAST);
  EXPECT_TRUE(logged("5.3..move too fast, ret = -8"));
}

TEST_F(identify_analysis, second_form_one_image_left) {
  add(1, {60, 70, 60, 255});
  // Quality 10 drops this image, and the single survivor is judged normal in step 5.1. The list
  // below starts with one image instead, and its low quality is reported directly in step 3.5.
  add(2, {10, 70, 60, 255});
  EXPECT_EQ(zarvo_GetIdentifyResultInfo_v2(-2), FP_RET_FAIL);
  EXPECT_TRUE(logged("5.1..normal image, ret = -2"));
  zarvo_DestroyEnrollImage();
  add(1, {49, 70, 60, 255});
  EXPECT_EQ(zarvo_GetIdentifyResultInfo_v2(-2), FP_RET_LOW_QUALITY);
  EXPECT_TRUE(logged("3.5..quality( = 49) low (Thr = 50)"));
}

}  // namespace
