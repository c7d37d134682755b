// Placeholder image callbacks of the three families, so the algorithm
// configuration links before the capture pipelines exist. Replaced by the
// drivers' own functions: delete each one when its driver defines it.
#include "yk_ta/device/device.h"

int mx4132_capture_image(uint8_t*, int) { return -5; }
int mx4148_get_imagedata(uint8_t*, int) { return -5; }
int mx4132_query_finger_status_simple() { return 0; }
int mx4148_query_finger_status_simple() { return 0; }
int mx4132_img_send_info_to_alg(uint8_t*, uint8_t*, uint8_t*) { return 0; }
int mx4148_img_send_info_to_alg(uint8_t*, uint8_t*, uint8_t*) { return 0; }
