// Factory transfers (command 0x4020, framing in base/transfer.h): the
// staging buffer of a connection and the steps that fill and empty it.
//
// One transfer at a time per connection. Its buffer is taken from the heap
// when the transfer starts (a run or an upload), holds the request body or
// the command's whole reply, and is wiped and freed when the transfer ends:
// with the chunk that completes a download, a failed run, an abort, or the
// hang-up (yk_transfer_release from the context close).
#pragma once
#include <cstdint>

#include "base/transfer.h"

// A connection's transfer; opaque outside trustlet_transfer.cpp.
struct yk_transfer_t;

// Serves one request of 0x4020: data holds its arrived bytes (the request
// data of the message) and receives the reply data (at most the 976-byte
// data area); *slot is the connection's transfer (null while none runs).
// *dlen = the reply data length (0 for a refusal). Returns 0, or the
// refusal's code (base/transfer.h; -12 when no staging buffer can be had),
// which changes nothing but for -5 and a run whose command is not served,
// which end the transfer.
int yk_transfer_serve(yk_transfer_t** slot, uint8_t* data, uint32_t arrived, uint32_t* dlen);

// Ends the transfer of *slot, if any: wipes and frees its buffer and sets
// *slot to null. slot may be null.
void yk_transfer_release(yk_transfer_t** slot);
