// The trained rule tables of the matcher's rule classifier: each table is
// sorted by its first column and keeps the quoted rows (a table whose data
// gave no row stays empty), and on held-out
// matches at the rule stage (tests/alg/fixtures/rule_tables.txt, written
// by tools/train/train_rules.py) the compiled table flags exactly what the
// training script's table flags: impostor matches that reach the verify
// threshold are cut, the genuine ones are left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "SxAlg.h"
#include "SxAlg/rule_tables.h"
#include "image_filters.h"

namespace {

struct held_out_match {
  int type = 0, mode = 0;
  bool impostor = false;
  int32_t v[SX_RULE_COLS] = {};
  bool flagged = false;
};

std::vector<held_out_match> load_matches() {
  const char* dir = std::getenv("ZARVO_SOURCE_DIR");
  std::ifstream in(std::string(dir != nullptr ? dir : ".") + "/tests/alg/fixtures/rule_tables.txt");
  std::vector<held_out_match> out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream s(line);
    std::string word, kind;
    int flagged = 0;
    held_out_match m;
    if (!(s >> word) || word != "match") continue;
    s >> m.type >> m.mode >> kind;
    for (int32_t& x : m.v) s >> x;
    s >> flagged;
    if (s.fail()) return {};
    m.impostor = kind == "impostor";
    m.flagged = flagged != 0;
    out.push_back(m);
  }
  return out;
}

// Whether the table flags a match with these six values, read by the
// matcher's own column selection from the classifier's feature slots.
bool flags(const sx_rule_table& t, const int32_t v[SX_RULE_COLS]) {
  ST_MatchDebugInfo rec{};
  rec.ransacScore = v[0];
  rec.mismatchArea = static_cast<uint16_t>(v[1]);
  rec.recurPointPercent = static_cast<uint8_t>(v[2]);
  rec.overlapPercent = static_cast<uint8_t>(v[3]);
  rec.binRatioPercent = static_cast<uint8_t>(v[4]);
  rec.recallMatchNum = static_cast<uint8_t>(v[5]);
  int32_t features[35] = {};
  SxFillClassifierFeatures(rec, features);
  int32_t result = 0;
  SxMatchThresholdTable(t.count, SX_RULE_COLS, t.rows, SX_RULE_FEATURE_SLOTS, SX_RULE_DIRECTIONS, features, -11,
                        &result);
  return result == -11;
}

TEST(RuleTables, SortedAndKeepTheQuotedRows) {
  const struct {
    uint16_t type;
    uint8_t mode;
    std::vector<std::vector<int32_t>> quoted;
  } tables[] = {
      {8, 1, {{6, 9, 26, 37, 87, 12}, {6, 9, 28, 19, 86, 10}, {20, 0, 0, 72, 83, 20}}},
      {8, 2, {}},
      {9, 4, {}},
      {10, 4, {}},
      {11, 0, {{5, 0, 31, 62, 89, 19}}},
  };
  for (const auto& c : tables) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " mode " + std::to_string(c.mode));
    const sx_rule_table t = SxRuleTable(c.type, c.mode);
    // A table may have learnt no row; one with quoted rows has them.
    if (!c.quoted.empty()) {
      ASSERT_GT(t.count, 0);
    }
    ASSERT_EQ(t.rows == nullptr, t.count == 0);
    std::vector<std::vector<int32_t>> rows;
    for (int r = 0; r < t.count; ++r) rows.emplace_back(t.rows + r * SX_RULE_COLS, t.rows + (r + 1) * SX_RULE_COLS);
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; }));
    for (const auto& q : c.quoted) EXPECT_NE(std::find(rows.begin(), rows.end(), q), rows.end());
    // The first quoted row of the MX4132 mode-1 table starts its table.
    if (c.type == 8 && c.mode == 1) {
      EXPECT_EQ(rows.front(), c.quoted.front());
    }
  }
  // Other modes of type 8 and other types have no table.
  EXPECT_EQ(SxRuleTable(8, 0).count, 0);
  EXPECT_EQ(SxRuleTable(6, 1).rows, nullptr);
}

TEST(RuleTables, FlagHeldOutImpostorsAndLeaveGenuineMatches) {
  const std::vector<held_out_match> matches = load_matches();
  ASSERT_FALSE(matches.empty()) << "tests/alg/fixtures/rule_tables.txt";
  std::map<std::pair<int, int>, int> impostors, cut, genuine, hit;
  for (const held_out_match& m : matches) {
    const sx_rule_table t = SxRuleTable(static_cast<uint16_t>(m.type), static_cast<uint8_t>(m.mode));
    EXPECT_EQ(flags(t, m.v), m.flagged) << "type " << m.type << " values " << m.v[0] << " " << m.v[1] << " "
                                        << m.v[2] << " " << m.v[3] << " " << m.v[4] << " " << m.v[5];
    const std::pair<int, int> key{m.type, m.mode};
    (m.impostor ? impostors : genuine)[key]++;
    if (m.flagged) (m.impostor ? cut : hit)[key]++;
  }
  int all_impostors = 0, all_cut = 0, all_genuine = 0, all_hit = 0;
  for (const auto& [key, n] : impostors) {
    all_impostors += n;
    all_cut += cut[key];
  }
  for (const auto& [key, n] : genuine) {
    all_genuine += n;
    all_hit += hit[key];
  }
  // Held-out impostor matches reached the stage; the tables cut some of
  // them, and flag at most one in a hundred genuine ones.
  EXPECT_GT(all_impostors, 0);
  EXPECT_GT(all_cut, 0);
  EXPECT_LE(100 * all_hit, all_genuine);
}

}  // namespace
