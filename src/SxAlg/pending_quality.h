// The quality calculator's configuration entries and the median-noise
// measure as the matcher's forwarders call them. Until the quality
// calculator is part of the library, SxAlg/pending.cpp holds stand-ins that
// only store the values; this header goes when its own header arrives.
#pragma once
#include <cstdint>

// The quality sensor type, module type, none-finger level flag and decision
// threshold the stand-ins store (0, 0, 0 and 0.7 at load).
extern uint16_t gQualitySensorType;
extern uint16_t gQualityModuleType;
extern uint8_t gNoneFingerLevel;
extern float gNoneFingerThr;

void SxQualitySensorTypeSet(uint16_t type);
void SxQualityModuleTypeSet(uint16_t module);
void SxNoneFingerLevelSet(uint8_t level, float threshold);
// 0 when fewer than 82 percent of the pixels are median noise, else -3; -1
// for a null image, -2 without memory.
int SxCalcMedianNoise(const uint8_t* image, uint16_t width, uint16_t height);
