// The feature extractor's parameter block and its accessors.
#define SX_LOG_FILE "../src/SxCore"
#include "SxCore.h"
#include "SxLog.h"

namespace {
constexpr uint32_t kMaxSensorType = 11;
constexpr uint32_t kMaxKpNum = 300;
constexpr int kCoreLibType = 160;
}  // namespace

// One block serves the whole process; the pyramid and orientation code read blurMode straight from
// it, not through an accessor.
ST_CoreParam gCoreParam = {2, 160, 0, 4, 0, 0};

void SxSensorTypeSet(uint32_t value) {
  // Tested before the cast to 16 bits, which would turn 65537 into 1; a refused value leaves the
  // old setting.
  if (value > kMaxSensorType) {
    SX_LOGE("There is no such chip!!");
    return;
  }
  gCoreParam.sensorType = static_cast<uint16_t>(value);
}

uint16_t SxSensorTypeGet() { return gCoreParam.sensorType; }

void SxKpNumSet(uint32_t value) {
  if (value > kMaxKpNum) {
    SX_LOGE("The maximum feature num of setting is too large!");
    return;
  }
  gCoreParam.kpNum = static_cast<uint16_t>(value);
}

uint16_t SxKpNumGet() { return gCoreParam.kpNum; }

// Folding to 0 or 1 first keeps a flag such as 256 from reading back as 0 in eight bits.
void SxValidBitRefSet(int flag) { gCoreParam.validBitRef = flag != 0 ? 1 : 0; }

uint8_t SxValidBitRefGet() { return gCoreParam.validBitRef; }

void SxBadPixBitRefSet(uint8_t value) { gCoreParam.badPixBitRef = value; }

uint8_t SxBadPixBitRefGet() { return gCoreParam.badPixBitRef; }

int SxGetCoreLibType() { return kCoreLibType; }
