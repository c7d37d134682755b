// Stand-in definitions of the matching layer's state (alg_state.h) with
// their load-time defaults, until the algorithm state and lifecycle module
// defines them. Delete this file when that module is in the library.
#include "SxAlg/alg_state.h"

ST_SensorInfor gSensorInfor = {
    96, 96, 16, 48,  // width, height, enrollMaxTplCount, alg_max_tpl_count
    15, 1, 0, 0, 1, 16,  // algVerifyFarLevel, algoMode, improvedFrrEn, improvedLevel, updateTemplateOutsideEn, updateFarLevel
    0, 16,           // updateTemplateThreshold, updateTemplateAreaThreshold
    0, 1, 0, 0,      // templateBuffEn, spaEn, foreignBodyAttackSwitch, smallSensor
    160,             // maxFeatureNum
    0, 0, 0, 0, 0, 0, 0, 0, 0, 1,  // badPixBitRef .. adjustMatchEn
};

ST_AutoMatchLevelInfor gAutoMatchLevelInfor = {};

int32_t gMatchRet = -2;
int32_t gMaxNum = 0;
int32_t gMinNum = 0;
