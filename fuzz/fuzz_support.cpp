/*
 * Gives a fuzz run a fixed starting state and supplies finger records for the library's loader.
 * reset_app runs first and empties the directory that storage_dir creates once per process. After
 * the library's algorithm state is up, record_from has real_record build and serialise a finger in
 * slot 4, caches the bytes per shape and mutates a copy as the input dictates. Once a record has
 * loaded, check_reserialises writes the slot out again and compares it with that record.
 */
#include "fuzz/fuzz_support.h"

#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "SxAlg.h"
#include "base/codec.h"
#include "chips/mx4132/mx4132.h"
#include "chips/mx4148/mx4148.h"
#include "chips/sx41xx/sx41xx.h"
#include "fuzz/fuzz_targets.h"
#include "src/FpSensorLib.h"
#include "support/app_reset.h"
#include "trusty_host/keymaster.h"
#include "trusty_host/storage.h"
#include "yk_ta/algorithm/algorithm.h"
#include "yk_ta/core/trustlet_core.h"
#include "yk_ta/device/device.h"
#include "yk_ta/solution/trustlet_trans.h"
#include "yk_ta/solution/zoda/zarvofp/trustlet_entry.h"

namespace fuzzkit {

namespace {

// Removed at exit; a crash may leave it in /tmp.
struct private_dir {
  std::string path;
  private_dir() {
    char tmpl[] = "/tmp/zarvo-fuzz-XXXXXX";
    // mkdtemp fills in the X characters in place, so the template must be a writable array. On
    // failure path stays empty, and storage_dir stops the process.
    if (mkdtemp(tmpl) != nullptr) path = tmpl;
  }
  ~private_dir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

// Deterministic "random" bytes: two different non-zero draws each time.
std::vector<uint8_t> fixed_random() {
  std::vector<uint8_t> b(64);
  // Byte 29 is 252 and byte 30 wraps to 3; within these 64 bytes no value repeats and none is 0.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0x31 + 7 * i);
  return b;
}

}  // namespace

const std::string& storage_dir() {
  static private_dir dir;
  FUZZ_CHECK(!dir.path.empty());
  return dir.path;
}

void reset_app(bool factory_mode) {
  if (yk_algo_resource_created()) yk_algo_resource_destroy();
  zarvo_DebugInfoSwitch(0);
  zarvo_PrintFuncTime(0);
  zarvo_SetImageSaveEn(0);
  zarvo_test_reset_common();
  yk_device_reset_for_test();
  yk_trustlet_reset_for_test();
  yk_trustlet_factory_reset_for_test();
  yk_algo_reset_for_test();
  yk_trustlet_set_ops(nullptr);
  mx4132_param_reset();
  sx41xx_param_reset();
  mx4148_param_reset(1);
  __yk_version_init__();
  // ZARVO_FUZZ_VERBOSE=1 keeps the application's console, to follow a reproducer.
  static const bool verbose = std::getenv("ZARVO_FUZZ_VERBOSE") != nullptr;
  // The variable is looked up on the first reset only, and its presence counts, not its value.
  trusty::host::console_set_quiet(!verbose);
  trusty::host::clock_use_virtual(true);
  trusty::host::settings_set({factory_mode, 0});
  trusty::host::hwrng_set_fixed(fixed_random());
  // signed_enroll in ipc_session.cpp signs with these same bytes, so change both together.
  trusty::host::keymaster_set_fixed_key(std::vector<uint8_t>(32, 0x4B));
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(storage_dir(), ec)) std::filesystem::remove(e.path(), ec);
  FUZZ_CHECK(trusty::host::storage_set_dir(storage_dir()) == 0);
}

std::vector<uint8_t> real_record(int subs) {
  constexpr int kSlot = 4;
  ST_ZarvoEnrollTemplate* f = gEnrolledTemplate[kSlot];
  FUZZ_CHECK(f != nullptr && subs >= 1 && subs <= 4);
  SxDeleteTplData(kSlot);
  for (int i = 0; i < subs; ++i) {
    ST_ZarvoTemplate& t = f->subtemplates[i];
    const int n0 = 3 + i, n1 = 2;
    t.nFeatureNum[0] = static_cast<uint8_t>(n0);
    t.nFeatureNum[1] = static_cast<uint8_t>(n1);
    t.featureType = 2;
    t.templateArea = static_cast<uint8_t>(60 + i);
    t.templateQuality = static_cast<uint8_t>(50 + i);
    t.extraArea = static_cast<uint8_t>(30 - i);
    // Sub-templates 0 to 3 get roots 0, 0, 1 and 2: each after the first refers to the one before
    // it.
    t.rootIndex = static_cast<uint16_t>(i == 0 ? 0 : i - 1);
    t.Hmatrix.m[0] = t.Hmatrix.m[4] = t.Hmatrix.m[8] = 1.0f;
    t.binWordNum = 144;
    t.binImage[i] = 0x0F0F0F0F0F0F0F0Full << i;
    t.pTemplateFeature = static_cast<ST_Feature*>(SxSafeAlloc(static_cast<int>(sizeof(ST_Feature)) * (n0 + n1)));
    FUZZ_CHECK(t.pTemplateFeature != nullptr);
    for (int k = 0; k < n0 + n1; ++k) {
      ST_Feature& e = t.pTemplateFeature[k];
      e.x = 10.0f + 3.0f * static_cast<float>(k);
      e.y = 20.0f + 2.0f * static_cast<float>(i);
      e.ori = 0.25f * static_cast<float>(k % 7);
      // The bytes differ between features, so a swapped or shifted feature shows up in a
      // comparison. Sub-template 1, feature 2, byte 3 gives 64 + 16 + 3 = 83; larger sums wrap at
      // 256.
      for (int d = 0; d < 32; ++d) e.descr[d] = static_cast<uint8_t>(i * 64 + k * 8 + d);
    }
  }
  f->currentSubtemplatesNum = static_cast<uint16_t>(subs);
  f->enrollArea = 90;
  std::vector<uint8_t> out(static_cast<size_t>(SxGetTplDataSize(kSlot)));
  uint8_t type = 0;
  int size = 0;
  FUZZ_CHECK(SxSaveTplData(kSlot, &type, &size, out.data()) == 0 && static_cast<size_t>(size) == out.size());
  SxDeleteTplData(kSlot);
  return out;
}

// The low two bits of shape pick one to four sub-templates, and the higher bits the mutations. For
// example, 0x0D takes the two-sub-template record, strips it to the legacy form and reads a length
// byte.
std::vector<uint8_t> record_from(reader& in) {
  const uint8_t shape = in.u8();
  if ((shape & 0x80) != 0) return in.rest();  // raw
  // Built once per shape: the writer's output does not change.
  static std::vector<uint8_t> bases[4];
  std::vector<uint8_t>& base = bases[shape & 3];
  if (base.empty()) base = real_record((shape & 3) + 1);
  std::vector<uint8_t> r = base;
  const bool legacy = (shape & 4) != 0;
  if (legacy) r = std::vector<uint8_t>(r.begin() + kMagicBytes, r.end() - 2);
  if ((shape & 8) != 0) {  // cut or extend by whole features and a few bytes
    const int delta = static_cast<int8_t>(in.u8());
    // Four steps make one 44-byte feature, so delta 4 appends a zeroed feature and -1 cuts 11
    // bytes into the tail.
    const long n = static_cast<long>(r.size()) + delta * 11;
    r.resize(n > 0 ? static_cast<size_t>(n) : 0, 0);
  }
  // Patches: an offset (from the end when its top bit is set) and a value.
  while (in.left() >= 5 && !r.empty()) {
    const uint32_t o = in.u32();
    // Both forms stay inside the record: 0x80000000 hits the last byte, 0x80000001 the one before
    // it.
    const size_t at = (o & 0x80000000u) != 0 ? r.size() - 1 - (o & 0x7FFFFFFFu) % r.size() : o % r.size();
    r[at] = in.u8();
  }
  if (!legacy && (shape & 16) == 0 && r.size() >= 2) {
    // Must follow the resize and the patches, or the CRC would not cover them; it also overwrites
    // patches to the last two bytes.
    yk_put_le16(r.data() + r.size() - 2, SxCalCrc16(r.data(), static_cast<uint32_t>(r.size() - 2)));
  }
  return r;
}

void check_reserialises(int slot, const std::vector<uint8_t>& record) {
  const bool magic = record.size() >= kMagicBytes && yk_get_le32(record.data()) == 0x1415926Du;
  const size_t body = magic ? kMagicBytes : 0;
  std::vector<uint8_t> out(static_cast<size_t>(SxGetTplDataSize(slot)));
  uint8_t type = 0;
  int size = 0;
  FUZZ_CHECK(SxGetTplData(static_cast<int16_t>(slot), &type, &size, out.data()) == 0);
  FUZZ_CHECK(static_cast<size_t>(size) == out.size() && out.size() >= kMagicBytes + kFingerBytes + 2);
  // What the loader used of the record: finger and features (and the CRC).
  const size_t used = out.size() - kMagicBytes - 2;
  // Trailing bytes are tolerated. One sub-template with 5 features has 268240 + 220 = 268460 used
  // bytes, so a record with magic needs at least 268466.
  FUZZ_CHECK(record.size() >= body + used + (magic ? 2 : 0));
  for (size_t i = 0; i < used; ++i) {
    // The 96 sub-templates span 268032 bytes; the finger's last 208 bytes and the features are
    // compared in full.
    const bool pointer_word = i < 96 * kSubBytes && i % kSubBytes < 4;
    if (!pointer_word) FUZZ_CHECK(out[kMagicBytes + i] == record[body + i]);
  }
  FUZZ_CHECK(yk_get_le32(out.data()) == 0x1415926Du);
  // The record's CRC also covered its pointer words, which the writer
  // stores as 0: only the new CRC's own consistency is checked.
  FUZZ_CHECK(yk_get_le16(out.data() + out.size() - 2) == SxCalCrc16(out.data(), static_cast<uint32_t>(out.size() - 2)));
}

}  // namespace fuzzkit
