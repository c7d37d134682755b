// The core's template and identity files as a group switch reads them: raw
// files, and real stored templates mutated with their CRC recomputed so the
// mutations reach past the checks, on the real library.
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/codec.h"
#include "base/template.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "tools/lib/zarvofp_fingerprint.h"
#include "yk_ta/algorithm/algorithm.h"
#include "yk_ta/common/config.h"
#include "yk_ta/core/trustlet_core.h"

namespace {

using fuzzkit::reader;

constexpr uint32_t kGid = 7;

std::string template_name(uint32_t gid, uint32_t slot) {
  char n[64];
  std::snprintf(n, sizeof n, "yk_template_%d_%d.bin", static_cast<int>(gid), static_cast<int>(slot));
  return n;
}

void put_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen((fuzzkit::storage_dir() + "/" + name).c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  if (!bytes.empty()) FUZZ_CHECK(std::fwrite(bytes.data(), bytes.size(), 1, f) == 1);
  std::fclose(f);
}

}  // namespace

int zarvo_fuzz_template_files(const uint8_t* data, size_t size) {
  reader in(data, size);
  fuzzkit::reset_app(false);
  FUZZ_CHECK(yk_config_sync(zarvofp_default_config().data()) == 0);
  FUZZ_CHECK(yk_algo_resource_create() == 0);

  // Files, each: a kind byte (bits 0-1: raw template, raw identity, real
  // template mutated, template of another group; bits 4-7: the file's slot),
  // then for raw ones a u16 length and the bytes, for real ones the head's
  // fid, slot and type and the record's shape and patches.
  std::map<uint32_t, std::vector<uint8_t>> files;  // by the slot in the name
  while (in.left() != 0) {
    const uint8_t kind = in.u8();
    const uint32_t slot = (kind >> 4) % 10;
    std::vector<uint8_t> file;
    switch (kind & 3) {
      case 1:
        put_file("yk_secured_token_7.bin", in.bytes(in.u8() % 40));
        continue;
      case 2: {
        const uint32_t fid = in.u32(), head_slot = in.u8(), type = in.u8();
        const std::vector<uint8_t> record = fuzzkit::record_from(in);
        const yk_template_head_t head = {kGid, fid, head_slot, type, static_cast<uint32_t>(record.size())};
        file.resize(YK_TEMPLATE_HEAD_BYTES);
        yk_template_head_encode(&head, file.data());
        file.insert(file.end(), record.begin(), record.end());
        break;
      }
      default:
        file = in.bytes(in.u16());
        if ((kind & 3) == 3 && file.size() >= 4) yk_put_le32(file.data(), kGid + 1);
        break;
    }
    put_file(template_name(kGid, slot), file);
    files[slot] = file;
  }

  yk_trustlet_set_active_group(kGid, nullptr);
  for (uint32_t s = 0; s < YK_MAX_FINGER_SLOTS; ++s) {
    if (g_context.fid_list[s] == 0) continue;
    // Only the configured slots take a finger, and only from a file.
    FUZZ_CHECK(s < g_config.max_fingers);
    // When one file alone names this slot, the library holds its record.
    const std::vector<uint8_t>* from = nullptr;
    int naming = 0;
    for (const auto& [name_slot, f] : files) {
      yk_template_head_t h{};
      if (name_slot >= g_config.max_fingers || f.size() < YK_TEMPLATE_HEAD_BYTES) continue;
      yk_template_head_decode(f.data(), &h);
      if (h.gid != kGid || h.slot != s || h.len > f.size() - YK_TEMPLATE_HEAD_BYTES) continue;
      ++naming;
      from = &f;
    }
    FUZZ_CHECK(naming >= 1);
    if (naming == 1) {
      yk_template_head_t h{};
      yk_template_head_decode(from->data(), &h);
      FUZZ_CHECK(g_context.fid_list[s] == h.fid);
      const auto payload = from->begin() + YK_TEMPLATE_HEAD_BYTES;
      fuzzkit::check_reserialises(static_cast<int>(s), std::vector<uint8_t>(payload, payload + h.len));
    }
  }
  // A file of another group, or one that could not be read whole, is gone.
  for (uint32_t s = 0; s < g_config.max_fingers && s < 10; ++s) {
    const std::string path = fuzzkit::storage_dir() + "/" + template_name(kGid, s);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || std::filesystem::file_size(path, ec) < 4) continue;
    FILE* f = std::fopen(path.c_str(), "rb");
    uint8_t gid[4] = {};
    FUZZ_CHECK(f != nullptr && std::fread(gid, 4, 1, f) == 1);
    std::fclose(f);
    FUZZ_CHECK(yk_get_le32(gid) == kGid);
  }
  uint8_t list[8 * YK_MAX_FINGER_SLOTS];
  uint32_t count = YK_MAX_FINGER_SLOTS;
  FUZZ_CHECK(yk_trustlet_enumerate(list, &count) >= 0 && count <= g_config.max_fingers);
  fuzzkit::reset_app(false);
  return 0;
}
