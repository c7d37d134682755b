// The two extractors, Mfs and Mfb: one run of initial image, pyramids,
// extrema, scales, masks, orientations, selection and descriptors, with the
// differences of the two variants in between.
#define SX_LOG_FILE "../src/SxCore"
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "SxCore.h"
#include "SxCore/grad_cache.h"
#include "SxImgProc/scratch.h"
#include "SxLog.h"

namespace {

enum class kind : uint8_t { mfs, mfb };

// The names a variant's records carry.
struct variant {
  kind k;
  const char* func;     // the extractor
  const char* oriFunc;  // its orientation stage
  // Stage names of the timing records that differ between the two.
  const char* storageStage;
  const char* scalesStage;
  const char* orisStage;
};

constexpr variant kMfs{kind::mfs, "SxGetMfsFeatures", "SxCalcMfsFeatureOris", "SxCreateMemStorage",
                       "SxCalcFeatureScales", "SxCalcMfsFeatureOris"};
constexpr variant kMfb{kind::mfb, "SxGetMfbFeatures", "SxCalcBriskFeatureOris", "SxCreateMemStorage x 2",
                       "SxCalcFeatureScales x 2", "SxCalcMfsFeatureOris x 2"};

// The storages of one extraction, in the order they are made.
enum storage_slot { kExtrema, kOris, kMaxima, kMinima, kSlots };

// Everything one extraction holds. The destructor gives all of it back:
// detection data still attached to any sequence, the pyramids, the
// storages and the scratch record.
class extraction {
 public:
  extraction(const variant& v, int octvs, int intvls) : v_(v), octvs_(octvs), levels_(intvls + 3) {}
  ~extraction() {
    SxReleaseImage(&init);
    SxReleasePyr(&gauss, octvs_, levels_);
    SxReleasePyr(&dog, octvs_, levels_);
    bool first = true;
    for (int s = 0; s < kSlots; ++s) {
      if (storages[s] == nullptr) continue;
      release_storage(static_cast<storage_slot>(s));
      if (first) SX_LOGV("%s...SxReleaseMemStorage(&storage1)", v_.func);
      first = false;
    }
    SxSafeFree(scratch);
    for (ST_Feature*& a : arrays) SxSafeFree(a);
  }
  extraction(const extraction&) = delete;
  extraction& operator=(const extraction&) = delete;

  // A new default storage in slot s and a feature sequence in it (the
  // extrema storage gets its sequence from the detection).
  bool open(storage_slot s, bool withSeq = true) {
    storages[s] = SxCreateMemStorage(0);
    if (storages[s] == nullptr) return false;
    if (!withSeq) return true;
    seqs[s] = SxCreateSeq(static_cast<int>(sizeof(ST_Seq)), static_cast<int>(sizeof(ST_RawFeature)), storages[s]);
    return seqs[s] != nullptr;
  }

  void release_storage(storage_slot s) {
    if (seqs[s] != nullptr) sx_free_all_ddata(seqs[s]);
    seqs[s] = nullptr;
    SxReleaseMemStorage(&storages[s]);
  }

  // Every level of both pyramids is there (a level whose image could not be
  // made is missing).
  bool pyramids_complete() const {
    for (int o = 0; o < octvs_; ++o)
      for (int i = 0; i < levels_; ++i)
        if (gauss[o][i] == nullptr || dog[o][i] == nullptr) return false;
    return true;
  }

  // From here on the DoG images are the gradient cache: clears the planes
  // of the intervals the features lie on, as far as their Gaussian levels'
  // pixels reach. No one reads the other levels again.
  void clear_dog(ST_Seq* features) {
    for (int o = 0; o < octvs_; ++o) {
      unsigned used = 0;
      sx_for_each_raw(features, [&](const ST_RawFeature* f) {
        const ST_DetectionData* d = f->ddata;
        if (d != nullptr && d->octv == o && d->intv >= 1 && d->intv <= SX_MAX_INTVLS) used |= 1u << d->intv;
      });
      for (int s = 1; s <= SX_MAX_INTVLS; ++s) {
        if ((used & (1u << s)) == 0 || s >= levels_) continue;
        const size_t need = sx_grad_plane_need(gauss[o][s]) * sizeof(float);
        for (const int l : {s - 1, s + 2}) {
          if (l >= levels_) continue;
          ST_Image* plane = dog[o][l];
          std::memset(plane->imageData, 0, std::min(need, static_cast<size_t>(plane->imageSize)));
        }
      }
    }
  }

  // Pops the last feature and frees its detection data.
  void drop_last(ST_Seq* q) {
    SxSeqPop(q, scratch);
    SxSafeFree(scratch->ddata);
    scratch->ddata = nullptr;
  }

  ST_Image* init = nullptr;
  ST_Image*** gauss = nullptr;
  ST_Image*** dog = nullptr;
  std::array<ST_MemStorage*, kSlots> storages{};
  std::array<ST_Seq*, kSlots> seqs{};
  ST_RawFeature* scratch = nullptr;
  std::array<ST_Feature*, 2> arrays{};  // maxima, minima until handed out
  uint64_t stageStart = 0;              // when the last timed stage began

 private:
  const variant& v_;
  int octvs_;
  int levels_;
};

// The orientation stage: each feature gets its dominant orientation in
// place and a copy per further strong peak in oris. 0, or a negative code
// when the histogram or a copy cannot be made.
int orientation_stage(const variant& v, ST_Seq* features, ST_Seq* oris, ST_Image*** gauss, ST_Image*** dog) {
  if (features == nullptr || gauss == nullptr || dog == nullptr) {
    SX_LOGE_FN(v.oriFunc, "%s...(features == NULL) || (gauss_pyr == NULL) || (dogPyr == NULL)", v.oriFunc);
    return -1;
  }
  SxWorkBlock<float> hist(SX_ORI_BINS);
  if (!hist) {
    SX_LOGE_FN(v.oriFunc, "%s...hist == NULL", v.oriFunc);
    return -2;
  }
  const int n = features->total;
  for (int i = 0; i < n; ++i) {
    std::memset(hist.get(), 0, sizeof(float) * SX_ORI_BINS);
    auto* feat = static_cast<ST_RawFeature*>(SxGetSeqElem(features, i));
    const ST_DetectionData* d = feat->ddata;
    const ST_Image* img = gauss[d->octv][d->intv];
    if (v.k == kind::mfs) SxMfsOriHist(img, dog[d->octv], d->r, d->c, d->intv, hist.get());
    else SxMfbOriHist(img, dog[d->octv], d->r, d->c, d->intv, hist.get());
    SxSmoothOriHist(hist.get());
    SxSmoothOriHist(hist.get());
    int index = 0;
    const float omax = SxDominantOri(hist.get(), &index);
    const int rc = SxAddGoodOriFeatures(oris, hist.get(), index, feat, 0.8f * omax);
    if (rc != 0) return rc;
  }
  return 0;
}

// Moves every element of from, front first, to the end of to. false when a
// push fails (that element's detection data is freed).
bool append_all(ST_Seq* from, ST_Seq* to, ST_RawFeature* scratch) {
  while (from->total > 0) {
    SxSeqPopFront(from, scratch);
    if (SxSeqPush(to, scratch) == nullptr) {
      SxSafeFree(scratch->ddata);
      return false;
    }
  }
  return true;
}

// The strongest limit features go to the maxima or the minima set (each
// up to SX_FEATURE_SET_MAX; an overflow is dropped), the rest are dropped.
// false when a push fails.
bool select_sets(ST_Seq* features, int limit, ST_Seq* maxima, ST_Seq* minima, ST_RawFeature* scratch) {
  for (int taken = 0; features->total > 0; ++taken) {
    SxSeqPopFront(features, scratch);
    ST_Seq* to = scratch->isMax != 0 ? maxima : minima;
    if (taken >= limit || to->total >= SX_FEATURE_SET_MAX) {
      SxSafeFree(scratch->ddata);
      continue;
    }
    if (SxSeqPush(to, scratch) == nullptr) {
      SxSafeFree(scratch->ddata);
      return false;
    }
  }
  return true;
}

// Describes one set into a new array. nullptr when the array cannot be had
// or the descriptors fail.
ST_Feature* describe(const variant& v, ST_Seq* set, ST_Image*** gauss, ST_Image*** dog) {
  if (!SxBlockFits<ST_Feature>(set->total)) return nullptr;
  auto* out = static_cast<ST_Feature*>(SxSafeAlloc(static_cast<int>(sizeof(ST_Feature)) * set->total));
  if (out == nullptr) return nullptr;
  const int rc = v.k == kind::mfs ? SxComputeDescriptors(set, out, gauss, dog, SX_DESCR_WIDTH, SX_DESCR_HIST_BINS)
                                  : SxMfbDescriptors(set, out, gauss);
  if (rc != 0) {
    SxSafeFree(out);
    return nullptr;
  }
  return out;
}

struct extract_args {
  ST_ExtremumNum* counts;
  int intvls;
  float sigma;
  float contrThr;
  int curvThr;
  int imgDbl;
  int descrWidth;
  int descrHistBins;
  ST_Image* img;
  ST_OctvArea octvArea;
  const uint8_t* validFlg;
  const uint8_t* badPix;
  ST_ExtractFlag flag;
  float ptScale;
  ST_Feature** feat1;
  ST_Feature** feat2;
};

// How a run ended once the arguments were accepted.
enum class outcome : uint8_t { done, empty, failed };

// Steps 5 to 18 of a run; *result holds the counts on done.
outcome run(const variant& v, const extract_args& a, extraction* x, ST_ExtremumNum* result) {
  const bool mfs = v.k == kind::mfs;
  const bool resized = mfs && a.flag.resizedImg != 0;
  const int octvs = a.octvArea.octvs;
  uint64_t& t0 = x->stageStart;
  t0 = sx_func_time_mark();
  x->init = SxCreateInitImg(a.img, a.imgDbl);
  SX_LOG_COST_TIME_OF(v.func, "SxCreateInitImg", t0);
  if (x->init == nullptr) return outcome::failed;

  t0 = sx_func_time_mark();
  x->gauss = SxBuildGaussPyr(x->init, octvs, a.intvls);
  SX_LOG_COST_TIME_OF(v.func, "SxBuildGaussPyr", t0);
  SxReleaseImage(&x->init);
  if (x->gauss == nullptr) {
    SX_LOGE_FN(v.func, "%s...SxBuildGaussPyr return gaussPyr==NULL", v.func);
    return outcome::failed;
  }
  t0 = sx_func_time_mark();
  x->dog = SxBuildDogPyr(x->gauss, octvs, a.intvls);
  SX_LOG_COST_TIME_OF(v.func, "SxBuildDogPyr", t0);
  if (x->dog == nullptr) {
    SX_LOGE_FN(v.func, "%s...SxBuildDogPyr return dogPyr==NULL", v.func);
    return outcome::failed;
  }
  // A level that could not be made would silently lose its features.
  if (!x->pyramids_complete()) {
    SX_LOGE_FN(v.func, "%s...pyramid level missing", v.func);
    return outcome::failed;
  }

  t0 = sx_func_time_mark();
  const bool stored = x->open(kExtrema, false);
  SX_LOG_COST_TIME_OF(v.func, v.storageStage, t0);
  if (!stored) return outcome::failed;
  t0 = sx_func_time_mark();
  const int found = SxScaleSpaceExtrema(x->dog, octvs, a.intvls, a.curvThr, a.contrThr, &x->seqs[kExtrema],
                                        x->storages[kExtrema]);
  SX_LOG_COST_TIME_OF(v.func, "SxScaleSpaceExtrema", t0);
  if (found != 0) return outcome::failed;
  ST_Seq* features = x->seqs[kExtrema];

  x->scratch = static_cast<ST_RawFeature*>(SxSafeAlloc(static_cast<int>(sizeof(ST_RawFeature))));
  if (x->scratch == nullptr) return outcome::failed;

  if (features->total > 1) SxSeqSort(features, SxFeatureCmp, nullptr);
  if (mfs) {
    const int cap = resized ? SX_DETECT_CAP_RESIZED : SX_DETECT_CAP;
    while (features->total > cap) x->drop_last(features);
  } else if (features->total > SX_DETECT_CAP) {
    x->drop_last(features);  // the Mfb extractor drops only the weakest one
  }

  t0 = sx_func_time_mark();
  SxCalcFeatureScales(features, a.intvls, a.sigma);
  SX_LOG_COST_TIME_OF(v.func, v.scalesStage, t0);
  if (a.imgDbl != 0) SxAdjustForImgDbl(features);
  x->clear_dog(features);

  const int height = a.img->height, width = a.img->width;
  const bool masks = mfs ? !resized : true;
  if (masks && a.octvArea.area < 100 && gCoreParam.validBitRef != 0 &&
      SxInValidPixelSet(features, a.validFlg, height, width) != 0)
    return outcome::failed;
  if (masks && gCoreParam.badPixBitRef == 1 && SxInValidPixelSet(features, a.badPix, height, width) != 0)
    return outcome::failed;

  t0 = sx_func_time_mark();
  int rc = -2;
  if (x->open(kOris)) rc = orientation_stage(v, features, x->seqs[kOris], x->gauss, x->dog);
  SX_LOG_COST_TIME_OF(v.func, v.orisStage, t0);
  if (rc != 0) return outcome::failed;

  if (!x->open(kMaxima) || !x->open(kMinima)) return outcome::failed;
  ST_Seq* oris = x->seqs[kOris];
  const int total = oris->total + features->total;
  if (total < 1) return outcome::empty;
  if (oris->total > 1) SxSeqSort(oris, SxFeatureCmp, nullptr);
  if (!append_all(oris, features, x->scratch)) return outcome::failed;
  x->release_storage(kOris);
  if (resized) gCoreParam.kpNum = SX_KPNUM_RESIZED;
  const int limit = std::min<int>(total, gCoreParam.kpNum);
  if (!select_sets(features, limit, x->seqs[kMaxima], x->seqs[kMinima], x->scratch)) return outcome::failed;
  SxSafeFree(x->scratch);
  x->scratch = nullptr;

  t0 = sx_func_time_mark();
  x->arrays[0] = describe(v, x->seqs[kMaxima], x->gauss, x->dog);
  if (x->arrays[0] != nullptr) x->arrays[1] = describe(v, x->seqs[kMinima], x->gauss, x->dog);
  SX_LOG_COST_TIME_OF(v.func, "SxComputeDescriptors x 2", t0);
  if (x->arrays[1] == nullptr) return outcome::failed;
  *result = {x->seqs[kMaxima]->total, x->seqs[kMinima]->total};
  if (resized) {
    for (int s = 0; s < 2; ++s) {
      const int n = s == 0 ? result->nMaxExtremum : result->nMinExtremum;
      for (int i = 0; i < n; ++i) {
        x->arrays[s][i].x *= a.ptScale;
        x->arrays[s][i].y *= a.ptScale;
      }
    }
  }
  return outcome::done;
}

void extract(const variant& v, const extract_args& a) {
  const bool mfs = v.k == kind::mfs;
  SX_LOG_AT(mfs ? SX_LOG_DEBUG : SX_LOG_VERBOSE, "%s...sigma = %f, intvls = %d, contrThr = %f, curvThr = %d", v.func,
            static_cast<double>(a.sigma), a.intvls, static_cast<double>(a.contrThr), a.curvThr);
  if (a.counts == nullptr) {
    SX_LOGE_FN(v.func, "%s...counts == NULL", v.func);
    return;
  }
  *a.counts = {0, 0};
  const std::pair<const void*, const char*> required[] = {{a.img, "img"}, {a.feat1, "feat1"}, {a.feat2, "feat2"}};
  for (const auto& [p, name] : required) {
    if (p == nullptr) {
      SX_LOGE_FN(v.func, "%s...%s == NULL", v.func, name);
      return;
    }
  }

  const bool is56 = a.img->width == 56 && a.img->height == 56;
  if (mfs && a.flag.resizedImg != 0) gCoreParam.blurMode = 16;
  else gCoreParam.blurMode = is56 ? 0 : 4;
  if (mfs && a.flag.descrType == 1) gCoreParam.descrMode = 0;
  else if (mfs && a.flag.descrType == 2) gCoreParam.descrMode = 1;

  if (a.validFlg == nullptr && gCoreParam.validBitRef == 1) {
    SX_LOGE_FN(v.func, "%s...validFlg == NULL", v.func);
    return;
  }
  if (a.badPix == nullptr && gCoreParam.badPixBitRef == 1) {
    SX_LOGE_FN(v.func, "%s...badPixValidBitRefEn == NULL", v.func);
    return;
  }
  if (mfs && (a.descrWidth != SX_DESCR_WIDTH || a.descrHistBins != SX_DESCR_HIST_BINS)) {
    SX_LOGE_FN(v.func, "%s...descrWidth = %d, descrHistBins = %d: only 4 x 8 is defined", v.func, a.descrWidth,
               a.descrHistBins);
    return;
  }
  // The Mfb pattern samples level 4 of each octave.
  if (!mfs && a.intvls + 3 <= SX_MFB_LEVEL) {
    SX_LOGE_FN(v.func, "%s...intvls = %d: no level %d to sample", v.func, a.intvls, SX_MFB_LEVEL);
    return;
  }

  ST_ExtremumNum result{0, 0};
  outcome how = outcome::failed;
  ST_Feature* maxima = nullptr;
  ST_Feature* minima = nullptr;
  {
    extraction x(v, a.octvArea.octvs, a.intvls);
    how = run(v, a, &x, &result);
    if (how == outcome::done) {
      maxima = x.arrays[0];
      minima = x.arrays[1];
      x.arrays = {};
    }
    // The Mfb clean-up opens with the time since its last timed stage began.
    if (!mfs) {
      SX_LOG_COST_TIME_OF(v.func, "extremumNum.nMinExtremum", x.stageStart);
      SX_LOGV("%s...n2", v.func);
    }
  }
  if (how == outcome::failed) {
    *a.feat1 = nullptr;
    *a.feat2 = nullptr;
  } else if (how == outcome::done) {
    *a.feat1 = maxima;
    *a.feat2 = minima;
  }
  SX_LOGI("%s...nMaxExtremum = %d, nMinExtremum = %d", v.func, result.nMaxExtremum, result.nMinExtremum);
  *a.counts = result;
}

}  // namespace

void SxGetMfsFeatures(ST_ExtremumNum* counts, int intvls, float sigma, float contrThr, int curvThr, int imgDbl,
                      int descrWidth, int descrHistBins, ST_Image* img, ST_OctvArea octvArea, const uint8_t* validFlg,
                      const uint8_t* badPixValidBitRefEn, ST_ExtractFlag flag, float ptScale, ST_Feature** feat1,
                      ST_Feature** feat2) {
  extract(kMfs, {counts, intvls, sigma, contrThr, curvThr, imgDbl, descrWidth, descrHistBins, img, octvArea, validFlg,
                 badPixValidBitRefEn, flag, ptScale, feat1, feat2});
}

void SxGetMfbFeatures(ST_ExtremumNum* counts, int intvls, float sigma, float contrThr, int curvThr, int imgDbl,
                      int descrWidth, int descrHistBins, ST_Image* img, ST_OctvArea octvArea, const uint8_t* validFlg,
                      const uint8_t* badPixValidBitRefEn, ST_ExtractFlag flag, float ptScale, ST_Feature** feat1,
                      ST_Feature** feat2) {
  extract(kMfb, {counts, intvls, sigma, contrThr, curvThr, imgDbl, descrWidth, descrHistBins, img, octvArea, validFlg,
                 badPixValidBitRefEn, flag, ptScale, feat1, feat2});
}
