// The library's finger-record loader and its 2792-byte single-template form:
// whatever loads must come back out as the same bytes, and what is refused
// leaves nothing behind.
#include <cstring>
#include <vector>

#include "SxAlg.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"

namespace {

using fuzzkit::reader;

// The single-template form: the raw template, then its n0 + n1 features.
void single_form(const std::vector<uint8_t>& bytes) {
  ST_ZarvoTemplate* t = SxCreateZarvoTemplate();
  FUZZ_CHECK(t != nullptr);
  const uint16_t size = static_cast<uint16_t>(bytes.size() > 0xFFFF ? 0xFFFF : bytes.size());
  if (SxDataToZarvoTemplate(bytes.data(), size, t) == 0) {
    std::vector<uint8_t> out(2792 + 44 * static_cast<size_t>(t->nFeatureNum[0] + t->nFeatureNum[1]));
    uint32_t n = 0;
    FUZZ_CHECK(SxZarvoTemplateToData(t, &n, out.data()) == 0);
    FUZZ_CHECK(n == size && n == out.size());
    FUZZ_CHECK(std::memcmp(out.data() + 4, bytes.data() + 4, n - 4) == 0);  // all but the pointer word
  } else {
    FUZZ_CHECK(t->pTemplateFeature == nullptr);
  }
  SxReleaseZarvoTemplate(t);
}

bool slot_empty(int slot) {
  const ST_ZarvoEnrollTemplate* f = gEnrolledTemplate[slot];
  for (const ST_ZarvoTemplate& t : f->subtemplates) {
    if (t.pTemplateFeature != nullptr) return false;
  }
  return f->currentSubtemplatesNum == 0 && f->validFlg == 0;
}

}  // namespace

int zarvo_fuzz_finger_record(const uint8_t* data, size_t size) {
  reader in(data, size);
  fuzzkit::reset_app(false);
  FUZZ_CHECK(SxInitAlgorithm() == 0);
  const uint8_t mode = in.u8();
  if ((mode & 1) != 0) {
    single_form(in.rest());
  } else {
    const int slot = (mode >> 1) % 5;
    // An exact-size copy, so a read past the record is caught.
    const std::vector<uint8_t> record = fuzzkit::record_from(in);
    std::vector<uint8_t> exact(record);
    const int16_t r = SxIniAlgTplData(static_cast<int16_t>(slot), 121, static_cast<int>(exact.size()),
                                      exact.empty() ? nullptr : exact.data());
    if (r == 0) {
      fuzzkit::check_reserialises(slot, record);
    } else {
      FUZZ_CHECK(slot_empty(slot));
    }
  }
  SxReleaseAlgorithm();
  fuzzkit::reset_app(false);
  return 0;
}
