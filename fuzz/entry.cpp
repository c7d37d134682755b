// The libFuzzer entry of one target; ZARVO_FUZZ_ENTRY names its function.
#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZARVO_FUZZ_ENTRY(data, size);
  return 0;
}
