// Placeholder gesture routines of mx4132, so the event decoder and the
// gesture device mode link before the navigation code exists: no gesture
// starts (a touch in gesture mode only re-arms the detector) and detection
// finds none. Delete this file when the navigation code defines them.
#include "chips/mx4132/mx4132.h"

int mx4132_GestureStart() { return -1; }
uint8_t mx4132_GestureDetect() { return 0; }
