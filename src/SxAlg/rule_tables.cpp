// The matcher's rule tables: the rows known so far (the trained ones come
// from tools/train/train_rules.py, which rewrites this file).
#include "SxAlg/rule_tables.h"

namespace {

constexpr int32_t kRulesMx4132Mode1[][SX_RULE_COLS] = {
    {6, 9, 26, 37, 87, 12},
    {6, 9, 28, 19, 86, 10},
    {20, 0, 0, 72, 83, 20},
};
constexpr int32_t kRulesMx4156[][SX_RULE_COLS] = {
    {5, 0, 31, 62, 89, 19},
};

template <size_t N>
constexpr sx_rule_table table_of(const int32_t (&t)[N][SX_RULE_COLS]) {
  return {&t[0][0], static_cast<int>(N)};
}

}  // namespace

sx_rule_table SxRuleTable(uint16_t sensorType, uint8_t algoMode) {
  if (sensorType == 8 && algoMode == 1) return table_of(kRulesMx4132Mode1);
  if (sensorType == 11) return table_of(kRulesMx4156);
  return {nullptr, 0};
}
