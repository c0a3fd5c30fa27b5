#include "controller/iface_db.h"

int iface_db_read_backend(set_backend_param* out) {
    if (!out) return -1;
    *out = set_backend_param();
    return 0;
}
