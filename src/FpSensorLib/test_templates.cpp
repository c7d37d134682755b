// The test flows on templates: an image captured with its serialised
// template, the template of a supplied image, enrollment and identification
// of supplied templates, the comparison of two templates, and the helpers
// around them (transform overlap, update candidate, usable swipe frames).
#define SX_LOG_FILE "../src/FpSensorLib"
#include <cstring>

#include "FpSensorLib.h"
#include "FpSensorLib/config_info.h"
#include "FpSensorLib/lib_state.h"
#include "FpSensorLib/test_flow_deps.h"
#include "FpSensorLib/test_flow_kit.h"
#include "FpSensorLib/test_flows.h"
#include "SxAlg.h"
#include "SxImgProc.h"
#include "SxLog.h"
#include "Zarvo_sensor.h"
#include "zarvo_fp_spi.h"

namespace {

// The frame buffer of the image-and-template capture.
constexpr uint32_t kFrameBufBytes = 25600;
// The matcher reads a serialised template's length as 16 bits.
constexpr uint32_t kTplLenMax = 0xFFFF;

// Owns a working template for the span of one entry.
struct working_template {
  // The creation can fail, so each user has to test tpl for null before passing it on.
  ST_ZarvoTemplate* tpl = SxCreateZarvoTemplate();
  working_template() = default;
  // Not copyable, because two owners of one pointer would both release it.
  working_template(const working_template&) = delete;
  working_template& operator=(const working_template&) = delete;
  ~working_template() { SxReleaseZarvoTemplate(tpl); }
};

// Decodes a serialised template of len bytes into tpl: 0, else the
// decoder's refusal (a length the matcher cannot take is refused here).
int decode_template(const uint8_t* data, uint32_t len, ST_ZarvoTemplate* tpl) {
  // The length is narrowed to 16 bits below. Without this test 68328 would become 2792 and pass
  // for a template without features. The largest template that fits has 1425 features: 2792 + 44 x
  // 1425 = 65492 bytes.
  if (len > kTplLenMax) {
    SX_LOGE("%s...tpl size error, tplSize = %u", __func__, static_cast<unsigned>(len));
    return -3;
  }
  // The result is the decoder's own code. The entries only test it against 0 and return codes of
  // their own.
  return SxDataToZarvoTemplate(data, static_cast<uint16_t>(len), tpl);
}

// Bytes the frame read writes for the sensor in force; 0 without one.
uint32_t frame_read_bytes() {
  if (sxSpiObj == nullptr) return 0;
  // The product is formed in 32 bits, after the cast of the first factor.
  const uint32_t raw = static_cast<uint32_t>(sxSpiObj->raw_cols) * sxSpiObj->raw_rows;
  const uint32_t length = zarvo_fp_image_length(*sxSpiObj);
  // One sensor type is counted with two bytes per raw pixel. With 80 x 80 raw pixels that makes
  // 12800 bytes, which then outweighs an image length of 6400.
  const uint32_t wide = sxSpiObj->icinfo == ZARVO_SENSOR_MX42C8H ? 2 * raw : raw;
  return length > wide ? length : wide;
}

// Captures, measures, gates, extracts and serialises, in that order. The entry owns tpl and frame,
// so every return here can be a plain one; the entry also resets the library state.
int image_and_template(uint8_t mode, uint8_t* imageOut, uint32_t* lenOut, uint8_t* tplOut, ST_ZarvoTemplate* tpl,
                       uint8_t* frame) {
  const char* name = "zarvo_GetFpImageAndTpl";
  const ST_ZarvoConfigInfo& c = *g_zarvoConfigInfo;
  ST_ZarvoImgeBuf& b = *g_fp_image_buf;
  const uint32_t n = c.cols * c.rows;
  // A mode other than 0 or 1 keeps both thresholds at 0, leaves the library state as it was and
  // runs no non-finger check. Only a failed measure or a zero area or quality can then refuse the
  // image.
  uint32_t quality_thr = 0, area_thr = 0;
  if (mode == 0) {
    g_libState = 1;
    quality_thr = c.ImageQualityScore;
    area_thr = c.ImageValidAreaPercent;
  } else if (mode == 1) {
    g_libState = 2;
    quality_thr = c.ImageVerifyQualityScore;
    area_thr = c.ImageVerifyValidAreaPercent;
  }
  // The value is kept because it is also the result on success: the caller gets the read's own
  // result, 0 or more, not a fixed 0.
  const int read = c.McuInterrupMode == 0 ? GetFpImage(frame, 0) : GetFpImageSimple(frame, 0);
  if (read < 0) {
    SX_LOGE_FN(name, "%s...Get Image error, ret = %d", name, FP_RET_ERROR);
    return FP_RET_ERROR;
  }
  // The frame buffer can hold more than the image; only the first cols x rows bytes are taken.
  std::memcpy(b.g_fpImageBuf, frame, n);
  ST_FpSensorImageInfo info{};
  bool by_callback = false, refused = false;
  const int m = sx_test_measure(&info, &by_callback, &refused, nullptr);
  // Stored before the gates, so the measures of a refused image can be read afterwards.
  g_lastImageQuality = info.quality;
  g_lastImageArea = info.area;
  g_lastImageCond = info.cond;
  std::memcpy(b.g_fpImageBufAlg, b.g_fpImageBuf, n);
  if (m < 0 || info.area == 0 || info.quality == 0) {
    SX_LOGE_FN(name, "%s...SxGetImageQuality error, NOT finger image, ret = %d", name, FP_RET_NOT_FINGER);
    return FP_RET_NOT_FINGER;
  }
  if (info.quality < quality_thr) {
    SX_LOGE_FN(name, "%s...poor image quality(= %d),threshold = %d, error, ret = %d", name, info.quality,
               static_cast<int>(quality_thr), FP_RET_LOW_QUALITY);
    return FP_RET_LOW_QUALITY;
  }
  if (info.area < area_thr) {
    SX_LOGE_FN(name, "%s...image area is too small(= %d),threshold = %d, error, ret = %d", name, info.area,
               static_cast<int>(area_thr), FP_RET_LOW_AREA);
    return FP_RET_LOW_AREA;
  }
  int v = 0;
  // Here the non-finger check follows the gates, while prepare() in the image flows runs it before
  // the measure. A poor image of something else is therefore reported as low quality here.
  if (mode == 0 && c.EnrollNonFingerDetect == 1) v = zarvo_EnrollNonFingerPredict(b.g_fpImageBuf);
  if (mode == 1 && c.IdentifyNonFingerDetect == 1) v = zarvo_IdentifyNonFingerPredict(b.g_fpImageBuf);
  if (v != 0) {
    SX_LOGE_FN(name, "%s...NOT finger image, value = %d, ret = %d", name, v, FP_RET_NOT_FINGER);
    return FP_RET_NOT_FINGER;
  }
  // Taken from frame and not from g_fpImageBuf, and only after all checks have passed. If the
  // extraction or the serialisation then fails, imageOut has been written although the call
  // reports an error.
  std::memcpy(imageOut, frame, n);
  // This flow extracts from g_fpImageBuf directly, so the buffer need not hold the captured image
  // afterwards. The measures already taken are passed along.
  const int t = SxGetTemplate(b.g_fpImageBuf, tpl, &info);
  if (t != 0) {
    SX_LOGE_FN(name, "%s...SxGetTemplate() = %d, error, ret = %d", name, t, t);
    return t;
  }
  // tplOut has no length argument, so the caller must provide room for the largest template the
  // matcher can produce.
  const int s = SxZarvoTemplateToData(tpl, lenOut, tplOut);
  if (s != 0) {
    SX_LOGE_FN(name, "%s...SxZarvoTemplateToData() = %d, error, ret = %d", name, s, FP_RET_ERROR);
    return FP_RET_ERROR;
  }
  return read;
}

}  // namespace

int zarvo_GetFpImageAndTpl(uint8_t mode, uint8_t* imageOut, uint32_t* lenOut, uint8_t* tplOut) {
  zarvo_DestroyRescanImage();
  int r = FP_RET_ERROR;
  if (imageOut == nullptr || lenOut == nullptr || tplOut == nullptr) {
    // n is tested for 0 first, which stands for absent resources. Both sizes matter: the frame
    // read writes up to frame_read_bytes() and the image copies read n bytes, so either one above
    // 25600 would run past the buffer.
    SX_LOGE("%s...input error, ret = %d", __func__, FP_RET_ERROR);
  } else if (const uint32_t n = sx_flow_image_bytes(); n == 0 || n > kFrameBufBytes ||
                                                       frame_read_bytes() > kFrameBufBytes) {
    // The frame and the image must fit the frame buffer.
    SX_LOGE("%s...image size error, size = %d, frame = %d, ret = %d", __func__, static_cast<int>(n),
            static_cast<int>(frame_read_bytes()), FP_RET_ERROR);
  } else {
    // The template lives to the end of this block, past every use in image_and_template(), and is
    // released however that call ends.
    const working_template w;
    if (w.tpl == nullptr) {
      SX_LOGE("%s...template_cur = NULL, ret = %d", __func__, FP_RET_ERROR);
    } else {
      g_tplTestMode = 1;
      auto* frame = static_cast<uint8_t*>(SxAlloc(static_cast<int>(kFrameBufBytes)));
      if (frame == nullptr) {
        SX_LOGE("%s...SxAlloc image buf error!, ret = %d", __func__, FP_RET_ERROR);
      } else {
        // Bytes that the read does not fill are zero and not leftovers of earlier memory, in case
        // it delivers less than the image size.
        std::memset(frame, 0, kFrameBufBytes);
        r = image_and_template(mode, imageOut, lenOut, tplOut, w.tpl, frame);
        SxFree(frame);
      }
    }
  }
  // Reached from every branch, since the failures above only leave r at the error code.
  g_libState = 0;
  return r;
}

int zarvo_EnrollFrrFarByTpl(uint8_t slot, uint8_t index, const uint8_t* data, uint32_t len) {
  const char* name = __func__;
  // Set before the template is created and the checks run; the single exit at the end puts it back
  // to 0.
  g_libState = 1;
  g_classifierRate = 0.0f;
  zarvo_DestroyRescanImage();
  int r = FP_RET_ERROR;
  const ST_ZarvoConfigInfo* cfg = g_zarvoConfigInfo;
  // Released on return. Unlike the image enrollment, this one does not hand its template to
  // g_lastTemplate.
  const working_template w;
  ST_ZarvoTemplate* tpl = w.tpl;
  // The slot and index come with the client's record.
  if (cfg == nullptr || slot >= SX_MAX_FINGERS) {
    SX_LOGE("%s...input error, fingerId = %d, ret = %d", name, slot, FP_RET_ERROR);
  } else if (tpl == nullptr) {
    SX_LOGE("%s...template_cur = NULL, ret = %d", name, FP_RET_ERROR);
  } else if (decode_template(data, len, tpl) == 0) {
    const ST_ZarvoConfigInfo& c = *cfg;
    SX_LOGI("%s...tplSize = 0x%x", name, static_cast<unsigned>(len));
    g_tplTestMode = 1;
    r = FP_RET_OK;
    // Movement is checked before duplicates, as in the test enrollment on images. A refusal here
    // skips both the duplicate check and the enrollment.
    if (c.EnrollmentTipsEn != 0) {
      const int m = SxEnrollTipsTemplate(c.EnrollmentTipsEn, tpl, slot, index, c.EnrollmentTipsMinArea,
                                         c.EnrollmentTipsMaxArea, c.EnrollmentTipsMode, c.EnrollmentTipsDeltaAngle);
      if (m != 0) {
        SX_LOGE("%s...should move a little! SxEnrollTipsTemplate() = %d, ret = %d", name, m, FP_RET_MOVE_LITTLE);
        r = FP_RET_MOVE_LITTLE;
      }
    }
    if (r == FP_RET_OK && c.EnrollmentDuplicateCheckEn == 1) {
      int16_t finger = 0, update = 0;
      ST_HMatrix h{};
      const int d = SxVerifyByTemplate(tpl, &finger, &update, &h, c.VerifyQuicklyEn);
      // The test for -1 only picks the log line. Results whose low 16 bits are not 0 all let the
      // enrollment go on; 0 and 0x10000 both count as a duplicate.
      if (d == -1) {
        SX_LOGD("%s...The finger is new, not existence!", name);
      } else if ((d & 0xFFFF) == 0) {
        SX_LOGE("%s...The finger(%d) already existence, enroll failed!, ret = %d", name, slot, FP_RET_DUPLICATE);
        r = FP_RET_DUPLICATE;
      }
    }
    if (r == FP_RET_OK) {
      uint8_t result_byte = 0;
      // The index comes from the caller and is not counted here; g_frrFarEnrollCnt, which the
      // image enrollment uses, stays as it is.
      const int e = SxEnrollByTemplate(tpl, slot, index, &result_byte);
      if (e != 0) {
        SX_LOGE("%s...fail to enroll! SxEnrollByTemplate() = %d, ret = %d", name, e, FP_RET_FAIL);
        r = FP_RET_FAIL;
      } else {
        SX_LOGI("%s...enroll success!, ret = %d, enroll_index = %d", name, FP_RET_OK, index);
      }
    }
  }
  g_libState = 0;
  return r;
}

int zarvo_IdentifyFrrFarByTpl(uint8_t* fingerOut, uint8_t* flagOut, uint32_t len, const uint8_t* data) {
  const char* name = __func__;
  zarvo_DestroyRescanImage();
  g_classifierRate = 0.0f;
  int r = FP_RET_ERROR;
  // With a null pointer nothing is written to the outputs. Past this test they hold 255 and 0
  // until a verification has run, so a refused template leaves those values.
  if (fingerOut == nullptr || flagOut == nullptr || data == nullptr) {
    SX_LOGE("%s...input error, ret = %d", name, FP_RET_ERROR);
    g_libState = 0;
    return r;
  }
  *fingerOut = 255;
  *flagOut = 0;
  g_libState = 2;
  g_tplTestMode = 1;
  const working_template w;
  if (w.tpl == nullptr) {
    SX_LOGE("%s...fail to enroll! template_cur = NULL, ret = %d", name, FP_RET_ERROR);
  } else if (decode_template(data, len, w.tpl) != 0) {
    SX_LOGE("%s...fail to enroll! SxDataToZarvoTemplate() != 0, ret = %d", name, FP_RET_ERROR);
  } else {
    int16_t finger = 0, update = 0;
    ST_HMatrix h{};
    // One verification and no retry: the retries of the image flows work by extracting again, and
    // here there is no image to extract from.
    const int v = SxVerifyByTemplate(w.tpl, &finger, &update, &h, 1);
    if (v == 0) {
      SX_LOGI("%s...identify success!, ret = %d", name, FP_RET_OK);
      r = FP_RET_OK;
    } else {
      SX_LOGE("%s...identify fail! SxVerifyByTemplate() = %d, error, ret = %d", name, v, FP_RET_FAIL);
      r = FP_RET_FAIL;
    }
    *fingerOut = static_cast<uint8_t>(finger);
    *flagOut = static_cast<uint8_t>(update);
  }
  g_libState = 0;
  return r;
}

int zarvo_GetImageTemplate(uint8_t* image, uint32_t* lenOut, uint8_t* tplOut) {
  if (image == nullptr || lenOut == nullptr || tplOut == nullptr) {
    SX_LOGE("%s...input error, ret = %d", __func__, FP_RET_ERROR);
    return FP_RET_ERROR;
  }
  // Created before the extraction and released on each return below.
  const working_template w;
  if (w.tpl == nullptr) {
    SX_LOGE("%s...template_cur = NULL, ret = %d", __func__, -2);
    return -2;
  }
  int r = 0;
  // The null argument leaves the measuring to the matcher, so no gate is applied here: whatever
  // the matcher can extract is serialised. The extraction's own code appears in the log only; the
  // caller gets -3.
  const int t = SxGetTemplate(image, w.tpl, nullptr);
  if (t != 0) {
    SX_LOGE("%s...SxGetTemplate() = %d, error, ret = %d", __func__, t, -3);
    r = -3;
  } else {
    const int s = SxZarvoTemplateToData(w.tpl, lenOut, tplOut);
    if (s != 0) {
      SX_LOGE("%s...SxZarvoTemplateToData() = %d, error, ret = %d", __func__, s, -4);
      r = -4;
    }
    SX_LOGI("%s...tpl size = %d", __func__, static_cast<int>(*lenOut));
  }
  g_libState = 0;
  return r;
}

int zarvo_VerifyTwoTemplate(uint32_t len1, const uint8_t* sample, uint32_t len2, const uint8_t* tpl,
                            uint32_t threshold, ST_HMatrix* hOut) {
  const char* name = __func__;
  if (sample == nullptr || tpl == nullptr) {
    SX_LOGE("%s...input error, ret = %d", name, FP_RET_ERROR);
    g_libState = 0;
    return FP_RET_ERROR;
  }
  g_libState = 2;
  g_tplTestMode = 1;
  int r = FP_RET_ERROR;
  // Both are released on return. If only one could be created, the test below refuses the call and
  // the other is still released.
  const working_template a, b;
  // The matcher always writes a transform.
  ST_HMatrix own{};
  // Lets the rest of the function write through h without asking whether the caller wants the
  // transform.
  ST_HMatrix* h = hOut != nullptr ? hOut : &own;
  if (a.tpl == nullptr || b.tpl == nullptr) {
    SX_LOGE("%s...fail to enroll! template_cur = NULL, ret = %d", name, FP_RET_ERROR);
  } else if (decode_template(sample, len1, a.tpl) != 0) {
    SX_LOGE("%s...fail to get sample template! SxDataToZarvoTemplate() != 0, ret = %d", name, -3);
    r = -3;
  } else if (decode_template(tpl, len2, b.tpl) != 0) {
    SX_LOGE("%s...fail to get template! SxDataToZarvoTemplate() != 0, ret = %d", name, -4);
    r = -4;
  } else {
    uint32_t s = SxVerifyTwoTemplate(a.tpl, b.tpl, h, 1, 1);
    // A forward score of 0 rules out the second attempt, and a score that already reaches the
    // threshold does not need it.
    if (s != 0 && s < threshold) {
      ST_HMatrix reverse{};
      const uint32_t s2 = SxVerifyTwoTemplate(b.tpl, a.tpl, &reverse, 1, 1);
      // With threshold 50, a forward score of 30 and a reverse score of 60 the call succeeds. With
      // 45 it still fails, but h then belongs to the reverse match. A tie keeps the forward
      // transform.
      if (s2 > s) {
        // The reverse match maps in the opposite direction, so its transform is inverted to keep
        // the direction the caller expects.
        SxInvertHmatrix(h, &reverse);
        s = s2;
      }
    }
    // A threshold of 0 accepts every score, 0 included, because an unsigned score is never below
    // it.
    if (s < threshold) {
      SX_LOGE("%s...identify fail! SxVerifyTwoTemplate() = %d, error, ret = %d", name, static_cast<int>(s),
              FP_RET_FAIL);
      r = FP_RET_FAIL;
    } else {
      SX_LOGI("%s...identify success!, ret = %d", name, FP_RET_OK);
      r = FP_RET_OK;
    }
  }
  g_libState = 0;
  return r;
}

uint32_t zarvo_GetTransformOverlapRate(uint32_t rows, uint32_t cols, const float* T) {
  if (T == nullptr) return 0;
  // Formed in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and be taken for an empty grid.
  const uint64_t total = static_cast<uint64_t>(rows) * cols;
  if (total == 0) return 0;
  // A coordinate counts when its truncation lands inside 0 .. limit - 1;
  // values out of int range (and NaN) never do.
  const auto inside = [](float v, uint32_t limit) {
    // The range is tested before the cast, because converting a float that does not fit an int is
    // undefined. The upper limit is the largest float below 2^31. Written as a negated condition,
    // it also turns NaN away, as NaN fails both comparisons.
    if (!(v > -1.0f && v < 2147483520.0f)) return false;
    // The cast truncates toward zero, so -0.9 becomes 0 and still counts as inside.
    const int k = static_cast<int>(v);
    return k >= 0 && static_cast<uint32_t>(k) < limit;
  };
  uint64_t count = 0;
  for (uint32_t j = 0; j < cols; ++j) {
    const float fj = static_cast<float>(j);
    for (uint32_t i = 0; i < rows; ++i) {
      const float fi = static_cast<float>(i);
      // j is the column and i the row; the first three floats give the new column, the last three
      // the new row, each with its shift at the end. Adding 0.5 turns the truncation into rounding
      // for positive values. On a 10 x 10 grid a pure shift of 5 columns gives x = j + 5.5, inside
      // for j from 0 to 4, so the rate is 50.
      const float x = T[2] + T[0] * fj + T[1] * fi + 0.5f;
      const float y = T[5] + T[3] * fj + T[4] * fi + 0.5f;
      if (inside(x, cols) && inside(y, rows)) ++count;
    }
  }
  // Multiplied before the division and in 64 bits, so nothing is lost early. The result is rounded
  // down: 2 pixels of 3 give 66.
  return static_cast<uint32_t>(count * 100 / total);
}

// Passes straight through to the matcher, without a check of the arguments and without touching
// the library state.
int zarvo_LoadCurrentUpdateTemplate(int16_t slot, int16_t index, uint16_t len, const uint8_t* data) {
  return SxLoadCurrentUpdateTemplate(slot, index, len, data);
}

int zarvo_GetSlideEnrollImageCnt() {
  const char* name = __func__;
  const uint32_t n = sx_flow_image_bytes();
  if (n == 0) {
    SX_LOGE("%s...library not initialised, ret = %d", name, FP_RET_ERROR);
    return FP_RET_ERROR;
  }
  const ST_ZarvoConfigInfo& c = *g_zarvoConfigInfo;
  // The shared image buffer serves as the first of two frames, so its previous contents are lost.
  // The second frame needs memory of its own, since the movement check compares two at a time.
  uint8_t* buf = g_fp_image_buf->g_fpImageBuf;
  auto* work = static_cast<uint8_t*>(SxAlloc(static_cast<int>(n)));
  if (work == nullptr) {
    SX_LOGE("%s...SxAlloc image buf error!, ret = %d", name, FP_RET_ERROR);
    return FP_RET_ERROR;
  }
  // The measure's result is not looked at. Should it leave the area unwritten, the preset 255
  // stands, and the loops below treat the frame as usable.
  const auto area_of = [](const uint8_t* image) {
    ST_FpSensorImageInfo info;
    std::memset(&info, 255, sizeof info);
    SxGetImageQuality(image, &info);
    return info.area;
  };
  uint8_t index = 0;
  // Frames are numbered from 1, so the last one has the number frames.
  uint32_t frames = zarvo_get_sensor_image_num(&index);
  SX_LOGI("%s...get_img_num = %d, get_img_index = %d", name, static_cast<int>(frames), index);
  int r = FP_RET_ERROR;
  if (frames == 0) {
    SX_LOGE("%s...NOT finger image, ret = %d", name, FP_RET_ERROR);
  } else {
    // Leading frames without a finger.
    uint32_t k = 1;
    // Marking a frame does not renumber the list; the removal waits until all passes are done. If
    // no frame has an area, k ends at frames + 1 and the next loop does not run.
    for (; k <= frames; ++k) {
      zarvo_get_sensor_image_buff(buf, n, k);
      if (area_of(buf) != 0) break;
      zarvo_set_sensor_image_invalid(k);
    }
    // A frame that covers the same area as the one before it adds nothing.
    for (uint32_t i = k; i < frames; ++i) {
      zarvo_get_sensor_image_buff(buf, n, i);
      zarvo_get_sensor_image_buff(work, n, i + 1);
      const int v = SxCoverArea(buf, work, static_cast<uint16_t>(c.rows), static_cast<uint16_t>(c.cols), 5,
                                c.CoverAreaScale);
      // Both 1 and -1 drop the later frame; other results keep it.
      if (v == 1 || v == -1) zarvo_set_sensor_image_invalid(i + 1);
    }
    // Trailing frames of small area.
    uint32_t m = frames;
    // Walks back from the end and stops at the first frame with enough area. With areas 60, 70,
    // 20, 10 and a threshold of 30, frames 4 and 3 are marked and m ends at 2. Small frames before
    // that point stay.
    while (m != 0) {
      zarvo_get_sensor_image_buff(work, n, m);
      // An area equal to the threshold is not enough here, while the enrollment gates accept it.
      if (area_of(work) > c.ImageValidAreaPercent) break;
      zarvo_set_sensor_image_invalid(m);
      --m;
    }
    SX_LOGI("%s...3...last_valid_image = %d", name, static_cast<int>(m));
    // Only now do the marked frames leave the list and the numbers change, so no frame number from
    // above may be used after this call.
    zarvo_delete_invalid_sensor_image();
    // Counted again because the passes can mark the same frame twice; adding up the marks would
    // give a wrong number.
    frames = zarvo_get_sensor_image_num(&index);
    SX_LOGD("%s...4...get_img_num = %d, get_img_index = %d", name, static_cast<int>(frames), index);
    if (frames == 0) {
      SX_LOGE("%s...NOT finger image, ret = %d", name, FP_RET_ERROR);
    } else {
      r = static_cast<int>(frames);
    }
  }
  // Shared by all outcomes after the allocation, so a new early return above would have to free
  // the buffer itself.
  SxFree(work);
  return r;
}
