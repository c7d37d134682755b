// Templates, groups and identity files on the host's secure storage, against
// the library double: save, load, group switch, enumerate, remove, the
// authenticator id and the random source, with storage and heap faults.
#include <algorithm>
#include <filesystem>
#include <set>

#include "base/template.h"
#include "core_fixture.h"
#include "support/commit_kill.h"
#include "support/hex.h"
#include "trusty_host/payment.h"
#include "yk_ta/common/config.h"
#include "yk_ta/common/statistics.h"
#include "yk_ta/solution/zoda/pay.h"

namespace {

using trusty::host::storage_call;

constexpr uint32_t kGid = 7;
constexpr uint32_t kTemplateType = ZARVO_TEMPLATE_TYPE;

// The step of 31 is odd, so 256 bytes pass before the values repeat, and the seed sets the start:
// payload(3, 5) is 5, 36, 67. A shifted payload, or one from another seed, therefore differs from
// the expected one.
bytes payload(size_t n, uint8_t seed) {
  bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 31 * i);
  return b;
}

// A stored template file: head words, then the payload.
bytes template_file(uint32_t gid, uint32_t fid, uint32_t slot, uint32_t len, const bytes& body) {
  // len is given apart from the body, so a test can claim more than it stores: 24 with a body of
  // 10 bytes makes a damaged file. The head is five little-endian words, 20 bytes.
  bytes b = le32s({gid, fid, slot, kTemplateType, len});
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// The cast prints a gid with its top bit set as a negative number, 0xFFFFFFFF as -1. The identity
// file's name uses the unsigned form, 4294967295.
std::string template_name(uint32_t gid, uint32_t slot) {
  return "yk_template_" + std::to_string(static_cast<int>(gid)) + "_" + std::to_string(slot) + ".bin";
}

// Tests start with an initialised device and library, five usable slots (0 to 4) and a predictable
// random source. They plant a state in g_context and in the library double, run trustlet calls,
// and compare the context, the double and the files in the storage directory.
class TemplatesTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    probe_and_init_device();
    library_ready();
    yk_config_t cfg = g_config;
    cfg.max_fingers = 5;
    push_config(cfg);
    // Two different 8-byte draws, so each secured value is known: the first.
    trusty::host::hwrng_set_fixed(from_hex("1122334455667788 99aabbccddeeff01"));
  }
  // A finished enrollment of fid into slot (the library holds its template).
  void enrolled(uint32_t gid, uint32_t slot, uint32_t fid, const bytes& tpl, uint64_t user_id) {
    // A non-zero enrolling_fid is what makes a save treat the finger as new: it books the fid in
    // fid_list and draws a new authenticator id. Tests that save an existing finger leave it at 0
    // and fill fid_list themselves.
    g_context.current_gid = gid;
    g_context.current_slot = slot;
    g_context.enrolling_fid = fid;
    g_context.secure_user_id = user_id;
    zd::lib().templates[slot] = tpl;
  }
  std::vector<std::string> template_files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      const std::string n = e.path().filename().string();
      if (n.rfind("yk_template_", 0) == 0 && std::filesystem::file_size(e.path()) != 0) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  uint8_t reply[YK_MAX_DATA_LEN] = {};
};

TEST_F(TemplatesTest, HeadCodecAndRecordBuffer) {
  const yk_template_head_t head = {0x01020304, 0x0A0B0C0D, 9, 121, 0x00100000};
  uint8_t b[YK_TEMPLATE_HEAD_BYTES];
  yk_template_head_encode(&head, b);
  EXPECT_EQ(to_hex(b, sizeof b), "04030201" "0d0c0b0a" "09000000" "79000000" "00001000");
  yk_template_head_t back{};
  yk_template_head_decode(b, &back);
  EXPECT_EQ(back.gid, head.gid);
  EXPECT_EQ(back.fid, head.fid);
  EXPECT_EQ(back.slot, head.slot);
  EXPECT_EQ(back.type, head.type);
  EXPECT_EQ(back.len, head.len);

  const size_t live = trusty::host::heap_live_bytes();
  yk_template_t* t = yk_template_new();
  ASSERT_NE(t, nullptr);
  // A record takes 20 head bytes and 1310720 payload bytes, 1310740 together; the same payload
  // limit decides the length cases further down.
  EXPECT_EQ(trusty::host::heap_live_bytes() - live, 1310740u);
  EXPECT_TRUE(std::all_of(t->bytes, t->bytes + sizeof t->bytes, [](uint8_t v) { return v == 0; }));
  yk_template_free(&t);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(trusty::host::heap_live_bytes(), live);
  yk_template_free(&t);  // a cleared pointer is fine

  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(yk_template_new(), nullptr);
  bool logged = false;
  for (const log_entry& e : log->entries()) logged |= e.tag == "zarvotech:template" && e.text.find("'Out of memory'.") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(TemplatesTest, SaveThenLoadRoundTrip) {
  const bytes tpl = payload(300, 5);
  enrolled(kGid, 2, 1234562, tpl, 0x0102030405060708ull);
  const size_t blocks = trusty::host::heap_live_blocks();
  ASSERT_EQ(yk_trustlet_save_template(reply), 0);
  EXPECT_EQ(trusty::host::heap_live_blocks(), blocks);  // the record buffer went back

  EXPECT_EQ(g_context.enrolling_fid, 0u);
  EXPECT_EQ(g_context.fid_list[2], 1234562u);
  // The first draw, 11 22 up to 88, read as a little-endian number. The second draw does not
  // appear in the id; it only has to differ from the first.
  EXPECT_EQ(g_context.authenticator_id, 0x8877665544332211ull);
  const bytes file = on_disk("yk_template_7_2.bin");
  ASSERT_EQ(file.size(), 320u);
  // The 320 bytes are 20 of head and 300 of payload. The fid 1234562 is 0x12D682 and reads 82 d6
  // 12 00; the length 300 is 0x12C and reads 2c 01.
  EXPECT_EQ(to_hex(file.data(), 20), "07000000" "82d61200" "02000000" "79000000" "2c010000");
  EXPECT_EQ(bytes(file.begin() + 20, file.end()), tpl);
  // The identity file holds two little-endian words of eight bytes, the user id and then the
  // authenticator id.
  EXPECT_EQ(to_hex(on_disk("yk_secured_token_7.bin")), "0807060504030201" "1122334455667788");
  EXPECT_EQ(g_ifaa_id_list.count, 1u);
  EXPECT_EQ(g_ifaa_id_list.ids[0], 1234562u);

  // A new program: empty library, zero context, the same storage.
  zd::reset();
  // After the resets the files are the only source left, so the template, the fid and both ids
  // checked below must have been read back from storage.
  library_ready();
  yk_trustlet_reset_for_test();
  ASSERT_EQ(yk_trustlet_set_active_group(kGid, nullptr), 0);
  EXPECT_EQ(*zd::last_args("zarvo_InitAlgTplData"), (std::vector<double>{2, 121, 300}));
  EXPECT_EQ(zd::lib().templates[2], tpl);
  EXPECT_EQ(g_context.fid_list[2], 1234562u);
  EXPECT_EQ(g_context.current_gid, kGid);
  EXPECT_EQ(g_context.current_slot, 0u);
  EXPECT_EQ(g_context.secure_user_id, 0x0102030405060708ull);
  EXPECT_EQ(g_context.authenticator_id, 0x8877665544332211ull);
  EXPECT_TRUE(log->has("there is 1 template loaded."));
  EXPECT_EQ(trusty::host::heap_live_blocks(), blocks);
}

// enrolling_fid is 0 here, so save asks for the template with zarvo_GetAlgTplData and does not
// call zarvo_SaveAlgTplData. The fid comes from fid_list, and the group's authenticator id is
// neither redrawn nor written.
TEST_F(TemplatesTest, SaveOfAnExistingFingerTakesTheLibrarysCurrentTemplate) {
  g_context.current_gid = kGid;
  g_context.current_slot = 1;
  g_context.fid_list[1] = 501;
  g_context.authenticator_id = 99;
  zd::lib().templates[1] = payload(40, 9);
  ASSERT_EQ(yk_trustlet_save_template(reply), 0);
  EXPECT_EQ(zd::call_count("zarvo_GetAlgTplData"), 1u);
  EXPECT_EQ(zd::call_count("zarvo_SaveAlgTplData"), 0u);
  EXPECT_EQ(on_disk("yk_template_7_1.bin"), template_file(kGid, 501, 1, 40, payload(40, 9)));
  EXPECT_FALSE(exists("yk_secured_token_7.bin"));  // the ids did not change
  EXPECT_EQ(g_context.authenticator_id, 99u);
}

TEST_F(TemplatesTest, SaveAfterAFailedIdentificationWritesNothing) {
  g_context.current_gid = kGid;
  // Slot 255 is handed to the library as it stands. The library's -1 ends the save before storage
  // is touched, so not even an empty file is left behind.
  g_context.current_slot = 255;
  EXPECT_EQ(yk_trustlet_save_template(reply), YK_ERR_INTERNAL);
  EXPECT_EQ(*zd::last_args("zarvo_GetAlgTplData"), (std::vector<double>{255}));
  EXPECT_TRUE(log->has("zarvo_GetAlgTplData(..) = -1."));
  EXPECT_TRUE(template_files().empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A library that claims a slot past the id table or a payload past the
// buffer is refused before anything is booked or written.
TEST_F(TemplatesTest, SaveRefusesWhatDoesNotFitTheTableOrTheBuffer) {
  g_context.current_gid = kGid;
  // 65537 is cut to 1 on its way into the library, where a template waits, so the library itself
  // has no objection. The refusal has to come from comparing the full value with the id table.
  g_context.current_slot = 65536 + 1;  // the library sees slot 1
  g_context.enrolling_fid = 3;
  zd::lib().templates[1] = payload(8, 1);
  EXPECT_EQ(yk_trustlet_save_template(reply), YK_ERR_INTERNAL);
  // The enrolling fid is used up even by this refused save, which is why the loop below sets it
  // again. There the refused length comes first, while the directory is still empty; the accepted
  // one leaves a file.
  EXPECT_EQ(g_context.enrolling_fid, 0u);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // A length one past the buffer; the whole buffer is taken.
  for (const uint32_t len : {uint32_t{YK_TEMPLATE_PAYLOAD_MAX} + 1, uint32_t{YK_TEMPLATE_PAYLOAD_MAX}}) {
    SCOPED_TRACE(len);
    g_context.current_slot = 1;
    g_context.enrolling_fid = 3;
    zd::lib().template_length = len;
    const int r = yk_trustlet_save_template(reply);
    if (len > YK_TEMPLATE_PAYLOAD_MAX) {
      EXPECT_EQ(r, YK_ERR_INTERNAL);
      EXPECT_EQ(g_context.fid_list[1], 0u);
      EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(on_disk("yk_template_7_1.bin").size(), YK_TEMPLATE_RECORD_SIZE);
    }
  }
}

TEST_F(TemplatesTest, FailedSavesKeepTheStoredFile) {
  struct fault_case {
    const char* name;
    storage_call call;
    uint64_t nth;
    // True for a newly enrolled finger, whose save writes a template and an identity; false for a
    // finger already in the group, whose save writes the template alone.
    bool fresh;
    const char* log_text;
  };
  // Writes are counted over the whole save: the head is 1, the payload 2 and the identity 3. The
  // third write belongs to a new finger, so that case needs fresh.
  const fault_case cases[] = {
      {"payload write fails", storage_call::write, 2, false, "failed to write 'yk_template_7_2.bin' file."},
      {"head write fails", storage_call::write, 1, false, "failed to write 'yk_template_7_2.bin' file."},
      {"file cannot be opened", storage_call::open_file, 1, false, "failed to open 'yk_template_7_2.bin'."},
      {"new finger's template cannot be written", storage_call::write, 2, true,
       "failed to write 'yk_template_7_2.bin' file."},
      {"identity cannot be written", storage_call::write, 3, true, "Write/Read file failed."},
      {"new finger's files cannot be committed", storage_call::end_transaction, 1, true,
       "failed_storage_end_transaction"},
  };
  const bytes old_file = template_file(kGid, 1000, 2, 4, {1, 2, 3, 4});
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.name);
    put_on_disk("yk_template_7_2.bin", old_file);
    if (c.fresh) {
      enrolled(kGid, 2, 2002, payload(64, 3), 5);
    } else {
      // These cases need enrolling_fid to be 0 but do not set it. They stand before the fresh ones
      // in the table, so no enrollment is pending when they run.
      g_context.current_gid = kGid;
      g_context.current_slot = 2;
      g_context.fid_list[2] = 1000;
      zd::lib().templates[2] = payload(64, 3);
    }
    trusty::host::storage_fail_nth(c.call, c.nth);
    EXPECT_EQ(yk_trustlet_save_template(reply), YK_ERR_IO);
    EXPECT_TRUE(log->has(c.log_text));
    EXPECT_EQ(on_disk("yk_template_7_2.bin"), old_file);
    EXPECT_FALSE(exists("yk_secured_token_7.bin"));  // a new finger's id lands only with its template
    EXPECT_EQ(trusty::host::storage_open_sessions(), 0);
    trusty::host::storage_fail_nth(c.call, 0);
  }
  // The new enrollment was booked before its identity write failed.
  EXPECT_EQ(g_context.fid_list[2], 2002u);
  EXPECT_EQ(g_context.enrolling_fid, 0u);
}

// A kill at any step of a new finger's save leaves the finger and the
// group's authenticator id both new or both as they were, after the restart
// has taken the storage into use again and loaded the group.
TEST_F(TemplatesTest, KillAtEveryStepOfASaveKeepsTheFingerAndItsIdTogether) {
  const bytes old_template = template_file(kGid, 100, 0, 24, payload(24, 1));
  // The old user id is 10 and the old authenticator id 11. The save uses the same user id 0x0a, so
  // the authenticator id is what tells the old identity from the new one.
  const bytes old_identity = from_hex("0a00000000000000" "0b00000000000000");
  auto prepare = [&] {
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove(e.path());
    put_on_disk("yk_template_7_0.bin", old_template);
    put_on_disk("yk_secured_token_7.bin", old_identity);
  };
  auto save = [&] {
    enrolled(kGid, 2, 2002, payload(64, 3), 0x0a);
    return yk_trustlet_save_template(reply);
  };
  // The restart: storage taken into use again, the library empty, the group loaded.
  auto landed = [&] {
    // Taking the same directory into use again stands for the restart. The library and the context
    // are then emptied, so the outcome is judged by the stored files alone.
    EXPECT_EQ(trusty::host::storage_set_dir(dir.path()), 0);
    zd::reset();
    library_ready();
    yk_trustlet_reset_for_test();
    EXPECT_EQ(yk_trustlet_set_active_group(kGid, nullptr), 0);
    EXPECT_EQ(g_context.fid_list[0], 100u);
    // The loaded finger decides which state is expected, and the authenticator id must match it: a
    // new finger with the id 0x0b fails, and so does a missing finger with the new id. Finger 100
    // in slot 0 must be there either way.
    const bool finger_new = g_context.fid_list[2] == 2002u;
    if (finger_new) {
      EXPECT_EQ(on_disk("yk_template_7_2.bin"), template_file(kGid, 2002, 2, 64, payload(64, 3)));
      EXPECT_EQ(g_context.authenticator_id, 0x8877665544332211ull);
    } else {
      EXPECT_EQ(g_context.fid_list[2], 0u);
      EXPECT_EQ(on_disk("yk_secured_token_7.bin"), old_identity);
      EXPECT_EQ(g_context.authenticator_id, 0x0bu);
    }
    return finger_new;
  };
  kill_at_every_commit_step(prepare, save, landed);
}

TEST_F(TemplatesTest, SaveWithoutARandomSourceStillStoresAndAnswersTemplateInRee) {
  enrolled(kGid, 0, 40, payload(16, 2), 0xABCD);
  trusty::host::hwrng_set_fixed({});
  trusty::host::hwrng_fail_next(8);  // every draw of the secured source fails
  const dispatched d = dispatch(YK_CMD_TA_SAVE_TEMPLATE);
  // The template is on disk all the same. The code tells the caller that no authenticator id could
  // be drawn, and the identity file holds the user id 0xABCD followed by eight zero bytes.
  EXPECT_EQ(d.result, YK_ERR_TEMPLATE_IN_REE);
  ASSERT_EQ(d.dlen, 20u);
  EXPECT_EQ(d.data(20), bytes(20, 0));  // an empty record head
  EXPECT_TRUE(d.logged("TEE rand64 is error!"));
  EXPECT_TRUE(d.logged("yk_secured_rand64 error!"));
  EXPECT_EQ(on_disk("yk_template_7_0.bin"), template_file(kGid, 40, 0, 16, payload(16, 2)));
  EXPECT_EQ(to_hex(on_disk("yk_secured_token_7.bin")), "cdab000000000000" "0000000000000000");
  EXPECT_EQ(g_context.authenticator_id, 0u);
}

TEST_F(TemplatesTest, SaveReplyCarriesTheStatisticsTrailer) {
  bytes stats(YK_STATISTICS_SIZE);
  for (size_t i = 0; i < stats.size(); ++i) stats[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(yk_statistics_sync(stats.data()), 0);
  g_config.statistics_en = 1;

  enrolled(kGid, 0, 40, payload(16, 2), 1);
  dispatched d = dispatch(YK_CMD_TA_SAVE_TEMPLATE);
  EXPECT_EQ(d.result, 0);
  ASSERT_EQ(d.dlen, 412u);
  EXPECT_EQ(yk_get_le32(d.data()), 408u);
  bytes expected(YK_STATISTICS_SIZE);
  yk_statistics_encode(g_statistics, expected.data());
  EXPECT_EQ(bytes(d.data() + 4, d.data() + 412), expected);
  // The first 160 bytes, which begin with the slots' 16-byte entries, must come back as they were
  // pushed. The full 408 bytes are compared with the current statistics run through the encoder,
  // since a save may change other fields.
  EXPECT_EQ(bytes(d.data() + 4, d.data() + 4 + 160), bytes(stats.begin(), stats.begin() + 160));

  // The -208 answer: the trailer behind the empty head.
  enrolled(kGid, 1, 41, payload(16, 3), 1);
  trusty::host::hwrng_set_fixed({});
  trusty::host::hwrng_fail_next(8);
  d = dispatch(YK_CMD_TA_SAVE_TEMPLATE);
  EXPECT_EQ(d.result, YK_ERR_TEMPLATE_IN_REE);
  // An empty head of 20 bytes, then the 4-byte length word and 408 bytes of statistics, so the
  // length word moves to offset 20.
  ASSERT_EQ(d.dlen, 432u);
  EXPECT_EQ(d.data(20), bytes(20, 0));
  EXPECT_EQ(yk_get_le32(d.data() + 20), 408u);

  // The switch on but nothing pushed: the counted bytes are zeros.
  yk_statistics_reset_for_test();
  enrolled(kGid, 2, 42, payload(16, 4), 1);
  trusty::host::hwrng_set_fixed(from_hex("0102030405060708 1112131415161718"));
  d = dispatch(YK_CMD_TA_SAVE_TEMPLATE);
  EXPECT_EQ(d.result, 0);
  ASSERT_EQ(d.dlen, 412u);
  // The reply keeps its length of 412, but even the length word in front is 0, where pushed
  // statistics would show 408.
  EXPECT_EQ(d.data(412), bytes(412, 0));
}

TEST_F(TemplatesTest, SaveWithoutHeapFailsCleanly) {
  enrolled(kGid, 0, 40, payload(16, 2), 1);
  // The record buffer is requested before the enrollment is consumed, so after this failure
  // enrolling_fid still holds 40 and the finger remains pending.
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(yk_trustlet_save_template(reply), YK_ERR_NULL_POINTER);
  EXPECT_EQ(g_context.enrolling_fid, 40u);  // nothing was taken yet
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Loading a group: every slot's file is tried once; damaged and foreign
// files are deleted and skipped, the others load.
TEST_F(TemplatesTest, GroupLoadTable) {
  struct stored_file {
    // The slot in the file's name. The record inside carries its own slot, and the two can differ:
    // yk_template_7_4.bin holds a record for slot 10 in one case.
    uint32_t file_slot;
    bytes contents;
  };
  struct load_case {
    const char* name;
    uint32_t max_fingers;
    std::vector<stored_file> files;
    const char* summary;
    std::vector<uint32_t> loaded_slots;  // fid_list entries set (fid = 100 + slot)
    std::vector<uint32_t> deleted;       // file slots removed from storage
    int result;
  };
  const bytes good_body = payload(24, 1);
  auto good = [&](uint32_t slot) { return stored_file{slot, template_file(kGid, 100 + slot, slot, 24, good_body)}; };
  // With max_fingers at 3, files 0, 1 and 2 are tried. A record refused for its slot in file 1 is
  // followed by file 2, and the switch returns 0; the same refusal in file 2 comes last and is
  // returned as YK_ERR_LIMIT. Such a record is skipped but kept, while a wrong gid, a short body
  // or slot 10 leads to deletion.
  const load_case cases[] = {
      {"foreign and damaged among good ones", 5,
       {good(0), {1, template_file(9, 101, 1, 24, good_body)}, {2, template_file(kGid, 102, 2, 24, payload(10, 1))},
        good(3)},
       "there are 2 templates loaded.", {0, 3}, {1, 2}, 0},
      // The payload is all there: only the length check keeps the read inside the buffer.
      {"length beyond the buffer", 5,
       {good(0), {1, template_file(kGid, 101, 1, 1310721, bytes(1310721, 0x5A))}},
       "there is 1 template loaded.", {0}, {1}, 0},
      {"slot beyond the id table", 5,
       {{4, template_file(kGid, 104, 10, 24, good_body)}, good(2)},
       "there is 1 template loaded.", {2}, {4}, 0},
      {"cut head", 5, {{3, bytes{7, 0, 0, 0, 1, 0}}}, "there is 0 template loaded.", {}, {3}, 0},
      {"slot at the configured count stays", 3,
       {good(0), {1, template_file(kGid, 101, 3, 24, good_body)}},
       "there is 1 template loaded.", {0}, {}, 0},
      {"the last file's result counts until the identity is read", 3,
       {{2, template_file(kGid, 102, 4, 24, good_body)}},
       "there is 0 template loaded.", {}, {}, YK_ERR_LIMIT},
  };
  for (const load_case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove(e.path());
    zd::reset();
    library_ready();
    yk_trustlet_reset_for_test();
    g_config.max_fingers = c.max_fingers;
    log.emplace();
    for (const stored_file& f : c.files) put_on_disk(template_name(kGid, f.file_slot), f.contents);
    sync_secured_token(kGid, 1);  // zero ids on file

    EXPECT_EQ(yk_trustlet_set_active_group(kGid, nullptr), c.result);
    EXPECT_TRUE(log->has(c.summary)) << c.summary;
    for (uint32_t s = 0; s < YK_MAX_FINGER_SLOTS; ++s) {
      const bool loaded = std::count(c.loaded_slots.begin(), c.loaded_slots.end(), s) != 0;
      EXPECT_EQ(g_context.fid_list[s], loaded ? 100 + s : 0u) << "slot " << s;
      if (loaded) {
        EXPECT_EQ(zd::lib().templates[s], good_body);
      }
    }
    for (const stored_file& f : c.files) {
      const bool gone = std::count(c.deleted.begin(), c.deleted.end(), f.file_slot) != 0;
      EXPECT_EQ(exists(template_name(kGid, f.file_slot)), !gone) << "file slot " << f.file_slot;
    }
    // Each deleted file leaves exactly one of the two messages, so their sum must equal the number
    // of deletions; a file that is kept must leave neither.
    EXPECT_EQ(log->count("damaged, delete and skip.") + log->count("Invalid template, delete and skip."),
              c.deleted.size());
    EXPECT_EQ(g_context.current_slot, 0u);
    EXPECT_EQ(trusty::host::storage_open_sessions(), 0);
  }
}

TEST_F(TemplatesTest, GroupSwitchUnloadsThePreviousGroupAndClearsItsIds) {
  g_context.current_gid = 3;
  g_context.fid_list[1] = 31;
  g_context.fid_list[4] = 34;
  zd::lib().templates[1] = payload(4, 1);
  zd::lib().templates[4] = payload(4, 4);
  g_context.secure_user_id = 0x5555;
  g_context.authenticator_id = 0x6666;
  g_context.current_slot = 4;

  EXPECT_EQ(yk_trustlet_set_active_group(8, nullptr), 0);
  // The occupied slots 1 and 4 are deleted in the library in rising order; empty slots cause no
  // call.
  EXPECT_EQ(zd::args_of("zarvo_DelFinger"), (std::vector<std::vector<double>>{{1}, {4}}));
  EXPECT_TRUE(zd::lib().templates[1].empty());
  EXPECT_EQ(g_context.fid_list[1], 0u);
  EXPECT_EQ(g_context.fid_list[4], 0u);
  EXPECT_EQ(g_context.current_gid, 8u);
  // A group without templates reports and signs with no id of another group.
  EXPECT_EQ(g_context.secure_user_id, 0u);
  EXPECT_EQ(g_context.authenticator_id, 0u);
  EXPECT_TRUE(log->has("there is 0 template loaded."));
  EXPECT_NE(yk_trustlet_get_authenticator_id(), 0x6666u);
  EXPECT_EQ(trusty::host::payment_requests().back().request, 7u);  // vendor id sent

  // The library refuses a deletion: stop there, later slots keep their ids.
  g_context.fid_list[0] = 80;
  g_context.fid_list[2] = 82;
  // Two answers in a row: the deletion of slot 0 succeeds and the one of slot 2 fails.
  zd::lib().results["zarvo_DelFinger"] = {0, -3};
  EXPECT_EQ(yk_trustlet_set_active_group(9, nullptr), YK_ERR_INTERNAL);
  EXPECT_TRUE(log->has("zarvo_DelFinger(2) = -3."));
  EXPECT_EQ(g_context.fid_list[0], 0u);
  EXPECT_EQ(g_context.fid_list[2], 82u);
  EXPECT_EQ(g_context.current_gid, 9u);

  // No heap for the record buffer.
  zd::lib().results.clear();
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(yk_trustlet_set_active_group(9, nullptr), YK_ERR_NULL_POINTER);
}

TEST_F(TemplatesTest, LoadCommandTakesTheClientsRecord) {
  const bytes body = payload(100, 8);
  dispatched d = dispatch(YK_CMD_TA_LOAD_TEMPLATE, template_file(5, 777, 4, 100, body));
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(zd::lib().templates[4], body);
  EXPECT_EQ(*zd::last_args("zarvo_InitAlgTplData"), (std::vector<double>{4, 121, 100}));
  EXPECT_EQ(g_context.fid_list[4], 777u);
  EXPECT_EQ(g_context.current_slot, 4u);
  EXPECT_EQ(g_context.current_gid, 0u);  // the record's gid is not compared

  d = dispatch(YK_CMD_TA_LOAD_TEMPLATE, template_file(5, 778, 5, 10, payload(10, 1)));
  EXPECT_EQ(d.result, YK_ERR_LIMIT);
  EXPECT_TRUE(d.logged("up to the max finger count."));
  zd::lib().results["zarvo_InitAlgTplData"] = {FP_RET_FAIL};
  d = dispatch(YK_CMD_TA_LOAD_TEMPLATE, template_file(5, 779, 1, 10, payload(10, 1)));
  EXPECT_EQ(d.result, YK_ERR_INTERNAL);
  EXPECT_TRUE(d.logged("zarvo_InitAlgTplData(..) = -2."));
  // The fid is booked after the library has taken the template, so a refusal leaves the slot
  // empty.
  EXPECT_EQ(g_context.fid_list[1], 0u);
}

TEST_F(TemplatesTest, EnumerateListsTheActiveGroupsFingers) {
  g_context.current_gid = kGid;
  g_context.fid_list[0] = 11;
  g_context.fid_list[3] = 44;
  dispatched d = dispatch(YK_CMD_TA_ENUMERATE, le32s({5}));
  EXPECT_EQ(d.result, 2);
  ASSERT_EQ(d.dlen, 20u);
  // A count, then one pair of gid and fid for each finger: 4 + 2 * 8 = 20 bytes. The fid 44 is
  // 0x2c.
  EXPECT_EQ(to_hex(d.data(20)), "02000000" "07000000" "0b000000" "07000000" "2c000000");

  // Room for one entry: one written, the count of fingers still returned.
  d = dispatch(YK_CMD_TA_ENUMERATE, le32s({1}));
  // The request word is the number of entries the reply may hold. The result stays 2 while the
  // count in the reply is 1, so a caller can tell that the list was cut. The 12 bytes are the
  // count and one pair.
  EXPECT_EQ(d.result, 2);
  ASSERT_EQ(d.dlen, 12u);
  EXPECT_EQ(to_hex(d.data(12)), "01000000" "07000000" "0b000000");

  // Slots beyond the configured count are not looked at.
  g_config.max_fingers = 2;
  d = dispatch(YK_CMD_TA_ENUMERATE, le32s({5}));
  EXPECT_EQ(d.result, 1);
  uint32_t count = 0;
  // A null list asks for the number alone.
  EXPECT_EQ(yk_trustlet_enumerate(nullptr, &count), 1);
  EXPECT_EQ(count, 1u);
}

TEST_F(TemplatesTest, RemoveFreesTheSlotDeletesTheFileAndUpdatesStatistics) {
  bytes stats(YK_STATISTICS_SIZE, 0);
  // A slot entry takes 16 bytes, with the match count at 0 and the last match time at 8.
  yk_put_le32(stats.data() + 16 * 3, 5);       // slot 3: 5 matches
  yk_put_le64(stats.data() + 16 * 3 + 8, 1234);  // last match time
  yk_put_le32(stats.data() + 16 * 1, 2);
  // The total 9 is not the sum 5 + 2 of the slots. The 4 expected after the removal therefore
  // shows that 9 - 5 is computed and not a new sum, which would give 2.
  yk_put_le32(stats.data() + 400, 9);          // total
  ASSERT_EQ(yk_statistics_sync(stats.data()), 0);
  g_config.statistics_en = 1;
  g_context.current_gid = kGid;
  g_context.fid_list[1] = 21;
  g_context.fid_list[3] = 44;
  zd::lib().templates[3] = payload(4, 4);
  put_on_disk("yk_template_7_3.bin", template_file(kGid, 44, 3, 4, payload(4, 4)));

  dispatched d = dispatch(YK_CMD_TA_REMOVE, le32s({kGid, 44}));
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(to_hex(d.data(8)), "07000000" "2c000000");
  EXPECT_EQ(*zd::last_args("zarvo_DelFinger"), (std::vector<double>{3}));
  EXPECT_EQ(g_context.fid_list[3], 0u);
  EXPECT_EQ(g_context.fid_list[1], 21u);
  EXPECT_FALSE(exists("yk_template_7_3.bin"));
  EXPECT_EQ(g_statistics->total_matches, 4u);
  EXPECT_EQ(g_statistics->slots[3].match_count, 0u);
  EXPECT_EQ(g_statistics->slots[3].last_match_time, 0u);
  EXPECT_EQ(g_statistics->slots[1].match_count, 2u);

  struct remove_case {
    uint32_t gid, fid;
    int result;
    const char* log_text;
  };
  // The group is compared first, then the fid is searched. In the last case slot 0 is deleted in
  // the library before the missing file is noticed, and storage's -2 is passed on.
  const remove_case cases[] = {
      {8, 21, YK_ERR_BAD_PARAMS, "templates with gid(8 != 7) hasn't been loaded."},
      {kGid, 99, YK_ERR_NO_ENTRY, "template (gid = 7, fid = 99) isn't found."},
      // fid 0 matches the first empty slot; its file does not exist.
      {kGid, 0, -2, "removing 'yk_template_7_0.bin'..."},
  };
  for (const remove_case& c : cases) {
    SCOPED_TRACE(c.log_text);
    d = dispatch(YK_CMD_TA_REMOVE, le32s({c.gid, c.fid}));
    EXPECT_EQ(d.result, c.result);
    EXPECT_TRUE(d.logged(c.log_text));
  }
  EXPECT_EQ(*zd::last_args("zarvo_DelFinger"), (std::vector<double>{0}));

  // The library refuses: the finger stays, and so does its file.
  put_on_disk("yk_template_7_1.bin", template_file(kGid, 21, 1, 4, payload(4, 1)));
  zd::lib().results["zarvo_DelFinger"] = {-1};
  // The fid is passed as a pointer into fid_list, so the argument and the booked entry are the
  // same word, which must be unchanged after the refusal. The library is asked before the file is
  // deleted, so a refused finger keeps its template on disk.
  EXPECT_EQ(yk_trustlet_remove(kGid, &g_context.fid_list[1]), YK_ERR_INTERNAL);
  EXPECT_EQ(g_context.fid_list[1], 21u);
  EXPECT_TRUE(exists("yk_template_7_1.bin"));
}

TEST_F(TemplatesTest, AuthenticatorIdBeforeAnyEnrollmentIsNewEveryTime) {
  trusty::host::hwrng_set_fixed({});  // the real source
  std::set<uint64_t> seen;
  for (int i = 0; i < 4; ++i) {
    const dispatched d = dispatch(YK_CMD_TA_GET_AUTHENTICATOR_ID);
    EXPECT_EQ(d.result, 0);
    ASSERT_EQ(d.dlen, 8u);
    const uint64_t v = yk_get_le64(d.data());
    EXPECT_NE(v, 0u);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(g_context.authenticator_id, 0u);  // never kept

  g_context.authenticator_id = 0x1234;
  EXPECT_EQ(yk_trustlet_get_authenticator_id(), 0x1234u);

  g_context.authenticator_id = 0;
  trusty::host::hwrng_fail_next(8);
  const dispatched d = dispatch(YK_CMD_TA_GET_AUTHENTICATOR_ID);
  // Here the failed source becomes an error for the caller, whereas a save with the same failure
  // still stores the finger.
  EXPECT_EQ(d.result, YK_ERR_UNTRUSTED);
  EXPECT_TRUE(d.logged("yk_secured_rand64 error!"));
}

TEST_F(TemplatesTest, SecuredRandomNeedsTwoDifferentNonZeroDraws) {
  struct rand_case {
    const char* name;
    bytes fixed;
    int failures;
    uint64_t result;
  };
  // The first of two differing values is the result: 1 for the pair 1 and 2. Two equal draws, 3
  // and 3, are refused as a stuck source. With the first draw failing, 5 comes back rather than 4.
  const rand_case cases[] = {
      {"two different draws", from_hex("0100000000000000 0200000000000000"), 0, 1},
      {"a stuck source", from_hex("0300000000000000"), 0, 0},
      {"zero draws", bytes(8, 0), 0, 0},
      {"the first draw fails", from_hex("0400000000000000 0500000000000000"), 1, 5},
      {"every draw fails", from_hex("0400000000000000 0500000000000000"), 8, 0},
  };
  for (const rand_case& c : cases) {
    SCOPED_TRACE(c.name);
    trusty::host::hwrng_set_fixed(c.fixed);
    trusty::host::hwrng_fail_next(c.failures);
    log.emplace();
    EXPECT_EQ(yk_secured_rand64(), c.result);
    EXPECT_EQ(log->has("TEE rand64 is error!"), c.result == 0);
    // Failures left over from a case that drew fewer than eight times must not reach the next one.
    trusty::host::hwrng_fail_next(0);
  }
}

TEST_F(TemplatesTest, IdentityFileLayoutAndFailures) {
  g_context.secure_user_id = 0x0807060504030201ull;
  g_context.authenticator_id = 0x100F0E0D0C0B0A09ull;
  // The second argument chooses the direction: 1 writes the context's ids to the file, 0 reads
  // them from it. The gid goes into the name as an unsigned number.
  ASSERT_EQ(sync_secured_token(0xFFFFFFFFu, 1), 0);
  EXPECT_EQ(to_hex(on_disk("yk_secured_token_4294967295.bin")), "0102030405060708" "090a0b0c0d0e0f10");

  g_context.secure_user_id = g_context.authenticator_id = 0;
  ASSERT_EQ(sync_secured_token(0xFFFFFFFFu, 0), 0);
  EXPECT_EQ(g_context.secure_user_id, 0x0807060504030201ull);
  EXPECT_EQ(g_context.authenticator_id, 0x100F0E0D0C0B0A09ull);

  // A cut file: the read fails and the ids stay.
  put_on_disk("yk_secured_token_3.bin", bytes(10, 0xFF));
  EXPECT_EQ(sync_secured_token(3, 0), YK_ERR_IO);
  EXPECT_TRUE(log->has("Write/Read file failed."));
  // Ten bytes would be enough for the eight of the user id, yet it is not taken from the cut file:
  // a short read leaves the context unchanged.
  EXPECT_EQ(g_context.secure_user_id, 0x0807060504030201ull);

  trusty::host::storage_fail_nth(storage_call::open_session, 1);
  EXPECT_EQ(sync_secured_token(3, 1), YK_ERR_NULL_POINTER);
  EXPECT_EQ(on_disk("yk_secured_token_3.bin"), bytes(10, 0xFF));
}

TEST_F(TemplatesTest, UpdateAndEnrollAllGoToTheLibraryWithTheCurrentSlot) {
  bytes stats(YK_STATISTICS_SIZE, 0);
  // Offset 256 holds template_update_ms. The 777 makes the replacement visible, since the virtual
  // clock gives a duration of 0.
  yk_put_le64(stats.data() + 256, 777);
  ASSERT_EQ(yk_statistics_sync(stats.data()), 0);
  g_context.current_slot = 2;
  g_context.update_pending = 1;
  zd::lib().update_finger = 3;
  zd::lib().results["zarvo_UpdateTemplate"] = {FP_RET_FAIL};
  // The library's code is returned as it stands here, and so is the -4 below; save and load turn
  // such codes into YK_ERR_INTERNAL.
  EXPECT_EQ(dispatch(YK_CMD_TA_UPDATE_TEMPLATE).result, FP_RET_FAIL);
  EXPECT_EQ(*zd::last_args("zarvo_UpdateTemplate"), (std::vector<double>{1}));
  EXPECT_EQ(g_context.current_slot, 3u);  // the library wrote the updated finger's slot
  EXPECT_EQ(g_statistics->template_update_ms, 0u);  // replaced by the (virtual, zero) duration

  zd::lib().results["zarvo_SlideEnrollAllImage"] = {-4};
  EXPECT_EQ(dispatch(YK_CMD_TA_ENROLL_ALL_TEMPLATE).result, -4);
  // Slot 3 was not set by the test but by the update before, so the two commands are tied together
  // through current_slot in the context.
  EXPECT_EQ(*zd::last_args("zarvo_SlideEnrollAllImage"), (std::vector<double>{3}));
}

}  // namespace
