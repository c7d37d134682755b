// Template records and their byte forms: the template's constructor and
// destructor, the single-template form, and the stored finger record with
// its CRC-16 (written, sized, checked and loaded, marked complete, deleted).
#define SX_LOG_FILE "../src/SxAlg"
#include <array>
#include <cstring>

#include "SxAlg.h"
#include "SxAlg/alg_state.h"
#include "SxAlg/tpl_store.h"
#include "SxLog.h"

// ===================== byte forms =====================

void SxPutZarvoTemplate(yk_writer& w, const ST_ZarvoTemplate& t) {
  // The fields go out at fixed widths in one fixed order that SxGetZarvoTemplate repeats step by
  // step, so a field added or moved in one must be changed in the other. The offsets in
  // tpl_store.h rest on the same order: four pointer bytes put the feature counts at 4 and 5,
  // templateArea at 7 and rootIndex at 12.
  w.le32(0);  // pTemplateFeature
  w.u8(t.nFeatureNum[0]);
  w.u8(t.nFeatureNum[1]);
  w.u8(t.featureType);
  w.u8(t.templateArea);
  w.u8(t.templateQuality);
  w.u8(t.templateCond);
  w.u8(t.templateContrast);
  w.u8(t.extraArea);
  w.le16(t.rootIndex);
  w.bytes(t.reserved0, sizeof t.reserved0);
  w.bytes(t.matchFlg, sizeof t.matchFlg);
  w.bytes(t.templatePixValid, sizeof t.templatePixValid);
  w.bytes(t.reserved1, sizeof t.reserved1);
  // The matrix values and the angle take the 40 bytes from 1200 to 1239, which is what puts
  // binWordNum at 1240, where check_finger_record reads it straight from the bytes.
  for (float v : t.Hmatrix.m) w.lef32(v);
  w.lef32(t.Hmatrix.angle);
  w.le32(static_cast<uint32_t>(t.binWordNum));
  w.bytes(t.reserved2, sizeof t.reserved2);
  for (uint64_t v : t.binImage) w.le64(v);
  w.bytes(t.reserved3, sizeof t.reserved3);
  for (const ST_PackedHmatrix& p : t.packedHmatrix) {
    // Signed values are written as their bit patterns: a tx of -3 goes out as 0xFD, and the
    // reader's s8 brings it back as -3.
    w.u8(static_cast<uint8_t>(p.tx));
    w.u8(static_cast<uint8_t>(p.ty));
    w.le16(static_cast<uint16_t>(p.angle));
  }
}

void SxGetZarvoTemplate(yk_reader& r, ST_ZarvoTemplate* t) {
  r.skip(4);  // pointer word: no meaning in a byte form
  t->pTemplateFeature = nullptr;
  t->nFeatureNum[0] = r.u8();
  t->nFeatureNum[1] = r.u8();
  t->featureType = r.u8();
  t->templateArea = r.u8();
  t->templateQuality = r.u8();
  t->templateCond = r.u8();
  t->templateContrast = r.u8();
  t->extraArea = r.u8();
  t->rootIndex = r.le16();
  r.bytes(t->reserved0, sizeof t->reserved0);
  r.bytes(t->matchFlg, sizeof t->matchFlg);
  r.bytes(t->templatePixValid, sizeof t->templatePixValid);
  r.bytes(t->reserved1, sizeof t->reserved1);
  for (float& v : t->Hmatrix.m) v = r.lef32();
  t->Hmatrix.angle = r.lef32();
  // Read as a signed number and not judged here. The range test is the callers' duty:
  // SxDataToZarvoTemplate makes it after reading, check_finger_record before.
  t->binWordNum = r.les32();
  r.bytes(t->reserved2, sizeof t->reserved2);
  for (uint64_t& v : t->binImage) v = r.le64();
  r.bytes(t->reserved3, sizeof t->reserved3);
  for (ST_PackedHmatrix& p : t->packedHmatrix) {
    p.tx = r.s8();
    p.ty = r.s8();
    p.angle = r.les16();
  }
}

// With n = 0 nothing is written and f is not touched, so f may be null then. write_finger_record
// relies on this for sub-templates without features.
void SxPutFeatures(yk_writer& w, const ST_Feature* f, int n) {
  for (int i = 0; i < n; ++i) {
    w.lef32(f[i].x);
    w.lef32(f[i].y);
    w.lef32(f[i].ori);
    w.bytes(f[i].descr, sizeof f[i].descr);
  }
}

// f must have room for n features; both loaders allocate the array from the same count just before
// the call.
void SxGetFeatures(yk_reader& r, ST_Feature* f, int n) {
  for (int i = 0; i < n; ++i) {
    f[i].x = r.lef32();
    f[i].y = r.lef32();
    f[i].ori = r.lef32();
    r.bytes(f[i].descr, sizeof f[i].descr);
  }
}

void SxPutEnrollTemplate(yk_writer& w, const ST_ZarvoEnrollTemplate& f) {
  // Every slot is written, used or not, so the fields behind the array keep fixed places: 96
  // templates end at 268032, and 96 two-byte order entries then put the sub-template count at
  // 268224.
  for (const ST_ZarvoTemplate& t : f.subtemplates) SxPutZarvoTemplate(w, t);
  for (uint16_t v : f.subtemplateOrder) w.le16(v);
  w.le16(f.currentSubtemplatesNum);
  w.le16(f.validFlg);
  w.u8(f.enrollResultByte);
  w.bytes(f.reserved, sizeof f.reserved);
  w.le32(static_cast<uint32_t>(f.tplSize));
  w.le32(static_cast<uint32_t>(f.enrollArea));
}

void SxGetEnrollTemplate(yk_reader& r, ST_ZarvoEnrollTemplate* f) {
  // Each pointer is replaced by nullptr on the way, so feature arrays still held by *f would be
  // lost unless they were freed before the call.
  for (ST_ZarvoTemplate& t : f->subtemplates) SxGetZarvoTemplate(r, &t);
  for (uint16_t& v : f->subtemplateOrder) v = r.le16();
  f->currentSubtemplatesNum = r.le16();
  f->validFlg = r.le16();
  f->enrollResultByte = r.u8();
  r.bytes(f->reserved, sizeof f->reserved);
  f->tplSize = r.les32();
  f->enrollArea = r.les32();
}

// ===================== CRC-16/ARC =====================

namespace {

// Each entry is the effect of one byte value pushed through eight shift steps. For i = 1 the value
// runs through 0xA001, 0xF001, 0xD801, 0xCC01, 0xC601, 0xC301, 0xC181 and ends as 0xC0C1.
constexpr std::array<uint16_t, 256> make_crc16_table() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? (c >> 1) ^ 0xA001u : c >> 1;  // 0x8005 reflected
    table[i] = static_cast<uint16_t>(c);
  }
  return table;
}
constexpr std::array<uint16_t, 256> kCrc16Table = make_crc16_table();
// Checked while compiling, so a slip in the generator cannot change the CRC of stored records
// unnoticed.
static_assert(kCrc16Table[1] == 0xC0C1 && kCrc16Table[255] == 0x4040, "the standard CRC-16/ARC table");

}  // namespace

// The sum starts at 0, and null data gives the same 0 as a length of 0. The single byte 0x01 picks
// table entry 1 and gives 0xC0C1.
uint16_t SxCalCrc16(const uint8_t* data, uint32_t length) {
  SX_LOGV("'%s' enter.", __func__);
  uint16_t crc = 0;
  if (data != nullptr) {
    for (uint32_t i = 0; i < length; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ kCrc16Table[(crc ^ data[i]) & 0xFFu]);
  }
  SX_LOGV("'%s' leave.", __func__);
  return crc;
}

// ===================== templates and the single-template form =====================

ST_ZarvoTemplate* SxCreateZarvoTemplate() {
  return static_cast<ST_ZarvoTemplate*>(SxSafeAlloc(static_cast<int>(sizeof(ST_ZarvoTemplate))));
}

void SxReleaseZarvoTemplate(ST_ZarvoTemplate* tpl) {
  if (tpl == nullptr) return;
  // The feature array goes first, because the only pointer to it lies in the record that is freed
  // next.
  SxFreeTemplateFeatures(tpl);
  SxSafeFree(tpl);
}

// A template that holds no feature array counts as the bare record even if its counts are not
// zero. With 30 + 20 features held the size is 2792 + 44 * 50 = 4992 bytes; null gives -1.
int SxGetTplSize(const ST_ZarvoTemplate* tpl) {
  if (tpl == nullptr) {
    SX_LOGE("%s...tpl == NULL", __func__);
    return -1;
  }
  if (tpl->pTemplateFeature == nullptr) return SX_TPL_RECORD_SIZE;
  return SX_TPL_RECORD_SIZE + SX_FEATURE_SIZE * SxTemplateFeatureCount(*tpl);
}

// No capacity is passed in, so out must already have room for the whole form. With two one-byte
// counts that is at most 2792 + 44 * 510 = 25232 bytes. *size is set before writing begins and so
// also has a value when -2 is returned.
int SxZarvoTemplateToData(const ST_ZarvoTemplate* tpl, uint32_t* size, uint8_t* out) {
  if (tpl == nullptr || size == nullptr || out == nullptr) {
    SX_LOGE("%s...input error, ret = -1", __func__);
    return -1;
  }
  const int n = SxTemplateFeatureCount(*tpl);
  *size = static_cast<uint32_t>(SX_TPL_RECORD_SIZE + SX_FEATURE_SIZE * n);
  yk_writer w(out, *size);
  SxPutZarvoTemplate(w, *tpl);
  if (n != 0) {
    // A record that counts features it does not hold cannot be written whole.
    if (tpl->pTemplateFeature == nullptr) {
      SX_LOGE("%s...pTemplateFeature == NULL, feature num = %d, ret = -2", __func__, n);
      return -2;
    }
    SxPutFeatures(w, tpl->pTemplateFeature, n);
  }
  // The writer must end exactly at the computed size; a field list that no longer adds up to
  // SX_TPL_RECORD_SIZE shows up here.
  if (w.failed() || w.pos() != *size) {
    SX_LOGE("%s...size error, offset = %d, tplSize = %d, ret = -2", __func__, static_cast<int>(w.pos()),
            static_cast<int>(*size));
    return -2;
  }
  return 0;
}

// Returns -1 for null arguments, -3 for a form that does not fit its length or ranges, and -2 when
// memory runs out. After a late failure *tpl can hold the new fields, but without a feature array.
int SxDataToZarvoTemplate(const uint8_t* data, uint16_t size, ST_ZarvoTemplate* tpl) {
  if (data == nullptr || tpl == nullptr) {
    SX_LOGE("%s...input error, ret = -1", __func__);
    return -1;
  }
  // This has to come before the read, which sets pTemplateFeature to nullptr and would lose the
  // old array. The old features are therefore gone even when the new data is refused.
  SxFreeTemplateFeatures(tpl);
  // The record is read only when all of it is there.
  if (size < SX_TPL_RECORD_SIZE) {
    SX_LOGE("%s...size error, offset = %d, tplSize = %d, ret = -3", __func__, SX_TPL_RECORD_SIZE, size);
    return -3;
  }
  yk_reader r(data, size);
  SxGetZarvoTemplate(r, tpl);
  const int n = SxTemplateFeatureCount(*tpl);
  const int expected = SX_TPL_RECORD_SIZE + SX_FEATURE_SIZE * n;
  // The length must match exactly, so surplus bytes are refused as well: a record that counts 50
  // features needs 4992 bytes, and 4993 fail.
  if (expected != size) {
    SX_LOGE("%s...size error, offset = %d, tplSize = %d, ret = -3", __func__, expected, size);
    return -3;
  }
  // The word count must fit the record's own bit array.
  if (tpl->binWordNum < 0 || tpl->binWordNum > SX_TPL_BIN_WORDS) {
    SX_LOGE("%s...binWordNum error, binWordNum = %d, ret = -3", __func__, static_cast<int>(tpl->binWordNum));
    return -3;
  }
  auto* features = static_cast<ST_Feature*>(SxSafeAlloc(SX_FEATURE_SIZE * n));
  if (features == nullptr) {
    SX_LOGE("%s...malloc error, ret = -2", __func__);
    return -2;
  }
  // The reader already stands behind the 2792 record bytes, where the features begin.
  SxGetFeatures(r, features, n);
  tpl->pTemplateFeature = features;
  return 0;
}

// ===================== the stored finger record =====================

namespace {

bool slot_in_range(int fingerId) { return fingerId >= 0 && fingerId < SX_MAX_FINGERS; }

// The finger of a slot, or nullptr for a slot outside 0..4 or no state.
ST_ZarvoEnrollTemplate* finger_at(int fingerId) {
  // The range test comes first, so the array is never indexed with a bad slot.
  return slot_in_range(fingerId) ? gEnrolledTemplate[fingerId] : nullptr;
}

// Works once per finger: if validFlg is already set, the order and size stay as they are.
// Otherwise the order becomes 0, 1, 2 and so on, and tplSize becomes the fixed record size without
// features, the one value check_finger_record accepts.
void mark_complete(ST_ZarvoEnrollTemplate* f) {
  if (f->validFlg != 0) return;
  f->validFlg = 1;
  for (int i = 0; i < MAX_SUBTEMPLATES_PER_FINGER; ++i) f->subtemplateOrder[i] = static_cast<uint16_t>(i);
  f->tplSize = SX_ENROLL_RECORD_SIZE;
}

void empty_finger(ST_ZarvoEnrollTemplate* f) {
  // The arrays must be freed before the memset wipes their pointers. The finger record itself
  // stays allocated, with count and validFlg at 0.
  SxFreeFingerFeatures(f);
  std::memset(static_cast<void*>(f), 0, sizeof *f);
}

// The sub-templates a record carries features for: 0 .. count - 1, the same
// ones the loader reads, so that every written record loads again.
int record_slots(const ST_ZarvoEnrollTemplate& f) {
  return f.currentSubtemplatesNum < MAX_SUBTEMPLATES_PER_FINGER ? f.currentSubtemplatesNum
                                                                 : MAX_SUBTEMPLATES_PER_FINGER;
}

// Features of those sub-templates; false when one counts features without
// holding them.
bool record_features(const ST_ZarvoEnrollTemplate& f, int* total) {
  *total = 0;
  for (int i = 0; i < record_slots(f); ++i) {
    const ST_ZarvoTemplate& t = f.subtemplates[i];
    const int n = SxTemplateFeatureCount(t);
    if (n != 0 && t.pTemplateFeature == nullptr) return false;
    *total += n;
  }
  return true;
}

// Shared by SxSaveTplData and SxGetTplData, which differ only in mark. tplData must have room for
// body + 2 bytes, since no capacity is passed. The outputs are set only once all checks have
// passed.
int16_t write_finger_record(const char* fn, int16_t fingerId, bool mark, uint8_t* tplType, int* tplSize,
                            uint8_t* tplData) {
  if (!slot_in_range(fingerId) || tplType == nullptr || tplSize == nullptr || tplData == nullptr) {
    SX_LOGE_FN(fn,
               "%s...(fingerId (= %d) > MAX (= %d) || (tplType == NULL) || (tplSize == NULL) || (tplData == NULL)",
               fn, fingerId, SX_MAX_FINGERS - 1);
    return -1;
  }
  ST_ZarvoEnrollTemplate* f = gEnrolledTemplate[fingerId];
  if (f == nullptr) {
    SX_LOGE_FN(fn, "%s...gEnrolledTemplate[%d] == NULL", fn, fingerId);
    return -1;
  }
  int features = 0;
  // Done before marking, so a finger that cannot be written whole is not marked complete either.
  if (!record_features(*f, &features)) {
    SX_LOGE_FN(fn, "%s...tpl error!", fn);
    return -1;
  }
  if (mark) mark_complete(f);
  *tplType = SX_TPL_RECORD_TYPE;

  // body is everything the CRC covers; three sub-templates with 50 features each add 44 * 150 =
  // 6600 bytes to the head. The two bytes on top are the CRC itself.
  const int body = SX_FINGER_RECORD_HEAD + SX_FEATURE_SIZE * features;
  yk_writer w(tplData, static_cast<size_t>(body) + 2);
  w.le32(ZARVO_FLG);
  SxPutEnrollTemplate(w, *f);
  for (int i = 0; i < record_slots(*f); ++i) {
    const ST_ZarvoTemplate& t = f->subtemplates[i];
    SxPutFeatures(w, t.pTemplateFeature, SxTemplateFeatureCount(t));
  }
  // The sum runs over the magic, the record and the features, so it can be taken only when all of
  // them are written. The loader sums the same span.
  const uint16_t crc = SxCalCrc16(tplData, static_cast<uint32_t>(body));
  w.le16(crc);
  *tplSize = body + 2;
  SX_LOGD("%s...crcCode = 0x%x", fn, crc);
  SX_LOGI("%s...validFlg = %d, tplSize = %d", fn, f->validFlg, *tplSize);
  return 0;
}

// Where a checked finger record keeps its parts.
struct record_layout {
  // These are distances from the start of the data, filled in only when check_finger_record
  // returns none.
  size_t bodyStart;     // 4 with the magic, 0 in the legacy form
  size_t featureStart;  // bodyStart + 268240
  size_t end;           // end of the features (the CRC follows with the magic)
  int count;            // sub-templates that carry features
};

enum class record_fault { none, refused, tpl, size, crc };

// Checks a finger record of len bytes without copying anything out of it:
// its form, its length against every count, its counts against the
// configuration and the record's own capacity, and its CRC.
record_fault check_finger_record(const uint8_t* data, size_t len, record_layout* out) {
  // Data shorter than four bytes reads as 0 here and then fails the length test below.
  const uint32_t dataFlg = len >= 4 ? yk_get_le32(data) : 0;
  SX_LOGD("%s...dataFlg = 0x%x, ZARVO_FLG = 0x%x", "SxIniAlgTplData", dataFlg, ZARVO_FLG);
  const bool magic = dataFlg == ZARVO_FLG;
  const size_t bodyStart = magic ? 4 : 0;
  const size_t crcBytes = magic ? 2 : 0;
  if (magic) SX_LOGD("%s...dataFlg = ZARVO_FLG, offset = %d ", "SxIniAlgTplData", static_cast<int>(bodyStart));
  // This must stand before the field reads, which go deep into the record. The least length is 4 +
  // 268240 + 2 = 268246 bytes with the magic and 268240 without.
  if (len < bodyStart + SX_ENROLL_RECORD_SIZE + crcBytes) return record_fault::size;

  const uint8_t* body = data + bodyStart;
  const int count = yk_get_le16(body + SX_ENROLL_OFF_COUNT);
  const int validFlg = yk_get_le16(body + SX_ENROLL_OFF_VALID);
  const int32_t tplSizeField = static_cast<int32_t>(yk_get_le32(body + SX_ENROLL_OFF_TPL_SIZE));
  SX_LOGD("%s...sub tpl count = %d ", "SxIniAlgTplData", count);
  // These refusals are silent. A record written before its finger was marked complete has validFlg
  // 0 and ends here.
  if (count > gSensorInfor.alg_max_tpl_count || count > MAX_SUBTEMPLATES_PER_FINGER ||
      tplSizeField != SX_ENROLL_RECORD_SIZE || validFlg != 1)
    return record_fault::refused;

  size_t offset = bodyStart + SX_ENROLL_RECORD_SIZE;
  for (int i = 0; i < count; ++i) {
    const uint8_t* t = body + static_cast<size_t>(i) * SX_TPL_RECORD_SIZE;
    const int n = t[SX_TPL_OFF_NFEATURE] + t[SX_TPL_OFF_NFEATURE + 1];
    const int32_t binWords = static_cast<int32_t>(yk_get_le32(t + SX_TPL_OFF_BIN_WORDS));
    // Beyond the measures' ranges, the root index and the word count must
    // fit the finger and the template, since the matcher indexes by them.
    if (n > gSensorInfor.maxFeatureNum || t[SX_TPL_OFF_AREA] > 100 || t[SX_TPL_OFF_EXTRA_AREA] > 100 ||
        t[SX_TPL_OFF_QUALITY] > 100 || yk_get_le16(t + SX_TPL_OFF_ROOT) >= MAX_SUBTEMPLATES_PER_FINGER ||
        binWords < 0 || binWords > SX_TPL_BIN_WORDS)
      return record_fault::tpl;
    // The length is tested after each sub-template, so the CRC is never looked for beyond the
    // data. With the magic and counts of 50 and 40, offset goes from 268244 to 270444 and then
    // 272204, so at least 272206 bytes are needed. Bytes beyond that are ignored.
    offset += static_cast<size_t>(SX_FEATURE_SIZE) * n;
    if (offset + crcBytes > len) return record_fault::size;
  }
  // The CRC comes last because its place is known only after the feature counts are added up. The
  // legacy form carries none.
  if (magic) {
    const uint16_t calc = SxCalCrc16(data, static_cast<uint32_t>(offset));
    const uint16_t stored = yk_get_le16(data + offset);
    SX_LOGD("%s...calculate code crc = 0x%x, read tpl crc = 0x%x", "SxIniAlgTplData", calc, stored);
    if (calc != stored) return record_fault::crc;
  }
  *out = {bodyStart, bodyStart + SX_ENROLL_RECORD_SIZE, offset, count};
  return record_fault::none;
}

// The error text of a refusal; nullptr for the silent one.
const char* fault_text(record_fault fault) {
  switch (fault) {
    case record_fault::tpl:
      return "tpl error!";
    case record_fault::size:
      return "tpl size error!";
    case record_fault::crc:
      return "code crc error!";
    default:
      return nullptr;
  }
}

}  // namespace

int16_t SxSaveTplData(int16_t fingerId, uint8_t* tplType, int* tplSize, uint8_t* tplData) {
  // Saving also changes the finger: it is marked complete if it was not yet. The function name is
  // passed on so that the log shows the caller's own name.
  return write_finger_record(__func__, fingerId, true, tplType, tplSize, tplData);
}

int16_t SxGetTplData(int16_t fingerId, uint8_t* tplType, int* tplSize, uint8_t* tplData) {
  // The finger is left as it is, so one not yet marked is written with validFlg 0, and
  // SxIniAlgTplData does not take such a record back.
  return write_finger_record(__func__, fingerId, false, tplType, tplSize, tplData);
}

int SxGetTplDataSize(int fingerId) {
  if (!slot_in_range(fingerId)) {
    SX_LOGE("%s...fingerId (= %d) > MAX (= %d)", __func__, fingerId, SX_MAX_FINGERS - 1);
    return 0;
  }
  const ST_ZarvoEnrollTemplate* f = gEnrolledTemplate[fingerId];
  if (f == nullptr) return 0;
  int features = 0;
  // Goes by the counts alone and does not look for the arrays, so a size can come back for a
  // finger that write_finger_record refuses.
  for (int i = 0; i < record_slots(*f); ++i) features += SxTemplateFeatureCount(f->subtemplates[i]);
  return SX_FINGER_RECORD_MIN + SX_FEATURE_SIZE * features;
}

int16_t SxSetTplValidFlag(int16_t fingerId) {
  if (!slot_in_range(fingerId)) {
    SX_LOGE("SxSetTplValidFlag...fingerId > MAX");
    return -1;
  }
  ST_ZarvoEnrollTemplate* f = gEnrolledTemplate[fingerId];
  if (f == nullptr) return -1;
  mark_complete(f);
  return 0;
}

// Replaces a whole finger from a stored record. Everything is checked before the slot is touched,
// and tplType is only logged.
int16_t SxIniAlgTplData(int16_t fingerId, uint8_t tplType, int tplSize, const uint8_t* tplData) {
  SX_LOGD("SxIniAlgTplData...fingerId = %d, tplType = %d, tplSize = %d", fingerId, tplType, tplSize);
  if (!slot_in_range(fingerId) || tplData == nullptr) {
    SX_LOGE("SxIniAlgTplData...tplData == NULL");
    return -1;
  }
  ST_ZarvoEnrollTemplate* f = gEnrolledTemplate[fingerId];
  if (f == nullptr) {
    SX_LOGE("%s...gEnrolledTemplate[%d] == NULL", __func__, fingerId);
    return -1;
  }
  // A negative size becomes 0 here; cast directly, it would turn into a huge length and pass the
  // length tests.
  const size_t len = tplSize > 0 ? static_cast<size_t>(tplSize) : 0;
  record_layout layout{};
  // A refused record leaves the slot empty; only the bookkeeping refusals
  // go without a record.
  if (const record_fault fault = check_finger_record(tplData, len, &layout); fault != record_fault::none) {
    if (const char* what = fault_text(fault)) SX_LOGE("%s...%s", __func__, what);
    empty_finger(f);
    return -1;
  }

  // The slot's earlier arrays go before the record replaces it.
  SxFreeFingerFeatures(f);
  yk_reader body(tplData + layout.bodyStart, SX_ENROLL_RECORD_SIZE);
  SxGetEnrollTemplate(body, f);
  // One reader runs through the features of all sub-templates, so they must be read in slot order,
  // each call starting where the last one ended.
  yk_reader features(tplData + layout.featureStart, layout.end - layout.featureStart);
  for (int i = 0; i < layout.count; ++i) {
    ST_ZarvoTemplate& t = f->subtemplates[i];
    const int n = SxTemplateFeatureCount(t);
    t.pTemplateFeature = static_cast<ST_Feature*>(SxSafeAlloc(SX_FEATURE_SIZE * n));
    if (t.pTemplateFeature == nullptr) {
      // Reading the record set all feature pointers to nullptr, so emptying the finger here meets
      // only the arrays filled so far. No half-loaded finger remains.
      empty_finger(f);
      SX_LOGE("SxIniAlgTplData...gEnrolledTemplate[%d]->subtemplates[%d].pTemplateFeature == NULL", fingerId, i);
      return -1;
    }
    SxGetFeatures(features, t.pTemplateFeature, n);
  }
  SX_LOGI("%s...tpl size = %d", __func__, static_cast<int>(layout.end));
  return 0;
}

int SxGetSubtemplatesNum(int fingerId) {
  const ST_ZarvoEnrollTemplate* f = finger_at(fingerId);
  return f != nullptr ? f->currentSubtemplatesNum : 0;
}

int SxDeleteInvalidTplData() {
  for (ST_ZarvoEnrollTemplate* f : gEnrolledTemplate) {
    // A finger counts as invalid until mark_complete has run, so an enrollment still in progress
    // is dropped as well.
    if (f != nullptr && f->validFlg == 0) empty_finger(f);
  }
  return 0;
}

int SxDeleteTplData(int fingerId) {
  // Only the five slots exist; another index names nothing to delete.
  if (!slot_in_range(fingerId)) return 0;
  if (ST_ZarvoEnrollTemplate* f = gEnrolledTemplate[fingerId]; f != nullptr) empty_finger(f);
  if (ST_MatchPriority* p = gZarvoMatchPriority; p != nullptr) {
    // Entries of the deleted finger are overwritten in place by 255, which names no slot, and the
    // ring is not closed up. Other fingers keep their entries, while the deleted finger's own row
    // of subRing is cleared whole.
    for (int32_t& e : p->fingerRing) {
      if (e == fingerId) e = 255;
    }
    for (int32_t& e : p->subRing[fingerId]) e = 255;
  }
  return 0;
}
