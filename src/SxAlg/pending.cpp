// Stand-ins for the matcher entries whose modules are not yet part of the
// library, so that everything linking zarvo_alg resolves them. Each fails
// in the safe direction: no match, no template, an image rejected, nothing
// written. Each group is deleted when its module lands.
#include "SxAlg.h"

// ---- two-template matching and verification ----

// ---- enrollment by template and its tips ----

// ---- template update ----

// ---- automatic match level ----

// ---- mask helpers and the frequency-filter wrapper ----

