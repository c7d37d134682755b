// mx4132 health: the liveness check, ESD recovery and the ESD manual scan
// that tells a converting finger-detect engine from a frozen one.
//
// The reference of the ESD manual scan is FDT4132.fdt_esd_ref (fdt.h); it
// always holds the values of the last such scan, so a store comes first.
#pragma once

// Slot check_alive: the chip id must be 0x4132 and the lenient dead-pixel
// test (mode 1) must pass, then up to 8 rounds of ESD manual scan store,
// 1 ms, compare. Once the id answered, automatic detection is armed again
// in its last direction at the end. Returns 0, or -206 (Device is dead).
int mx4132_check_alive();
// Slot esd_handle: mx4132_FDT_ESD_Handle between entry and exit records.
// Returns the recovery's result.
int mx4132_ESD_Handle();
// Recovery: clears every interrupt flag, reprograms the image and
// finger-detect set-up from scratch with write verify on (up to 5 rounds),
// restores the write-verify switch, then ESD manual scan store, finger-down
// detection armed, ESD manual scan compare, finger-down detection armed
// again (the compare's manual scan leaves automatic detection). Returns the
// compare's result (0 or -1); -1 as well when no round's set-up read back right.
int mx4132_FDT_ESD_Handle();
// One manual finger-detect scan; store (non-zero) keeps its raw values as the
// reference and returns 0; compare (0) returns -1 when every value equals the
// reference or the first value is 0, else 0, and then keeps the values too.
int mx4132_FDT_ESD_Manual_Check(int store);
