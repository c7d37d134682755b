// The per-image information table (imageInfoBuf, owned by the library's
// resources, lib_state.h): one 8-byte entry of measures per swipe frame and
// a 4-byte trailer behind the entry written last. A diagnostic record the
// enroll and identify flows fill; nothing decides on it.
//
// Byte form (also what zarvo_GetImageInfoBuf hands out):
//   0            count: number of the entry written last plus one
//   1 + 8i       entry i: area, quality, cond, phyArea (bytes), then the
//                pixel sum as a little-endian unaligned u32 at 5 + 8i
//   1 + 8 count  valid count, score, first valid index, second valid index
// The block holds g_slideEnrollGetImageCnt x 16 + 5 bytes: room for twice
// g_slideEnrollGetImageCnt entries and the trailer.
#pragma once
#include <cstdint>

#include "SxAlg.h"

// Bytes of one entry and of the trailer.
inline constexpr uint32_t ZARVO_IMAGE_INFO_ENTRY_BYTES = 8;
inline constexpr uint32_t ZARVO_IMAGE_INFO_TRAILER_BYTES = 4;

// Offset of entry index / of the trailer behind count entries.
constexpr uint32_t zarvo_image_info_entry_offset(uint32_t index) { return 1 + ZARVO_IMAGE_INFO_ENTRY_BYTES * index; }
constexpr uint32_t zarvo_image_info_trailer_offset(uint32_t count) { return 1 + ZARVO_IMAGE_INFO_ENTRY_BYTES * count; }

// Sum of the cols x rows pixel bytes of image (configured size); 0 for a
// null image or without a configuration.
int zarvo_GetImagePixel(const uint8_t* image);
// Zero-fills the first 8 x g_slideEnrollGetImageCnt + 5 bytes (never past
// the block). 0, or -1 without a table.
int zarvo_ClearImageInfoBuf();
// Copies the first 8 x g_slideEnrollGetImageCnt + 5 bytes (at most the
// block) to dst, which must hold that many. 0; -1 for a null dst or without
// a table.
int zarvo_GetImageInfoBuf(uint8_t* dst);
// Writes entry index from info (quality, area, cond as measured; contrast is
// not kept), phyArea and pixelValue, and sets count to index + 1 (a lower
// index shortens the table). The third argument plays no part. 0; -1
// without a table or when the entry and its trailer would not fit the block
// (index 255 or at least twice g_slideEnrollGetImageCnt at allocation).
int zarvo_SetImageInfoBuf(uint8_t index, ST_FpSensorImageInfo info, uint32_t unused, uint8_t phyArea,
                          uint32_t pixelValue);
// The same with the three measures as separate bytes.
int zarvo_SetImageInfoBuf_v2(uint8_t index, uint8_t area, uint8_t quality, uint8_t cond, uint8_t phyArea,
                             uint32_t pixelValue);
// Writes the trailer's valid count and score behind the current count. 0;
// -1 without a table.
int zarvo_SetValidImageInfoBuf(uint8_t validCount, uint8_t score);
// The valid-index scan: the 1-based numbers of the entries whose area is
// above areaThr and whose quality is above qualityThr (both strict); the
// last two of them go into the trailer's two index bytes (0 where there are
// fewer), then the used part of the table is dumped at level 1. 0; -1
// without a table.
int zarvo_SetValidImageIndexInfoBuf(uint8_t areaThr, uint8_t qualityThr);
// Writes the running index of every saved frame, in list order, into dst
// (one byte per frame) and returns how many; 0 for a null dst.
int zarvo_GetDumpImageIndex(uint8_t* dst);
