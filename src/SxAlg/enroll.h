// Internal pieces of enrollment by template, its tips and the template
// update, shared by SxAlg/enroll.cpp and SxAlg/update.cpp (and their tests).
// Images are gSensorInfor.width x height; a transform maps the new template
// (sample) into the other one.
#pragma once
#include <cstdint>

#include "SxAlg.h"
#include "SxAlg/alg_state.h"

// The configured image size, taken as 16-bit values.
inline uint32_t SxImageWidth() { return static_cast<uint16_t>(gSensorInfor.width); }
inline uint32_t SxImageHeight() { return static_cast<uint16_t>(gSensorInfor.height); }

// The finger of a slot; nullptr outside 0..4 or without algorithm state.
inline ST_ZarvoEnrollTemplate* SxFingerOf(int fingerId) {
  return fingerId >= 0 && fingerId < SX_MAX_FINGERS ? gEnrolledTemplate[fingerId] : nullptr;
}

// The finger's sub-template count, never beyond the record.
inline int SxSubCount(const ST_ZarvoEnrollTemplate* f) {
  return f->currentSubtemplatesNum < MAX_SUBTEMPLATES_PER_FINGER ? f->currentSubtemplatesNum
                                                                 : MAX_SUBTEMPLATES_PER_FINGER;
}

// The work buffers of an enrollment or update pass: one zeroed transform per
// sub-template and the coverage map of the image, released together. The
// allocators log their failure under func and return false.
struct SxMatchWork {
  ST_HMatrix** transforms = nullptr;
  int count = 0;
  uint8_t* flags = nullptr;

  bool alloc_transforms(const char* func, int n);
  bool alloc_flags(const char* func);
  void release();
  ~SxMatchWork() { release(); }
};

// Places t into the finger by its anchor: the first sub-template (index
// anchor, record sub) it matched at the update level, H the transform of t
// into it. t's root becomes the anchor when the anchor leads itself, else
// the anchor's root, reached through the anchor's own link.
void SxPlaceOnAnchor(ST_ZarvoTemplate* t, const ST_ZarvoTemplate& sub, int anchor, const ST_HMatrix& H);

// Adds to flags what the roots of matched sub-templates cover when the root
// did not match itself: for j < n with a level, its root r (r != j, r < n,
// r <= rootLimit, level of r 0), t mapped through transform j then j's link.
void SxCoverThroughRoots(const ST_ZarvoEnrollTemplate* f, int n, int rootLimit, const uint8_t* levels,
                         const ST_ZarvoTemplate* t, ST_HMatrix* const* transforms, uint8_t* flags,
                         int32_t* covered);

// Marks in flags (width x height bytes) the pixels of tpl's image that map
// through T into a valid pixel of sub and are valid in tpl; *covered (when
// given) counts the pixels newly marked, *overlap (when given, first set to
// 0) every counting pixel. Nothing happens when sub, tpl, T or flags is null.
void SxUpdateMatchPointFlg(const ST_ZarvoTemplate* sub, const ST_ZarvoTemplate* tpl, const ST_HMatrix* T,
                           uint8_t* flags, int32_t* covered, int32_t* overlap);

// Set mask bits of tpl over the width x height image; 0 for nullptr.
int SxGetValidPixelNum(const ST_ZarvoTemplate* tpl);

// Copies src's 2792 bytes into dst (dst's old feature array freed first) and
// gives dst its own copy of src's features; dst may be src. 0; -1 when the
// copy cannot be allocated or src counts features without holding them, dst
// then zeroed.
int SxCopyTemplateOwned(ST_ZarvoTemplate* dst, const ST_ZarvoTemplate* src);

// ---- overlap of the image with its image under a transform ----
// Grid positions whose mapped position, rounded (+0.5, truncated), lies
// inside the image.
uint32_t SxRoundedOverlapCount(const ST_HMatrix* T);
// The same with the mapped position kept in single precision, built
// incrementally along rows and columns.
int32_t SxUnroundedOverlapCount(const ST_HMatrix* T);
// |angle| in whole degrees, rounded half up.
uint32_t SxDeltaAngle(const ST_HMatrix* T);

// ---- the enrollment tips ----
// The answer rules of a matching pair, from the overlap percentage and the
// angle in degrees (records under the name func): version 2 (lowOverlapThr
// and below: 0; overlapThr and above: -1; then the angle against angThr)
// and version 3 (required rotation growing with the overlap).
int SxTipsRuleV2(const char* func, uint32_t deltaOverlap, uint32_t deltaAng, int32_t lowOverlapThr,
                 uint32_t overlapThr, uint8_t angThr);
int SxTipsRuleV3(const char* func, uint32_t deltaOverlap, uint32_t deltaAng, int32_t lowOverlapThr,
                 uint32_t overlapThr, uint8_t angThr);

// Compare tpl with sub-template index - 1 of the finger (index 0: nothing
// to compare, 0). 0 enroll it, -1 too much overlap (or a null template, a
// slot outside 0..4, no state, an index beyond the finger's count), -2 too
// little rotation. Version 1 ignores lowOverlapThr.
int SxEnrollTipsTemplate_v1(ST_ZarvoTemplate* tpl, int16_t fingerId, int16_t index, int32_t lowOverlapThr,
                            uint32_t overlapThr, uint8_t unused, uint8_t angThr);
int SxEnrollTipsTemplate_v2(ST_ZarvoTemplate* tpl, int16_t fingerId, int16_t index, int32_t lowOverlapThr,
                            uint32_t overlapThr, uint8_t unused, uint8_t angThr);
int SxEnrollTipsTemplate_v3(ST_ZarvoTemplate* tpl, int16_t fingerId, int16_t index, int32_t lowOverlapThr,
                            uint32_t overlapThr, uint8_t unused, uint8_t angThr);
// Version 1 against sub-templates 1..count, stopping at the first negative.
int SxEnrollTipsAllTemplate(ST_ZarvoTemplate* tpl, int16_t fingerId, int16_t count, int32_t unused0,
                            uint32_t overlapThr, uint8_t unused1, uint8_t angThr);
// The version 2 / version 3 rules for a given pair (sample matched against
// tpl); -1 for a null template or sample.
int SxSlideEnrollTipsTemplate_v1(ST_ZarvoTemplate* tpl, ST_ZarvoTemplate* sample, int32_t lowOverlapThr,
                                 uint32_t overlapThr, uint8_t unused, uint8_t angThr);
int SxSlideEnrollTipsTemplate_v2(ST_ZarvoTemplate* tpl, ST_ZarvoTemplate* sample, int32_t lowOverlapThr,
                                 uint32_t overlapThr, uint8_t unused, uint8_t angThr);
// Swipe version 2 when tipsEn >= 0x10000, else version 1, with second as
// template and first as sample; 0 when tipsEn's low byte is 0 or count < 1.
int SxSlideEnrollTipsTemplate(int32_t tipsEn, int16_t count, ST_ZarvoTemplate* first, ST_ZarvoTemplate* second,
                              int32_t lowOverlapThr, uint32_t overlapThr, uint8_t unused, uint8_t angThr);

// -1 for a null argument, 0 when A and B do not match, else the overlap
// percentage of their alignment (B as the sample).
int SxGetImageOverlap(ST_ZarvoTemplate* A, ST_ZarvoTemplate* B);
// Overlap percentage of the image under T (rounded mapping); 0 for nullptr.
int SxCalImageOverlap_v1(const ST_HMatrix* T);

// ---- the template update ----
// Replaces sub-template index of finger fingerId by src (own feature copy)
// with the match levels coin (25 bytes) and relinks the later sub-templates.
// 0; -1 on failure.
int SxTemplateReplace(int16_t fingerId, int16_t index, const ST_ZarvoTemplate* src, const uint8_t* coin);
// Recomputes extraArea of the finger's sub-templates from start on that do
// not lead themselves. 0; -1 without memory.
int SxTemplateExtraAreaRefresh(int16_t fingerId, int16_t start);
// The negative template buffer's pass with the update candidate. 0; -1 when
// the candidate has no features.
int SxNegativeTemplateBufUpdate(uint8_t update);
// Adds t to the template buffer (matchFail 1, or addFlag set) or confirms
// buffered samples that match t (matchFail 0). Always 0.
int SxTemplateBuffRefresh(ST_ZarvoTemplate* t, uint8_t matchFail, uint8_t fingerId);

// The sub-template chosen for replacement by a qualified candidate of
// newExtraArea percent and templateArea candArea, given the candidate's new
// match flags (levels 2 and 3 per sub-template); -1 when no rule finds one.
// *rule receives the deciding rule (1..4).
int SxPickReplacement(const ST_ZarvoEnrollTemplate* f, int n, int maxTpl, const uint8_t* newFlags,
                      uint8_t newExtraArea, uint8_t candArea, int* rule);
