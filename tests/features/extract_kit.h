// Running the two extractors in tests: the arguments the template
// extraction passes, the two result arrays copied out and freed, a hash of
// a result, and generated sensor windows.
#pragma once
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "SxCore.h"
#include "SxImgProc.h"
#include "features/features_kit.h"
#include "sim/fingergen/fingergen.h"

namespace feattest {

enum class extractor { mfs, mfb };

// The arguments of one call, defaulting to what SxGetTemplate passes in
// algorithm mode 0 (Mfs) or 1 (Mfb).
struct extract_call {
  extractor which = extractor::mfs;
  int intvls = 3;
  float sigma = 1.6f;
  float contrThr = 0.02f;
  int curvThr = 15;
  int imgDbl = 1;
  int descrWidth = 4;
  int descrHistBins = 8;
  uint8_t octvs = 2;
  uint8_t area = 100;
  const uint8_t* validFlg = nullptr;
  const uint8_t* badPix = nullptr;
  uint8_t descrType = 0;
  uint8_t resizedImg = 0;
  float ptScale = 1.0f;
};

struct extract_result {
  ST_ExtremumNum counts{-1, -1};
  bool maxima_set = false, minima_set = false;  // the call wrote the pointer
  bool maxima_null = false, minima_null = false;
  std::vector<ST_Feature> maxima, minima;
};

// A sentinel the call must either replace or leave.
inline ST_Feature* untouched_mark() {
  static ST_Feature mark{};
  return &mark;
}

// Runs the call on img (nullptr allowed) and copies the arrays out.
inline extract_result run_extract(const extract_call& c, ST_Image* img, bool preset_null = false) {
  extract_result r;
  ST_Feature* f1 = preset_null ? nullptr : untouched_mark();
  ST_Feature* f2 = preset_null ? nullptr : untouched_mark();
  const ST_OctvArea oa{c.octvs, c.area, {0, 0}};
  const ST_ExtractFlag fl{c.descrType, 0, 0, c.resizedImg};
  auto fn = c.which == extractor::mfs ? SxGetMfsFeatures : SxGetMfbFeatures;
  fn(&r.counts, c.intvls, c.sigma, c.contrThr, c.curvThr, c.imgDbl, c.descrWidth, c.descrHistBins, img, oa,
     c.validFlg, c.badPix, fl, c.ptScale, &f1, &f2);
  r.maxima_set = f1 != untouched_mark() || preset_null;
  r.minima_set = f2 != untouched_mark() || preset_null;
  r.maxima_null = f1 == nullptr;
  r.minima_null = f2 == nullptr;
  if (f1 != untouched_mark() && f1 != nullptr) {
    r.maxima.assign(f1, f1 + std::max(0, r.counts.nMaxExtremum));
    SxSafeFree(f1);
  }
  if (f2 != untouched_mark() && f2 != nullptr) {
    r.minima.assign(f2, f2 + std::max(0, r.counts.nMinExtremum));
    SxSafeFree(f2);
  }
  return r;
}

inline bool same_features(const std::vector<ST_Feature>& a, const std::vector<ST_Feature>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(ST_Feature)) == 0);
}

inline bool same_result(const extract_result& a, const extract_result& b) {
  return a.counts.nMaxExtremum == b.counts.nMaxExtremum && a.counts.nMinExtremum == b.counts.nMinExtremum &&
         same_features(a.maxima, b.maxima) && same_features(a.minima, b.minima);
}

// FNV-1a over the counts and every feature's x, y, ori bits and descriptor.
inline uint64_t result_hash(const extract_result& r) {
  uint64_t h = 0xcbf29ce484222325ull;
  auto byte = [&h](uint8_t b) {
    h ^= b;
    h *= 0x100000001b3ull;
  };
  auto word = [&byte](uint32_t w) {
    for (int k = 0; k < 4; ++k) byte(static_cast<uint8_t>(w >> (8 * k)));
  };
  word(static_cast<uint32_t>(r.counts.nMaxExtremum));
  word(static_cast<uint32_t>(r.counts.nMinExtremum));
  for (const auto* set : {&r.maxima, &r.minima})
    for (const ST_Feature& f : *set) {
      word(std::bit_cast<uint32_t>(f.x));
      word(std::bit_cast<uint32_t>(f.y));
      word(std::bit_cast<uint32_t>(f.ori));
      for (uint8_t b : f.descr) byte(b);
    }
  return h;
}

inline int hamming(const ST_Feature& a, const ST_Feature& b) {
  int d = 0;
  for (int k = 0; k < 32; ++k) d += std::popcount(static_cast<unsigned>(a.descr[k] ^ b.descr[k]));
  return d;
}

// A master print of a seed and an impression of it.
inline fingergen::master test_master(uint64_t seed, int w = 240, int h = 280) {
  fingergen::master_params mp{};
  mp.seed = seed;
  mp.width = w;
  mp.height = h;
  return fingergen::make_master(mp);
}

inline fingergen::impression test_impression(const fingergen::master& m, uint64_t seed, int w, int h,
                                             fingergen::placement place, float noise = 0.01f, float elastic = 0.0f) {
  fingergen::impression_params ip{};
  ip.seed = seed;
  ip.width = w;
  ip.height = h;
  ip.fixed_placement = true;
  ip.place = place;
  ip.noise = noise;
  ip.elastic = elastic;
  return fingergen::make_impression(m, ip);
}

// The grey pixels of an impression as an 8-bit ST_Image.
inline primtest::st_ptr grey_image(const fingergen::impression& imp) {
  return primtest::make_st(primkit::image<uint8_t>(imp.height, imp.width, imp.grey));
}

}  // namespace feattest
