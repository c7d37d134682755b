// The fuzz targets' entry functions. Each takes one input, first puts back
// every global it touches, and stops the process through FUZZ_CHECK when an
// invariant breaks (a crash or a sanitizer report stops it anyway). The
// libFuzzer build wraps one of them as LLVMFuzzerTestOneInput (entry.cpp);
// the corpus replay test calls each of them on its committed files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Envelope reassembly: the input's chunks arrive as IPC messages of one
// connection to the application (real core, simulated chip).
int zarvo_fuzz_envelope(const uint8_t* data, size_t size);
// The whole dispatcher: every command code with arbitrary data, in or out
// of factory mode, with or without the start sequence, and finger touches.
int zarvo_fuzz_dispatcher(const uint8_t* data, size_t size);
// The core's template and identity files, raw or as mutations of a real
// stored template (CRC recomputed), loaded by a group switch.
int zarvo_fuzz_template_files(const uint8_t* data, size_t size);
// The library's finger-record loader and the 2792-byte template form: what
// loads re-serialises to the same bytes.
int zarvo_fuzz_finger_record(const uint8_t* data, size_t size);
// The 69-byte token codec, its MAC and check against an independent HMAC.
int zarvo_fuzz_token(const uint8_t* data, size_t size);

#define FUZZ_CHECK(cond)                                                                       \
  do {                                                                                         \
    if (!(cond)) {                                                                             \
      std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                            \
    }                                                                                          \
  } while (0)
