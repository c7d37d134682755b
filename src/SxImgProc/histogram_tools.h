// Pieces the histogram operations and the Lomo mapping share: the 256-bin
// histogram, its [1 2 1] / 4 smoothing, and taking or creating an 8-bit
// destination image. Internal to the library's image modules.
#pragma once
#include <cstddef>
#include <cstdint>

#include "SxImgProc.h"

// The 256-bin histogram of n bytes (every bin written).
void sx_hist_u8(const uint8_t* px, size_t n, int64_t* hist);

// Two passes of [1 2 1] / 4 over bins 1..254 in integers (shifted right by
// 2), the end bins kept, in place.
void sx_hist_smooth_twice(int64_t* hist);

// True when img has data for width x height packed bytes (both >= 0).
bool sx_holds_packed_u8(const ST_Image* img);

// The destination of an operation with an address of the caller's image
// pointer: *pDst when set; otherwise a new zero-filled DEPTH_8U image of
// height rows and width columns, stored into *pDst (the caller owns it).
// nullptr for a null pDst or when the image cannot be created.
ST_Image* sx_take_or_create_u8(ST_Image** pDst, int width, int height);
