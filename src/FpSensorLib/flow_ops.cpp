// The matcher calls of the touch flows.
#include "FpSensorLib/flow_deps.h"
#include "FpSensorLib/flow_kit.h"
#include "SxAlg.h"

namespace {

// Binds the flows' call table to the matcher's entries and to this library's contrast stretch. Two
// small wrappers fit an entry to its slot's signature; the bad-pixel one narrows both sizes to 16
// bits.
int bad_pix_repair(uint8_t* image, int cols, int rows) {
  return SxBadPixRepair(image, static_cast<uint16_t>(cols), static_cast<uint16_t>(rows));
}
int identify_non_finger_v0(const uint8_t* image, const void* unused) {
  return SxIdentifyNonFingerPredict_v0(image, unused);
}

}  // namespace

// Filled by position, so the order must follow sx_flow_ops; two swapped entries of the same type
// would compile unnoticed.
const sx_flow_ops SX_FLOW_OPS = {
    SxGetImageQuality,
    SxGetImagePhyArea,
    SxGetWetPercent,
    bad_pix_repair,
    SxGetTemplate,
    SxGetTemplateForEnroll,
    SxVerifyByTemplate,
    SxGetVerifyScores,
    SxGetVerifyFingerId,
    SxGetVerifyTemplateId,
    SxEnrollTipsTemplate,
    SxEnrollByTemplate,
    SxIsGetRequiredImage,
    SxCoverArea,
    SxEnrollSpeedFastJustify,
    SxAbnormalImgDetect,
    SxIsAlgoMode4,
    SxEnrollNonFingerPredict,
    SxIdentifyNonFingerPredict,
    SxEnrollNonFingerPredict_v0,
    identify_non_finger_v0,
    SxFakeFingerPredict,
    SxTrueFalseFingerPredict,
    zarvo_ImageContrastStretch,
    SxImageFilterEnhance,
};

// A writable copy: replacing an entry here leaves SX_FLOW_OPS intact for the reset.
sx_flow_ops g_flowOps = SX_FLOW_OPS;
