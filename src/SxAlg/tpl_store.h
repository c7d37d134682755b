// The byte forms of the template records, for the matcher's modules: the
// 2792-byte template, the 44-byte feature and the 268240-byte finger, each
// written and read field by field, and the offsets that the loaders check
// before anything is copied.
#pragma once
#include <cstdint>

#include "SxAlg.h"
#include "base/codec.h"

// Offsets inside the 2792-byte template form.
inline constexpr int SX_TPL_OFF_NFEATURE = 4;   // n0, n1
inline constexpr int SX_TPL_OFF_AREA = 7;
inline constexpr int SX_TPL_OFF_QUALITY = 8;
inline constexpr int SX_TPL_OFF_EXTRA_AREA = 11;
inline constexpr int SX_TPL_OFF_ROOT = 12;
inline constexpr int SX_TPL_OFF_HMATRIX = 1200;
inline constexpr int SX_TPL_OFF_BIN_WORDS = 1240;
inline constexpr int SX_TPL_OFF_BIN_IMAGE = 1248;
inline constexpr int SX_TPL_OFF_PACKED = 2408;
// Offsets inside the 268240-byte finger form.
inline constexpr int SX_ENROLL_OFF_ORDER = MAX_SUBTEMPLATES_PER_FINGER * SX_TPL_RECORD_SIZE;  // 268032
inline constexpr int SX_ENROLL_OFF_COUNT = 268224;
inline constexpr int SX_ENROLL_OFF_VALID = 268226;
inline constexpr int SX_ENROLL_OFF_RESULT = 268228;
inline constexpr int SX_ENROLL_OFF_TPL_SIZE = 268232;
inline constexpr int SX_ENROLL_OFF_AREA = 268236;

// n0 + n1.
inline int SxTemplateFeatureCount(const ST_ZarvoTemplate& t) { return t.nFeatureNum[0] + t.nFeatureNum[1]; }

// Writes t's 2792-byte form; the pointer word is written as 0 (readers
// ignore it, and a heap address has no business outside).
void SxPutZarvoTemplate(yk_writer& w, const ST_ZarvoTemplate& t);
// Reads a 2792-byte form into *t (every byte, reserved ones included);
// pTemplateFeature becomes nullptr, so the caller frees any array first.
void SxGetZarvoTemplate(yk_reader& r, ST_ZarvoTemplate* t);
// n features, 44 bytes each.
void SxPutFeatures(yk_writer& w, const ST_Feature* f, int n);
void SxGetFeatures(yk_reader& r, ST_Feature* f, int n);
// The finger's 268240-byte form; reading leaves every sub-template without
// a feature array (free them first).
void SxPutEnrollTemplate(yk_writer& w, const ST_ZarvoEnrollTemplate& f);
void SxGetEnrollTemplate(yk_reader& r, ST_ZarvoEnrollTemplate* f);
