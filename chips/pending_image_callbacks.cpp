// Placeholder image callbacks of the three families, so the algorithm
// configuration links before the capture pipelines exist. Replaced by the
// drivers' own functions: delete each one when its driver defines it.
#include "yk_ta/device/device.h"

int sx41xx_img_data_get_alg(uint8_t*, int) { return -5; }
int sx41xx_query_finger_status_simple() { return 0; }
int sx41xx_img_send_info_to_alg(uint8_t*, uint8_t*, uint8_t*) { return 0; }
