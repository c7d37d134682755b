// The match diagnosis record: its byte form, reset, text report and the
// small getters, setters and packing helpers around it.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "SxAlg.h"
#include "SxAlg/alg_state.h"
#include "base/codec.h"

// Holds the record that matching fills in and turns it into a fixed byte form and a readable
// report. One field list, record_fields, drives both the encoder and the decoder, so the two
// directions cannot drift apart. The getters read the global record as it stands, and the text
// report adds gMatchRet, gMaxNum and gMinNum, so the output describes whatever was stored since
// SxResetMatchDebugInfo. The remaining functions serialize the sensor settings, collect classifier
// inputs and pack transforms and 2-bit values.
ST_MatchDebugInfo gZarvoMachInfo = {};
int32_t gMaxMatchNum = 0;

namespace {

// SxGetMatchDebugText returns a pointer into this one static buffer, so the text lives only until
// the next build or reset; a caller that needs it longer must copy it.
char gMatchDebugText[SX_MATCH_DEBUG_TEXT_SIZE];

// The record's fields in byte order, for the writer (encode) and the reader
// (decode) alike; each call names one field of the 625-byte form.
template <class IO, class Rec>
void record_fields(IO& io, Rec& r) {
  // Fields are packed without padding: three bytes come first, so fingerId starts at the unaligned
  // offset 3. Inserting or resizing a field moves the later offsets and changes the stored form,
  // which ends at 624 + 1 = 625 bytes.
  io.u8(r.quality);               // 0
  io.u8(r.area);                  // 1
  io.u8(r.cond);                  // 2
  io.s32(r.fingerId);             // 3
  io.s32(r.matchIndex);           // 7
  io.s32(r.updateIndex);          // 11
  io.s32(r.pointNum);             // 15
  io.s32(r.ransacScore);          // 19
  io.s32(r.binScore);             // 23
  io.s32(r.recallScore);          // 27
  io.s32(r.matchScore);           // 31
  io.u8(r.matchScoreThr);         // 35
  io.u8(r.recallEn);              // 36
  io.s32(r.uniformSizeMaxValue);  // 37
  io.s32(r.uniformSizeMinValue);  // 41
  io.f32(r.minMaxRatio);          // 45
  io.s32(r.uniformSize);          // 49
  io.s32(r.overlapSize);          // 53
  io.f32(r.ration);               // 57
  for (auto& v : r.H_matrix) io.f32(v);         // 61
  for (auto& v : r.subTempIndex) io.u8(v);      // 101
  for (auto& v : r.subTempHitCount) io.s32(v);  // 197
  io.u8(r.subTempNum);            // 581
  io.u8(r.buffEnTotalCnt);        // 582
  io.u8(r.buffEnMatchCnt);        // 583
  io.u8(r.buffEnUpdateCnt);       // 584
  for (auto& v : r.buffEnUpdateIndex) io.u8(v);  // 585
  io.u8(r.binRatioPercent);       // 601
  io.u8(r.overlapPercent);        // 602
  io.u8(r.recallMatchNum);        // 603
  io.u8(r.recurPointNum);         // 604
  io.u8(r.recurPointPercent);     // 605
  io.u8(r.sampleContrast);        // 606
  io.u8(r.tplQuality);            // 607
  io.u8(r.tplArea);               // 608
  io.u8(r.tplCond);               // 609
  io.u8(r.tplContrast);           // 610
  io.u8(r.overlapPerRow);         // 611
  io.u16(r.mismatchSpan);         // 612
  io.u16(r.mismatchArea);         // 614
  io.s32(r.ransacPerOverlap);     // 616
  io.s32(r.classifierResult);     // 620
  io.u8(r.reverseFlag);           // 624
}

struct record_writer {
  yk_writer w;
  void u8(uint8_t v) { w.u8(v); }
  void u16(uint16_t v) { w.le16(v); }
  void s32(int32_t v) { w.les32(v); }
  void f32(float v) { w.lef32(v); }
};

struct record_reader {
  yk_reader r;
  void u8(uint8_t& v) { v = r.u8(); }
  void u16(uint16_t& v) { v = r.le16(); }
  void s32(int32_t& v) { v = r.les32(); }
  void f32(float& v) { v = r.lef32(); }
};

// Formatted fragments appended at the end of the report buffer; one that
// does not fit is cut where the buffer ends, and nothing follows it.
class report_text {
 public:
  report_text(char* buf, size_t cap) : buf_(buf), cap_(cap) {}
  __attribute__((format(printf, 2, 3))) void add(const char* fmt, ...) {
    if (len_ + 1 >= cap_) return;
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf returns the uncut length, so the sum is clamped to the last usable position. With
    // cap_ 100 and len_ 90, a 20-character fragment stores 9 characters and sets len_ to 99, after
    // which the test at the top refuses further text.
    const int k = std::vsnprintf(buf_ + len_, cap_ - len_, fmt, ap);
    va_end(ap);
    if (k > 0) len_ = std::min(len_ + static_cast<size_t>(k), cap_ - 1);
  }
  size_t length() const { return len_; }

 private:
  char* buf_;
  size_t cap_;
  size_t len_ = 0;
};

// Low bits of a value truncated toward zero (modulo 2^bits, two's
// complement); 0 for a value that is not a number.
int32_t truncated_low_bits(float v, int bits) {
  // Infinities give 0 as well, since fmod of an infinity is not a number and could not be
  // converted to an integer.
  if (!std::isfinite(v)) return 0;
  const double span = static_cast<double>(1u << bits);
  // fmod brings the value inside the span before the cast, which would be undefined for a float
  // beyond int32_t. With 8 bits, 300.9 becomes 300, then 44; -3.7 becomes -3, then 253 after
  // masking, which is -3 again as an int8_t.
  const int32_t r = static_cast<int32_t>(std::fmod(std::trunc(static_cast<double>(v)), span));
  return r & static_cast<int32_t>((1u << bits) - 1u);
}

}  // namespace

int SxEncodeMatchDebugInfo(const ST_MatchDebugInfo* info, uint8_t* out) {
  if (info == nullptr || out == nullptr) return -1;
  record_writer io{yk_writer(out, SX_MATCH_DEBUG_INFO_SIZE)};
  record_fields(io, *info);
  // The position test also fails when the field list no longer adds up to the declared size.
  return io.w.failed() || io.w.pos() != SX_MATCH_DEBUG_INFO_SIZE ? -1 : 0;
}

int SxDecodeMatchDebugInfo(const uint8_t* in, ST_MatchDebugInfo* info) {
  if (in == nullptr || info == nullptr) return -1;
  // Decoding goes into a local record so that a failed read leaves the caller's info untouched.
  ST_MatchDebugInfo rec{};
  record_reader io{yk_reader(in, SX_MATCH_DEBUG_INFO_SIZE)};
  record_fields(io, rec);
  if (io.r.failed() || io.r.pos() != SX_MATCH_DEBUG_INFO_SIZE) return -1;
  *info = rec;
  return 0;
}

void SxSetMaxMatchNum(int32_t v) { gMaxMatchNum = v; }
int32_t SxGetMaxMatchNum() { return gMaxMatchNum; }
void SxResetMaxMatchNum() { gMaxMatchNum = 0; }

int SxGetMatchDebugInfo(uint8_t* out) {
  if (out == nullptr) return -1;
  return SxEncodeMatchDebugInfo(&gZarvoMachInfo, out);
}

void SxCopyMatchDebugInfo(uint8_t* out) { SxEncodeMatchDebugInfo(&gZarvoMachInfo, out); }

char* SxGetMatchDebugText(int32_t* len) {
  if (len == nullptr) return nullptr;
  std::memset(gMatchDebugText, 0, sizeof gMatchDebugText);
  const ST_MatchDebugInfo& r = gZarvoMachInfo;
  report_text t(gMatchDebugText, sizeof gMatchDebugText);
  t.add("matchRet = %d\n", gMatchRet);
  t.add("quality = %d, area = %d, cond = %d\n", r.quality, r.area, r.cond);
  t.add("maxNum = %d, minNum = %d, all = %lld\n", gMaxNum, gMinNum,
        static_cast<long long>(gMaxNum) + static_cast<long long>(gMinNum));
  t.add("fingerId = %d, matchIndex = %d, updateIndex = %d\n", r.fingerId, r.matchIndex, r.updateIndex);
  t.add("buffEnTotalCnt = %d, buffEnMatchCnt = %d, buffEnUpdateCnt = %d, updateIndex = ", r.buffEnTotalCnt,
        r.buffEnMatchCnt, r.buffEnUpdateCnt);
  if (r.buffEnUpdateCnt != 0) {
    // The count is a stored byte; the list holds 16 entries.
    const size_t n = std::min<size_t>(r.buffEnUpdateCnt, std::size(r.buffEnUpdateIndex));
    for (size_t i = 0; i < n; ++i) t.add("%d, ", r.buffEnUpdateIndex[i]);
    t.add("\n");
  } else {
    t.add("255\n");
  }
  t.add("subTempNum = %d\n", r.subTempNum);
  t.add("subTempIndex = ");
  const size_t subs = std::min<size_t>(r.subTempNum, std::size(r.subTempIndex));
  for (size_t i = 0; i < subs; ++i) t.add("%d-%d, ", r.subTempIndex[i], r.subTempHitCount[i]);
  t.add("\n");
  if (gSensorInfor.adjustMatchEn == 1)
    t.add("continueSucessUpdateNum = %d, continueSucessMatchNum = %d\n", gAutoMatchLevelInfor.continueSucessUpdateNum,
          gAutoMatchLevelInfor.continueSucessMatchNum);
  t.add("ransacScore = %d, binScore = %d, recallScore = %d, recallEn = %d, matchScoreThr = %d\n", r.ransacScore,
        r.binScore, r.recallScore, r.recallEn, r.matchScoreThr);
  t.add("uniformSizeMaxValue = %d, uniformSizeMinValue = %d, minMaxRatio = %.6f\n", r.uniformSizeMaxValue,
        r.uniformSizeMinValue, static_cast<double>(r.minMaxRatio));
  t.add("uniformSize = %d, overlapSize = %d, ration = %.6f\n", r.uniformSize, r.overlapSize,
        static_cast<double>(r.ration));
  t.add("H_matrix = ");
  for (float v : r.H_matrix) t.add("%.6f, ", static_cast<double>(v));
  t.add("\n");
  *len = static_cast<int32_t>(t.length());
  return gMatchDebugText;
}

// Measures the text already in the buffer without building it, so it gives 0 before the first
// SxGetMatchDebugText and after a reset.
int SxGetMatchDebugTextLen() {
  return static_cast<int>(strnlen(gMatchDebugText, sizeof gMatchDebugText));
}

void SxResetMatchDebugInfo() {
  std::memset(gMatchDebugText, 0, sizeof gMatchDebugText);
  gZarvoMachInfo = ST_MatchDebugInfo{};
  // 255 rather than 0 marks the indices as unset, since 0 is a usable sub-template index.
  // gMaxMatchNum is not part of this reset; SxResetMaxMatchNum clears it.
  gZarvoMachInfo.fingerId = 255;
  gZarvoMachInfo.matchIndex = 255;
  gZarvoMachInfo.updateIndex = 255;
  gMaxNum = 0;
  gMinNum = 0;
  gMatchRet = -2;
}

void SxSetMatchRet(int32_t ret) { gMatchRet = ret; }

void SxCopySensorInfor(uint8_t* out) {
  if (out == nullptr) return;
  const ST_SensorInfor& s = gSensorInfor;
  yk_writer w(out, SX_SENSOR_INFOR_SIZE);
  w.les32(s.width);
  w.les32(s.height);
  w.les32(s.enrollMaxTplCount);
  w.les32(s.alg_max_tpl_count);
  for (uint8_t v : {s.algVerifyFarLevel, s.algoMode, s.improvedFrrEn, s.improvedLevel, s.updateTemplateOutsideEn,
                    s.updateFarLevel})
    w.u8(v);
  w.le16(s.updateTemplateThreshold);
  w.le16(s.updateTemplateAreaThreshold);
  for (uint8_t v : {s.templateBuffEn, s.spaEn, s.foreignBodyAttackSwitch, s.smallSensor}) w.u8(v);
  w.le16(s.maxFeatureNum);
  for (uint8_t v : {s.badPixBitRef, s.multiAreaMatchEn, s.binImageEnhance, s.nonFingerDetectVer,
                    s.trueFalseFingerDetect, s.imageStretchEn, s.classifierOn, s.negativeTemplateBuffEn,
                    s.mulTemplateCrossCheckEn, s.adjustMatchEn})
    w.u8(v);
  // The fields above take 16 + 6 + 4 + 4 + 2 + 10 = 42 bytes; the remainder is zeroed so that the
  // whole output is defined.
  w.zeros(SX_SENSOR_INFOR_SIZE - w.pos());
}

// Slots 16 and 18 and those below 8 are left as they are, so the caller clears the array first; it
// needs at least 20 entries.
void SxFillClassifierFeatures(ST_MatchDebugInfo record, int32_t* features) {
  if (features == nullptr) return;
  features[8] = record.quality;
  features[9] = record.tplQuality;
  features[10] = record.mismatchArea;
  features[11] = record.recurPointPercent;
  features[12] = record.overlapPercent;
  features[13] = record.binRatioPercent;
  features[14] = record.mismatchSpan;
  features[15] = record.ransacScore;
  features[17] = record.recallMatchNum;
  features[19] = record.recallEn;
}

// The shift keeps whole pixels in 8 bits, so 130.6 wraps to -126, and the angle is stored in steps
// of 1/8192 radian, which covers -4 up to just under 4 radians. The other matrix entries are
// dropped, so only a pure rotation with a shift survives the round trip.
void SxPackHmatrix(const ST_HMatrix* h, ST_PackedHmatrix* out) {
  if (h == nullptr || out == nullptr) return;
  out->tx = static_cast<int8_t>(static_cast<uint8_t>(truncated_low_bits(h->m[2], 8)));
  out->ty = static_cast<int8_t>(static_cast<uint8_t>(truncated_low_bits(h->m[5], 8)));
  out->angle = static_cast<int16_t>(static_cast<uint16_t>(truncated_low_bits(h->angle * 8192.0f, 16)));
}

void SxUnpackHmatrix(ST_HMatrix* out, const ST_PackedHmatrix* p) {
  if (out == nullptr || p == nullptr) return;
  // The factor is 1/8192, the inverse of the packing scale: 4096 gives 0.5 radians.
  const float theta = static_cast<float>(p->angle) * 0.0001220703125f;
  const float c = std::cos(theta), s = std::sin(theta);
  *out = ST_HMatrix{{c, -s, static_cast<float>(p->tx), s, c, static_cast<float>(p->ty), 0.0f, 0.0f, 1.0f}, theta};
}

void SxSet2BitValue(uint8_t* array, uint32_t index, uint8_t value) {
  if (array == nullptr) return;
  // Four values share a byte, lowest bits first: index 5 lies in byte 1 at shift 2. Clearing the
  // two bits before the OR keeps the three neighbours intact.
  const unsigned shift = 2u * (index % 4u);
  uint8_t& b = array[index / 4u];
  b = static_cast<uint8_t>((b & ~(3u << shift)) | ((value & 3u) << shift));
}

uint8_t SxGet2BitValue(const uint8_t* array, uint32_t index) {
  if (array == nullptr) return 0;
  return static_cast<uint8_t>((array[index / 4u] >> (2u * (index % 4u))) & 3u);
}
