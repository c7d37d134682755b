// The rule tables of the two-template matcher's rule classifier: rows of six
// thresholds over (ransacScore, mismatchArea, recurPointPercent,
// overlapPercent, binRatioPercent, recallMatchNum), sorted by the first. A
// row flags a match when mismatchArea is at least its value and the five
// others are at most theirs. The rows are trained data (rule_tables.cpp,
// written by tools/train/train_rules.py).
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr int SX_RULE_COLS = 6;
// The classifier-feature slot each column reads and the side of its
// threshold it allows (+1 at most, -1 at least).
inline constexpr int32_t SX_RULE_FEATURE_SLOTS[SX_RULE_COLS] = {15, 10, 11, 12, 13, 17};
inline constexpr int32_t SX_RULE_DIRECTIONS[SX_RULE_COLS] = {1, -1, 1, 1, 1, 1};

struct sx_rule_table {
  const int32_t* rows;  // count rows of SX_RULE_COLS values; nullptr when none
  int count;
};

// The table of a sensor type and algorithm mode: type 8 with mode 1 or 2,
// types 9, 10 and 11 with any mode; no rows for anything else.
sx_rule_table SxRuleTable(uint16_t sensorType, uint8_t algoMode);
