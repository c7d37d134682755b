// The matching layer's internals shared by two-template matching, the
// sub-template cross-check and verification (and their tests): the scratch
// transform of the RANSAC rounds, the reverse-match flag, the helpers of the
// two-template matcher and the cross-check (SxTemplateCrossCheck.cpp) with
// its candidate record.
#pragma once
#include <cstdint>

#include "SxAlg.h"
#include "SxContourProc.h"  // ST_Transform2x3

// ===================== two-template matching =====================

// Receives every RANSAC result of the matcher (scratch, no meaning between
// calls).
extern ST_HMatrix gRansacHmatrix;
// 1 while verification runs a reverse match (the enrolled sub-template as
// the sample); the matcher copies it into the record's reverseFlag and then
// leaves the record's template-side measures alone.
extern uint8_t gReverseMatchFlag;

// Sample features that reappear in tpl under hMatrix (sample -> template):
// a sample feature mapped inside the height x width image recurs when some
// template feature lies within 1 pixel in both axes. Each side's feature
// count is taken in 8 bits. *percent = recurring x 100 / (inside + 1). The
// two unnamed arguments are not read. 0 with *percent 0 (error record for a
// missing image or transform) when an argument is missing.
uint8_t SxCalImageRecurPoints(const uint64_t* tplBin, const uint64_t* sampleBin, const void*, const void*,
                              const ST_ZarvoTemplate* sample, const ST_ZarvoTemplate* tpl, const ST_HMatrix* hMatrix,
                              uint8_t* percent, uint16_t height, uint16_t width);

// The score of sample against sub-template subIndex of finger fingerIdx
// (SxVerifyTwoTemplate); 0 for a null argument, a slot outside 0..4, a
// finger not marked complete or an index outside its sub-templates.
int16_t SxVerifySubTemplate(ST_ZarvoTemplate* sample, int16_t subIndex, int fingerIdx, ST_HMatrix* hMatrix,
                            uint8_t recallEn);

// Matches sample against the valid slots of the negative template buffer,
// newest first (forward, then reverse, recall off): 1 at the first slot
// whose match score reaches threshold (its hit flag set), else 0 (also
// without the buffer or a sample).
int SxVerifyNegativeTemplateBuf(ST_ZarvoTemplate* sample, int32_t threshold);

// The template buffer's slot bookkeeping and the negative buffer's flags
// back to their start values (templates and positions kept). Always 0.
int SxResetTemplateBuffers();

// Descriptor pairs of a and b guided by the prior transform t (b -> a:
// b's features mapped into cols x rows and within 20 pixels of a's), then
// one RANSAC per orientation bin: *count = the largest consensus and *out
// its transform (b -> a; written only when some bin yields one). 0; -1 for
// a null argument; -2 without memory.
int SxGuidedMatchRansac(const ST_ZarvoTemplate* a, const ST_ZarvoTemplate* b, int cols, int rows, const float* t,
                        ST_HMatrix* out, int* count);

// 256 minus the Hamming distance of two 32-byte descriptors.
int16_t SxBinDescriptorSimilarity(const uint8_t* a, const uint8_t* b);

// The best and the runner-up similarity of descr over the n features of
// set, in array order: *bestIdx = the first feature reaching the best, the
// runner-up the largest over the others (a tie with the best included);
// -1 for each when there is none (n 0, or n 1 for the runner-up).
void SxDescriptorBestTwo(const uint8_t* descr, const ST_Feature* set, int n, int* best, int* bestIdx, int* second);

// ===================== sub-template cross-check =====================

// The candidate verification hands to the cross-check.
struct ST_VerifyCandidate {
  uint8_t rootIndex;    // root of the candidate sub-template
  uint8_t subIndex;     // the candidate sub-template
  int32_t score;
  int32_t matchScore;   // the record's values after the candidate's match
  int32_t overlapSize;
  float ration;
  ST_HMatrix hToRoot;   // sample -> the candidate's root
  ST_HMatrix hToSub;    // sample -> the candidate
};

// Features a copy of the cross-check holds.
inline constexpr int SX_CROSS_COPY_FEATURES = 250;

// Confirms a rotated candidate on its siblings (the finger's other
// sub-templates under the same root): 1 a sibling confirms; -1 none does
// while some was examined to the end or disagreed (also for a null sample,
// finger or order); 0 no sibling passed the gates; -2 without memory.
// order holds the finger's 96 sub-template indices in search order.
int32_t SxTemplate2TemplateMatch(const ST_ZarvoTemplate* sample, const ST_ZarvoEnrollTemplate* finger,
                                 const uint8_t* order, int32_t height, int32_t width, ST_VerifyCandidate candidate,
                                 int32_t minMatch);

// A zero-filled template with room for SX_CROSS_COPY_FEATURES features and
// no features counted; nullptr without memory. Release with
// SxReleaseZarvoTemplate.
ST_ZarvoTemplate* SxSafeAllocTemplateForCopy();

// dst (from SxSafeAllocTemplateForCopy) = src's fields with only the
// features whose image under T falls on the width x height image (a 5-pixel
// margin scaled by the rotation; positions unchanged), at most
// SX_CROSS_COPY_FEATURES of them. 0; -1 (dst untouched) for a missing
// argument or feature array.
int32_t SxInitCrossTemplate(const ST_ZarvoTemplate* src, const ST_Transform2x3* T, int32_t width, int32_t height,
                            ST_ZarvoTemplate* dst);

// Valid mask pixels whose image under the rotation T (16.16 fixed point)
// lies on the image within margin, as a 16-bit count; -1 for a missing mask
// or transform or without memory.
int32_t SxCalWarpedMaskCover(const uint8_t* mask, int32_t width, int32_t height, const ST_Transform2x3* T,
                             int32_t margin);

// The extra acceptance check of verification: always 0.
int32_t SxVerifyExtraCheck(const ST_ZarvoTemplate* sample, const ST_HMatrix* hMatrix, int32_t height, int32_t width);

// dst = src's fields with its own copy of src's features (dst's earlier
// array freed). 0; -1 for a null argument, or without memory (dst then
// holds no features and counts none).
int SxCopyZarvoTemplate(ST_ZarvoTemplate* dst, const ST_ZarvoTemplate* src);

// A new template with src's fields and its own copy of src's features;
// nullptr for a null src or without memory.
ST_ZarvoTemplate* SxDuplicateZarvoTemplate(const ST_ZarvoTemplate* src);
