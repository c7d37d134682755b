// Template matching of the algorithm library: the transforms every matching
// stage shares, bad-pixel repair of sensor images, the diagnosis record of
// the last verification, and the mask and frequency-filter helpers of
// template extraction.
//
// 8-bit images are bare row-major byte arrays without row padding, passed
// with their sizes in the order each function gives. Work buffers come from
// SxSafeAlloc and are freed before every return. Nothing here is reentrant
// where it touches the module's globals; there is one thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "SxImgProc.h"

// ===================== rigid transforms of the matching layer =====================
// Every transform that matching produces maps the sample (test side) onto
// the reference: reference = R(theta) test + t.

// dst = the inverse of the rigid transform src: the rotation transposed, the
// translation -R^T t, the angle negated; the last row is copied. dst may be
// src. Nothing happens when either is null.
void SxInvertHmatrix(ST_HMatrix* dst, const ST_HMatrix* src);

// dst = b applied after a: the 3 x 3 product b * a (each entry summed over k
// = 0, 1, 2 in order), the angle a.angle + b.angle brought into (-pi, pi] by
// one step of 2 pi. dst may be a or b. Returns dst; nothing is written (and
// the result is dst) when dst, a or b is null.
ST_HMatrix* SxComposeHmatrix(ST_HMatrix* dst, const ST_HMatrix* a, const ST_HMatrix* b);
