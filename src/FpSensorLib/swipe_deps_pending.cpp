// Stand-ins for the interface's classifier wrappers, which the acquisition
// module owns, so that everything linking zarvo_alg resolves them: each
// refuses every image. Delete with that module's arrival.
#include <cstdint>

int zarvo_EnrollNonFingerPredict(const uint8_t*) { return -1; }
int zarvo_IdentifyNonFingerPredict(const uint8_t*) { return -1; }
