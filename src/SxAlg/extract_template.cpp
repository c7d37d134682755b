// Template extraction: a sensor image of the configured size becomes a
// template (features with binary descriptors, valid-pixel mask, measures,
// binary image). The image is worked on in place; callers pass a copy.
#define SX_LOG_FILE "../src/SxAlg"
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "SxAlg/alg_state.h"
#include "SxAlg/image_front.h"
#include "SxCore.h"
#include "SxImgEnhance.h"
#include "SxImgProc/scratch.h"
#include "SxImgQualityCalc.h"
#include "SxLog.h"
#include "SxMatchCheck.h"
#include "enhance_toolkit.h"
#include "image_filters.h"
#include "spatial_filter.h"

namespace {

// Pixels above this are saturated: not valid for the mask.
constexpr uint8_t kValidMax = 250;
// What the pixels outside the trusted finger area become.
constexpr uint8_t kFillValue = 128;
// The lighter enrollment extraction's own extractor settings.
constexpr uint16_t kEnrollKpNum = 50;
// Stands in for gAlgInfor.contrThr, as kEnrollCurvThr does for gAlgInfor.curvThr; the enrollment
// extraction still takes intvls and sigma from gAlgInfor.
constexpr float kEnrollContrThr = 0.04f;
constexpr int kEnrollCurvThr = 15;
// The enrollment path measures no area, so this constant fills the area field of ST_OctvArea where
// SxGetTemplate passes the measured one.
constexpr uint8_t kEnrollArea = 50;
// The descriptor grid.
constexpr int kDescrWidth = 4;
constexpr int kDescrHistBins = 8;

// An 8-bit image released on scope exit.
class owned_image {
 public:
  // Rows come first, so callers write (H, W). A failed creation leaves a null pointer, which
  // callers must test through operator bool before using get().
  owned_image(int rows, int cols) {
    const ST_Size size{rows, cols};
    p_ = SxCreateImage(&size, DEPTH_8U);
  }
  ~owned_image() { SxReleaseImage(&p_); }
  // Two copies would release the same image twice, hence no copying.
  owned_image(const owned_image&) = delete;
  owned_image& operator=(const owned_image&) = delete;
  ST_Image* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  ST_Image* p_ = nullptr;
};

// The two feature arrays an extraction hands out, freed on scope exit.
struct extracted_features {
  // Starts at zero so the counts read as "no features" until an extractor writes them.
  ST_ExtremumNum counts{};
  ST_Feature* maxima = nullptr;
  ST_Feature* minima = nullptr;
  extracted_features() = default;
  ~extracted_features() {
    SxSafeFree(maxima);
    SxSafeFree(minima);
  }
  extracted_features(const extracted_features&) = delete;
  extracted_features& operator=(const extracted_features&) = delete;
};

// Bits run from the lowest one up within each byte: i = 11 sets bit 3 of byte 1. It only ever sets
// bits, so a mask that is rebuilt must be cleared first.
void set_bit(uint8_t* bits, int64_t i) { bits[i >> 3] = static_cast<uint8_t>(bits[i >> 3] | (1u << (i & 7))); }

// Copies packed rows (width bytes each) into img's rows.
void copy_rows_in(const uint8_t* src, ST_Image* img) {
  // The source advances by width and the target by rowStep, so padded image rows are handled and
  // their padding bytes stay untouched.
  for (int r = 0; r < img->height; ++r)
    std::memcpy(img->imageData + static_cast<size_t>(r) * static_cast<size_t>(img->rowStep),
                src + static_cast<size_t>(r) * static_cast<size_t>(img->width), static_cast<size_t>(img->width));
}

// Runs op(pixels) on img as packed rows: in place when its rows have no
// padding, else on a packed copy that is copied back. -2 without memory for
// the copy.
template <class Op>
int on_packed_rows(ST_Image* img, Op op) {
  // Without padding, op works directly on the image's own pixels and its result code is passed
  // through.
  if (img->rowStep == img->width) return op(img->imageData);
  const int64_t n = static_cast<int64_t>(img->width) * img->height;
  SxWorkBlock<uint8_t> packed(n);
  if (!packed) return -2;
  for (int r = 0; r < img->height; ++r)
    std::memcpy(packed.get() + static_cast<size_t>(r) * static_cast<size_t>(img->width),
                img->imageData + static_cast<size_t>(r) * static_cast<size_t>(img->rowStep),
                static_cast<size_t>(img->width));
  const int rc = op(packed.get());
  // The packed copy goes back whatever op returned, so a failing op leaves the same partial result
  // as it would in place.
  copy_rows_in(packed.get(), img);
  return rc;
}

// One extraction with the extractor of the algorithm mode (Mfb in mode 1).
void run_extractor(extracted_features* out, int intvls, float sigma, float contrThr, int curvThr, int imgDbl,
                   ST_Image* img, ST_OctvArea octvArea, const uint8_t* valid, const uint8_t* bad, ST_ExtractFlag flag,
                   float ptScale) {
  // Both extractors share one signature, so the mode only selects the function. The arrays they
  // return belong to out, whose destructor frees them.
  auto* extractor = gSensorInfor.algoMode == 1 ? &SxGetMfbFeatures : &SxGetMfsFeatures;
  extractor(&out->counts, intvls, sigma, contrThr, curvThr, imgDbl, kDescrWidth, kDescrHistBins, img, octvArea, valid,
            bad, flag, ptScale, &out->maxima, &out->minima);
}

// The template's feature part: n0 maxima then n1 minima in one new array.
// A missing array counts no features. 0; -1 without memory.
int fill_features(ST_ZarvoTemplate* tpl, const extracted_features& f) {
  // The count is limited to 0..SX_FEATURE_SET_MAX, so a negative or oversized value from the
  // extractor can neither shrink the allocation below zero nor stretch the copies. A null array
  // counts as 0 whatever its counter says.
  const auto count = [](const ST_Feature* a, int32_t n) {
    return a == nullptr ? 0 : std::clamp<int32_t>(n, 0, SX_FEATURE_SET_MAX);
  };
  const int n0 = count(f.maxima, f.counts.nMaxExtremum);
  const int n1 = count(f.minima, f.counts.nMinExtremum);
  auto* feats = static_cast<ST_Feature*>(SxSafeAlloc((n0 + n1) * static_cast<int>(sizeof(ST_Feature))));
  if (feats == nullptr) {
    SX_LOGE("SxGetTemplate...zarvoTemplate->pTemplateFeature == NULL, ret = %d", -1);
    return -1;
  }
  // Maxima occupy indices 0..n0-1 and minima n0..n0+n1-1. Readers find the border through
  // nFeatureNum[0]; with 30 maxima and 20 minima the first minimum sits at index 30.
  if (n0 > 0) std::memcpy(feats, f.maxima, static_cast<size_t>(n0) * sizeof(ST_Feature));
  if (n1 > 0) std::memcpy(feats + n0, f.minima, static_cast<size_t>(n1) * sizeof(ST_Feature));
  // The template owns the new array from here on. The previous pointer is overwritten without
  // being freed, so restart_template must have run before.
  tpl->pTemplateFeature = feats;
  tpl->featureType = 2;
  tpl->nFeatureNum[0] = static_cast<uint8_t>(n0);
  tpl->nFeatureNum[1] = static_cast<uint8_t>(n1);
  return 0;
}

// The template's binary image from the feature image (or, with the
// enhancement chain, from its own source). The generators' failures leave
// the binary image empty; the template stays usable without it.
void fill_bin_image(ST_ZarvoTemplate* tpl, const ST_Image* featImg, const ST_Image* enhanceSrc) {
  uint64_t* words = tpl->binImage;
  uint16_t wordNum = 0;
  tpl->binWordNum = 0;
  // The enhancement source takes precedence over the small-sensor choice: when it is given,
  // smallSensor is not looked at.
  if (enhanceSrc != nullptr)
    SxRepairGenBinImgForSamllSensor(enhanceSrc, &words, &wordNum);
  else if (gSensorInfor.smallSensor == 1)
    SxGenBinImgForSamllSensor(featImg, &words, &wordNum);
  else
    SxGenBinImg(featImg, &words, &wordNum);
  // The stored count never exceeds the template's word capacity, even if a generator reports more.
  // A generator that leaves wordNum alone yields 0, the empty image.
  tpl->binWordNum = std::min<int32_t>(wordNum, SX_TPL_BIN_WORDS);
}

void log_alg_infor(const char* fn) {
  SX_LOGV("%s...gAlgInfor.intvls = %d, gAlgInfor.sigma = %f, gAlgInfor.contrThr = %f, gAlgInfor.curvThr = %d", fn,
          gAlgInfor.intvls, static_cast<double>(gAlgInfor.sigma), static_cast<double>(gAlgInfor.contrThr),
          gAlgInfor.curvThr);
}

// Both extractions need an image and a template (error record naming fn).
bool arguments_present(const char* fn, const uint8_t* image, const ST_ZarvoTemplate* tpl) {
  if (image == nullptr) {
    SX_LOGE_FN(fn, "%s...pImageBuff = NULL, ret = %d", fn, -1);
    return false;
  }
  if (tpl == nullptr) {
    SX_LOGE_FN(fn, "%s...zarvo_template = NULL, ret = %d", fn, -1);
    return false;
  }
  return true;
}

// Checks the configured size and starts the template afresh (old features
// freed, every byte zero). False (error record) when the size does not fit.
bool restart_template(const char* fn, ST_ZarvoTemplate* tpl) {
  // The features must be freed before the memset, which wipes the only pointer to them. The
  // template therefore has to be zeroed or validly filled on entry, not raw memory.
  SxFreeTemplateFeatures(tpl);
  std::memset(static_cast<void*>(tpl), 0, sizeof *tpl);
  // The size is checked after the reset, so a rejected size still leaves an empty template rather
  // than the old contents.
  if (SxTemplateSizeFits(gSensorInfor.width, gSensorInfor.height)) return true;
  SX_LOGE("%s...image size error, width = %d, height = %d, ret = %d", fn, gSensorInfor.width, gSensorInfor.height,
          -1);
  return false;
}

}  // namespace

// The product is formed in 64 bits so that large dimensions cannot overflow and pass the limit by
// accident.
bool SxTemplateSizeFits(int width, int height) {
  return width > 0 && height > 0 && static_cast<int64_t>(width) * height <= SX_TPL_MAX_PIXELS;
}

// Size, radius and gain are set on every call, before filtering, so no setting left by an earlier
// call with another radius carries over. The image is filtered in place and the filter's own
// result is returned.
int SxRunSpaFilter(uint8_t* img, int width, int height, uint16_t radius) {
  SxSetSpaFilterSize(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
  SxSetSpaFilterRadius(radius);
  SxSetSpaFilterGain(0.0f);
  return SxSpaFilter(img, 20);
}

// Fills goodMap with one byte per pixel, 1 for good. A pixel is bad when its local mean is 255,
// and the erosion then widens the bad regions into their surroundings. Returns -1 for bad
// arguments, -2 when memory or the mean fails, -3 when the erosion fails; by then goodMap already
// holds the uneroded map.
int SxBadPixselDetect(const uint8_t* image, int rows, int cols, uint8_t* goodMap) {
  if (image == nullptr || goodMap == nullptr || rows < 0 || cols < 0) return -1;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  SxWorkBlock<uint8_t> mean(n);
  if (!mean) {
    SX_LOGE("'%s' SxSafeAlloc error, ret = -2", __func__);
    return -2;
  }
  if (SxMeanImage(image, rows, cols, 1, mean.get()) != 0) {
    SX_LOGE("'%s' SxMeanImage error, ret = %d", __func__, -2);
    return -2;
  }
  for (int64_t i = 0; i < n; ++i) goodMap[i] = mean.get()[i] == 255 ? 0 : 1;
  // SxErosion takes the columns before the rows, the reverse of SxMeanImage above; swapping them
  // would misread images that are not square.
  if (SxErosion(goodMap, cols, rows, 2) != 0) {
    SX_LOGE("'%s' SxErosion error, ret = %d", __func__, -3);
    return -3;
  }
  return 0;
}

// Builds the full template in stages: optional stretch, measures, masks, filtering, mask choice,
// feature extraction, binary image. The image buffer is altered along the way, so each stage
// depends on its place in the order. Returns 0, -1 for bad arguments, size or memory, -2 when the
// mode 4 mask fails, -3 when the extractor gives no array. After the reset, each failure leaves
// the template zeroed, since it is first written once the features exist.
int SxGetTemplate(uint8_t* image, ST_ZarvoTemplate* tpl, const ST_FpSensorImageInfo* info) {
  if (!arguments_present(__func__, image, tpl)) return -1;
  SxFreeTemplateFeatures(tpl);
  const int W = gSensorInfor.width;
  const int H = gSensorInfor.height;
  // The size is tested here as well because the stretch touches the pixels before restart_template
  // makes its own check.
  if (gSensorInfor.imageStretchEn == 1 && SxTemplateSizeFits(W, H)) {
    const uint64_t t0 = sx_func_time_mark();
    SxNonLinearStretch_U8(image, H, W, image);
    const uint64_t t1 = sx_func_time_mark();
    SX_LOG_COST_TIME("SxNonLinearStretch_U8", t0, t1);
  }
  if (!restart_template(__func__, tpl)) return -1;
  const int64_t N = static_cast<int64_t>(W) * H;
  const uint8_t mode = gSensorInfor.algoMode;
  const bool mode4 = mode == 4;

  SxWorkBlock<uint8_t> V(SX_TPL_MASK_BYTES), B(SX_TPL_MASK_BYTES), valid(N);
  if (!V || !B || !valid) {
    SX_LOGE("%s...SxSafeAlloc = NULL, ret = %d", __func__, -1);
    return -1;
  }
  // The resize target is one and a half times the image in each direction, with integer division:
  // 80 becomes 120 and 81 becomes 121. Only mode 4 uses it, but it is created in each mode.
  owned_image featImg(H, W), binSrc(H, W), resized(3 * H / 2, 3 * W / 2);
  if (!featImg || !binSrc || !resized) {
    SX_LOGE("%s...SxCreateImage() = NULL, ret = %d", __func__, -1);
    return -1;
  }
  SX_LOGV("%s...templatePixValid sucess!", __func__);

  uint8_t area = 0, quality = 0, cond = 0, contrast = 0;
  // Measures supplied by the caller are taken as they are. Otherwise they are computed here, after
  // the stretch but before any filter changes the pixels.
  if (info != nullptr) {
    area = info->area;
    quality = info->quality;
    cond = info->cond;
    contrast = info->contrast;
  } else {
    const uint64_t t0 = sx_func_time_mark();
    SxCalcImgQuality(image, static_cast<uint16_t>(W), static_cast<uint16_t>(H), &area, &quality, &cond, &contrast,
                     nullptr);
    const uint64_t t1 = sx_func_time_mark();
    SX_LOG_COST_TIME("SxGetImageQualityInter", t0, t1);
  }

  int64_t validCount = 0;
  for (int64_t i = 0; i < N; ++i) {
    // The limit itself is still valid: 250 gives 1, 251 gives 0. This must run before the filters,
    // which rewrite the grey values the test relies on.
    valid.get()[i] = image[i] <= kValidMax ? 1 : 0;
    if (valid.get()[i] != 0) {
      set_bit(V.get(), i);
      ++validCount;
    }
  }
  if (gSensorInfor.badPixBitRef == 1) {
    SxWorkBlock<uint8_t> goodMap(N);
    if (!goodMap) {
      SX_LOGE("%s...SxSafeAlloc = NULL, ret = %d", __func__, -1);
      return -1;
    }
    SxBadPixselDetect(image, H, W, goodMap.get());
    std::memset(B.get(), 0, SX_TPL_MASK_BYTES);
    for (int64_t i = 0; i < N; ++i)
      if (goodMap.get()[i] == 1) set_bit(B.get(), i);
  }

  SxWorkBlock<uint8_t> F(N), G(N);
  if (!F || !G) {
    SX_LOGE("%s...SxSafeAlloc = NULL, ret = %d", __func__, -1);
    return -1;
  }
  int64_t darkCount = 0, bothCount = 0;  // T: pixels with G; A: with F and G
  // Mode 4 keeps a copy of the unfiltered image in F, because its mask is computed further down,
  // after image has been normalized and filtered. In the other modes F and G are 0/1 masks
  // instead.
  if (mode4) {
    std::memcpy(F.get(), image, static_cast<size_t>(N));
  } else {
    SxForegroundMask_u8(image, H, W, F.get(), G.get());
    for (int64_t i = 0; i < N; ++i) {
      darkCount += G.get()[i] == 1;
      bothCount += F.get()[i] == 1 && G.get()[i] == 1;
    }
  }
  if (mode4 && gImproveFeatureFlag == 0) SxProfileNormalize_u8(image, H, W);
  // The radius is 4 in mode 3 and 5 otherwise. The local normalization of mode 4 depends on spaEn
  // too and follows the filter.
  if (gSensorInfor.spaEn == 1) {
    SxRunSpaFilter(image, W, H, mode == 3 ? 4 : 5);
    if (mode4) SxLocalNormalize_u8(image, H, W, 7);
  }
  // Saved before the fill value is written, so the enhancement chain for the binary image sees the
  // filtered pixels without the flat 128 areas.
  copy_rows_in(image, binSrc.get());

  if (mode4) {
    // The saturation mask is dropped and rebuilt: F is band-passed in place, its local variance
    // decides G, and a pixel stays valid only when G accepts it and it was not saturated.
    std::memset(V.get(), 0, SX_TPL_MASK_BYTES);
    if (SxBoxBandPass_u8(F.get(), H, W, 11) != 0 || SxLocalVarianceMask_u8(F.get(), H, W, 9, 9.0f, G.get()) != 0) {
      SX_LOGE("%s...valid mask error, ret = %d", __func__, -2);
      return -2;
    }
    for (int64_t i = 0; i < N; ++i)
      if (G.get()[i] != 0 && valid.get()[i] == 1) set_bit(V.get(), i);
  } else {
    // With N = 10000, a is 9000 and b is 2000. For validCount 9500 and bothCount 7600 the
    // difference is 1900, so the foreground masks are used. With bothCount 7400 it is 2100, and
    // the saturation mask stays.
    const auto a = static_cast<int64_t>(static_cast<double>(N) * 0.9);
    const auto b = static_cast<int64_t>(static_cast<double>(N) * 0.2);
    if ((validCount >= a || bothCount >= a) && std::llabs(validCount - bothCount) <= b) {
      // The foreground masks are trusted: they replace the saturation mask.
      std::memset(V.get(), 0, SX_TPL_MASK_BYTES);
      // G is required only while it covers less than nine tenths of the image; from there on F
      // alone decides.
      const bool needBoth = darkCount < a;
      for (int64_t i = 0; i < N; ++i) {
        const bool inside = F.get()[i] == 1 && (!needBoth || G.get()[i] == 1);
        if (inside)
          set_bit(V.get(), i);
        else
          image[i] = kFillValue;
      }
    } else {
      // V keeps the saturation mask built earlier; just the saturated pixels are flattened so that
      // they offer no contrast to the extractor.
      for (int64_t i = 0; i < N; ++i)
        if (valid.get()[i] == 0) image[i] = kFillValue;
    }
  }
  // Without the algorithm state there is no update record to note it in.
  if (gZarvoTempupdateInfor != nullptr) gZarvoTempupdateInfor->sampleArea = area;
  // Taken after the filling, unlike binSrc, so that the extractor works on an image whose rejected
  // pixels are flat.
  copy_rows_in(image, featImg.get());
  log_alg_infor(__func__);

  extracted_features feats;
  {
    const uint64_t t0 = sx_func_time_mark();
    // Modes 2 and 4 give type 1, mode 3 gives type 2 and the rest give 0. SxGetTemplateForEnroll
    // maps mode 3 differently.
    const uint8_t descrType = mode == 2 || mode == 4 ? 1 : mode == 3 ? 2 : 0;
    const ST_ExtractFlag flag{descrType, mode, static_cast<uint8_t>(W), static_cast<uint8_t>(mode4 ? 1 : 0)};
    // Mode 4 enlarges the image itself and passes imgDbl 0 where the other branch passes 1. V and
    // B stay at the original size; the scale 0.667 is about the inverse of the 3/2 enlargement, so
    // position 120 corresponds to about 80.
    if (mode4) {
      // The resize target's rows are packed.
      ST_Image* r = resized.get();
      r->rowStep = r->width;
      SxBilinearResize_u8(image, H, W, r->imageData, r->height, r->width);
      run_extractor(&feats, gAlgInfor.intvls, gAlgInfor.sigma, gAlgInfor.contrThr, gAlgInfor.curvThr, 0, r,
                    ST_OctvArea{1, area, {0, 0}}, V.get(), B.get(), flag, 0.667f);
    } else {
      run_extractor(&feats, gAlgInfor.intvls, gAlgInfor.sigma, gAlgInfor.contrThr, gAlgInfor.curvThr, 1,
                    featImg.get(), ST_OctvArea{2, area, {0, 0}}, V.get(), B.get(), flag, 1.0f);
    }
    const uint64_t t1 = sx_func_time_mark();
    SX_LOG_COST_TIME("SxGetMfsFeatures", t0, t1);
  }
  // The globals receive the extractor's raw counts, before fill_features limits them, and are
  // updated even when the check below ends with -3.
  gMaxNum = feats.counts.nMaxExtremum;
  gMinNum = feats.counts.nMinExtremum;
  SX_LOGV("%s...SxGetMfsFeatures sucess!", __func__);
  // One missing array is acceptable, for example an image with maxima only; the extraction fails
  // only when both are missing.
  if (feats.maxima == nullptr && feats.minima == nullptr) {
    SX_LOGE("%s...(featSamp1 == NULL) && (featSamp2 == NULL), ret = %d", __func__, -3);
    return -3;
  }
  if (fill_features(tpl, feats) != 0) return -1;
  // V is stored here in its final form, after the branch above has settled which mask applies.
  std::memcpy(tpl->templatePixValid, V.get(), SX_TPL_MASK_BYTES);
  tpl->templateArea = area;
  tpl->templateQuality = quality;
  tpl->templateCond = cond;
  tpl->templateContrast = contrast;
  SX_LOGI("%s...Area = %d, Quality = %d, Condition = %d", __func__, area, quality, cond);

  // This runs after the extraction because it changes featImg, which from here on serves only the
  // binary image.
  if (mode4) on_packed_rows(featImg.get(), [H, W](uint8_t* px) { return SxGuidedEnhance_u8(px, H, W); });
  const uint64_t t0 = sx_func_time_mark();
  fill_bin_image(tpl, featImg.get(), gSensorInfor.binImageEnhance == 1 ? binSrc.get() : nullptr);
  const uint64_t t1 = sx_func_time_mark();
  SX_LOG_COST_TIME("SxGenBinImg", t0, t1);
  return 0;
}

// Builds a reduced template holding just features and a binary image. The valid-pixel mask and the
// area, quality, condition and contrast fields keep the zeros from restart_template, so code that
// needs them must use SxGetTemplate. Returns 0, -1 for bad arguments, size or memory, -3 when no
// array comes back.
int SxGetTemplateForEnroll(uint8_t* image, ST_ZarvoTemplate* tpl) {
  if (!arguments_present(__func__, image, tpl)) return -1;
  if (!restart_template(__func__, tpl)) return -1;
  const int W = gSensorInfor.width;
  const int H = gSensorInfor.height;
  const uint8_t mode = gSensorInfor.algoMode;
  if (gSensorInfor.spaEn == 1) SxRunSpaFilter(image, W, H, 5);
  owned_image featImg(H, W);
  if (!featImg) {
    SX_LOGE("SxGetTemplate...SxCreateImage() = NULL, ret = %d", -1);
    return -1;
  }
  copy_rows_in(image, featImg.get());
  log_alg_infor(__func__);

  // The enrollment extraction runs with its own cap and without the maps.
  const uint16_t savedKpNum = gCoreParam.kpNum;
  const uint8_t savedValid = gCoreParam.validBitRef;
  const uint8_t savedBad = gCoreParam.badPixBitRef;
  // These are shared globals, so the lines up to the restore must not return early; otherwise
  // later extractions would run with the enrollment values.
  gCoreParam.kpNum = kEnrollKpNum;
  gCoreParam.validBitRef = 0;
  gCoreParam.badPixBitRef = 0;
  extracted_features feats;
  const uint64_t t0 = sx_func_time_mark();
  // Mode 3 gets type 1 here, against type 2 in SxGetTemplate.
  const uint8_t descrType = mode >= 2 ? 1 : 0;
  // The null masks go with the two reference flags cleared above. The mode field of the flag is 0,
  // although run_extractor still picks the extractor by the configured mode.
  run_extractor(&feats, gAlgInfor.intvls, gAlgInfor.sigma, kEnrollContrThr, kEnrollCurvThr, 1, featImg.get(),
                ST_OctvArea{1, kEnrollArea, {0, 0}}, nullptr, nullptr, ST_ExtractFlag{descrType, 0, 0, 0}, 1.0f);
  const uint64_t t1 = sx_func_time_mark();
  // Restored right after the extraction, ahead of the checks below, so the failing paths leave the
  // globals as they were found.
  gCoreParam.kpNum = savedKpNum;
  gCoreParam.validBitRef = savedValid;
  gCoreParam.badPixBitRef = savedBad;
  SX_LOG_COST_TIME("SxGetMfsFeatures", t0, t1);
  SX_LOGV("%s...SxGetMfsFeatures sucess!", __func__);
  if (feats.maxima == nullptr && feats.minima == nullptr) {
    SX_LOGE("SxGetTemplate...(featSamp1 == NULL) && (featSamp2 == NULL), ret = %d", -3);
    return -3;
  }
  if (fill_features(tpl, feats) != 0) return -1;
  // Without an enhancement source the binary image comes from featImg, even when binImageEnhance
  // is 1.
  fill_bin_image(tpl, featImg.get(), nullptr);
  return 0;
}
