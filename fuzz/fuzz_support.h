// What the fuzz targets share: a reader over the input, the reset of the
// application's and the platform's state, a private storage directory, and
// the library's stored finger records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzkit {

// Takes fields from the front of the input; past its end every field is 0.
class reader {
 public:
  reader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  size_t left() const { return n_; }
  uint8_t u8() { return n_ != 0 ? (--n_, *p_++) : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
  std::vector<uint8_t> bytes(size_t n) {
    if (n > n_) n = n_;
    std::vector<uint8_t> b(p_, p_ + n);
    p_ += n;
    n_ -= n;
    return b;
  }
  std::vector<uint8_t> rest() { return bytes(n_); }

 private:
  const uint8_t* p_;
  size_t n_;
};

// Puts the platform stand-in, the application (core, device registry,
// library configuration, logger, files) and the library's debug switches
// back to their state at start, with the virtual clock, a quiet console and
// an empty private storage directory in use. The console stays quiet unless
// ZARVO_FUZZ_VERBOSE is set.
void reset_app(bool factory_mode);
// The private storage directory of this process.
const std::string& storage_dir();

// ---- stored finger records ----
inline constexpr size_t kFingerBytes = 268240;  // the raw ST_ZarvoEnrollTemplate
inline constexpr size_t kSubBytes = 2792;       // one ST_ZarvoTemplate
inline constexpr size_t kMagicBytes = 4;

// A real stored finger of subs (1 to 4) sub-templates, as the library's own
// writer serialises it (magic, finger, features, CRC). Needs the library's
// algorithm state (SxInitAlgorithm); uses and then clears finger slot 4.
std::vector<uint8_t> real_record(int subs);

// A finger record from the input: a real one reshaped and patched as the
// input says, its CRC recomputed unless the input keeps it, or the raw
// input itself. Needs the algorithm state.
std::vector<uint8_t> record_from(reader& in);

// Checks that the finger in library slot matches what was loaded from
// record: the writer's bytes equal the record's (its legacy form gains the
// magic and a CRC), but for the sub-templates' pointer words.
void check_reserialises(int slot, const std::vector<uint8_t>& record);

}  // namespace fuzzkit
