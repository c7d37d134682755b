// The four convolutional classifiers and their trained weight tables.
//
//   net A  non-finger, most sensors        1 x 40 x 40 in,  2 scores out
//   net B  non-finger, sensor types 9, 10  1 x 120 x 40 in, 2 scores out, two weight sets
//   net C  fake finger                     1 x 160 x 40 in, 2 scores out
//   net D  true/false finger               two 1 x 160 x 40 in, 2 scores out
//
// Each is one static model block of layer records (SxNetLayers.h) over one
// table of trained floats. All four share the design: a convolutional stem,
// three bottleneck blocks of ghost modules and squeeze-excitation (without
// sigmoid, without residuals), and a fully connected head; every
// convolution is without bias and followed by batch normalisation.
//
// A table is consumed strictly in build order, each layer taking the next
// floats: convolution weights W[oc][ic][kh][kw]; batch norm as three arrays
// of C floats, mean, beta, scale in nets A, C and D and scale, mean, beta in
// net B; squeeze-excitation FC weights (out x in, row-major, no bias); head
// FC weights followed by their bias.
//
// Trained tables are compiled in from versioned data files (see
// src/net_weights/README.md). When a table is not present its pointer is
// nullptr and the net is not available: its build refuses with
// SX_NET_ERR_UNAVAILABLE and an error record, so nothing passes silently.
//
// A network is unbuilt (every field zero) until its build returns 0, and
// built until its free. Runs refuse an unbuilt network and an input of the
// wrong size. Everything runs on the application's one thread.
#pragma once
#include <cstdint>

#include "SxNetLayers.h"

// ===================== results =====================
// Besides 0 and -1 (bad argument, allocation or kernel failure):
inline constexpr int SX_NET_ERR_UNAVAILABLE = -3;  // no trained table compiled in
inline constexpr int SX_NET_ERR_NOT_BUILT = -4;    // run on a network whose build did not succeed

// ===================== sizes =====================

inline constexpr int SX_NET_A_FLOATS = 11928;
inline constexpr int SX_NET_B_FLOATS = 11948;  // each of the two sets
inline constexpr int SX_NET_C_FLOATS = 12012;
inline constexpr int SX_NET_D_FLOATS = 182686;

inline constexpr int SX_NET_A_ROWS = 40, SX_NET_A_COLS = 40;
inline constexpr int SX_NET_B_ROWS = 120, SX_NET_B_COLS = 40;
inline constexpr int SX_NET_C_ROWS = 160, SX_NET_C_COLS = 40;
inline constexpr int SX_NET_D_ROWS = 160, SX_NET_D_COLS = 40;  // each of the two maps

inline constexpr int SX_NET_SCORES = 2;  // every network's output

// ===================== trained tables =====================
// Compiled-in tables of the counts above, or nullptr when not present.

extern const float* const gNonFingerNetAWeights;
extern const float* const gNonFingerNetBWeights0;
extern const float* const gNonFingerNetBWeights1;
extern const float* const gFakeFingerNetWeights;
extern const float* const gTrueFalseFingerNetWeights;

// ===================== model blocks =====================

// Stem: one or two convolutions (net A uses only conv), batch norm, leaky ReLU.
struct SxNetStem {
  SxNetConvLayer conv;
  SxNetConvLayer conv2;
  SxNetBnLayer bn;
  SxNetLayer act;
};

// Ghost module: 1 x 1 convolution, BN (and leaky ReLU), depthwise 3 x 3 on
// its output, BN (and leaky ReLU), both joined into cat. Without activation
// the two act records stay unused.
struct SxNetGhost {
  SxNetConvLayer pw;
  SxNetBnLayer pwBn;
  SxNetLayer pwAct;
  SxNetConvLayer dw;
  SxNetBnLayer dwBn;
  SxNetLayer dwAct;
  SxNetLayer cat;  // owns the joined buffer
};

// Squeeze-excitation: channel means, FC C -> C/2, leaky ReLU, FC C/2 -> C,
// leaky ReLU, each channel of the map scaled in place by its value.
struct SxNetSqueezeExcite {
  SxNetLayer gap;
  SxNetLayer squeeze;
  SxNetFcLayer fc1;
  SxNetLayer act1;
  SxNetFcLayer fc2;
  SxNetLayer act2;
  SxNetLayer unsqueeze;
  SxNetScaleLayer scale;
};

// Bottleneck block: ghost module with activation, (depthwise stride-2
// convolution and BN, blocks 2 and 3), squeeze-excitation, ghost module
// without activation back to 8 channels.
struct SxNetBlock {
  SxNetGhost expand;
  SxNetConvLayer down;
  SxNetBnLayer downBn;
  SxNetSqueezeExcite se;
  SxNetGhost project;
};

// Fully connected head: FC, BN, leaky ReLU, FC, BN, leaky ReLU, FC (the
// scores, in fc3.out).
struct SxNetFcStack {
  SxNetFcLayer fc1;
  SxNetBnLayer bn1;
  SxNetLayer act1;
  SxNetFcLayer fc2;
  SxNetBnLayer bn2;
  SxNetLayer act2;
  SxNetFcLayer fc3;
};

// Nets A, B and C: stem, three blocks, leaky ReLU, 2 x 2 max pool (floor),
// flatten to 200, FC 200 -> 50 -> 20 -> 2.
struct SxNetSingleInputNet {
  SxNetLayer input;
  SxNetStem stem;
  SxNetBlock blocks[3];
  SxNetLayer headAct;
  SxNetLayer pool;
  SxNetLayer flatten;
  SxNetFcStack mlp;
  int32_t built;  // 1 between a successful build and the next free
};
using SxNonFingerNetA = SxNetSingleInputNet;
using SxNonFingerNetB = SxNetSingleInputNet;
using SxFakeFingerNet = SxNetSingleInputNet;

// Net D: both maps go through the same stem and block records one after the
// other (each branch's 800 features copied out before the next starts), the
// two feature vectors are multiplied element-wise, then FC 800 -> 200 ->
// 100 -> 2.
struct SxTrueFalseFingerNet {
  SxNetLayer input;
  SxNetStem stem;
  SxNetBlock blocks[3];
  SxNetLayer flatten;
  SxNetLayer copy;
  SxNetLayer input2;
  SxNetLayer flatten2;
  SxNetLayer copy2;
  SxNetLayer mul;
  SxNetFcStack mlp;
  int32_t built;
};

extern SxNonFingerNetA gNonFingerNetA;
extern SxNonFingerNetB gNonFingerNetB;
extern SxFakeFingerNet gFakeFingerNet;
extern SxTrueFalseFingerNet gTrueFalseFingerNet;

// ===================== operations =====================
// Build: frees whatever the network holds, then fills its records and
// allocates its buffers. 0 when every record was built; -1 on the first
// allocation failure (what was allocated is released again);
// SX_NET_ERR_UNAVAILABLE, with an error record, when the compiled-in table
// is not present. The ...With forms build from a caller's table of the
// net's float count, which must stay valid while the network is built
// (-1 for nullptr).
//
// Free: releases every buffer the network owns and clears the block; 0.
// Safe on a partly built or unbuilt network, and twice.
//
// Run: one forward pass on float maps of the net's input size (values 0..1
// from the input preparation); the two scores are then in mlp.fc3.out. 0;
// SX_NET_ERR_NOT_BUILT for an unbuilt network, -1 for a null map, a map of
// another size or a kernel failure (the scores are then not valid), each
// with an error record. The maps are only read.

int SxNonFingerNetABuild();
int SxNonFingerNetABuildWith(const float* weights);
int SxNonFingerNetAFree();
int SxNonFingerNetARun(const float* map, int rows, int cols);

// The table of net B's weight set: 0 -> gNonFingerNetBWeights0, 1 ->
// gNonFingerNetBWeights1 (either nullptr when not present), any other set
// -> nullptr.
const float* SxNonFingerNetBWeights(int set);
// Builds net B from weight set 0 or 1; -1 (with an error record, nothing
// built) for any other set.
int SxNonFingerNetBBuild(int set);
int SxNonFingerNetBBuildWith(const float* weights);
int SxNonFingerNetBFree();
int SxNonFingerNetBRun(const float* map, int rows, int cols);

int SxFakeFingerNetBuild();
int SxFakeFingerNetBuildWith(const float* weights);
int SxFakeFingerNetFree();
int SxFakeFingerNetRun(const float* map, int rows, int cols);

int SxTrueFalseFingerNetBuild();
int SxTrueFalseFingerNetBuildWith(const float* weights);
int SxTrueFalseFingerNetFree();
// map1: the enrolled image's map, map2: the current image's; each rows x cols.
int SxTrueFalseFingerNetRun(const float* map1, const float* map2, int rows, int cols);
