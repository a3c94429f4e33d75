// Test programs carry the file version 2.5.0.17 (Linux: this note; Windows:
// host_version.rc).
#include "host_version.h"

ROZEDORIVEZ_HOST_VERSION(2, 5, 0, 17);
