// zarvofp-ta: the trusted application on the host.
#include "yk_ta/solution/zoda/zarvofp/host/host_entry.h"

int main(int argc, char** argv) { return zarvofp_host_run(argc, argv); }
