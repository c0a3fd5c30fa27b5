// Settings adapters of the application interface layer.
#pragma once
#include <cstdint>

// Back-end settings: device type and channel limits.
struct set_backend_param {
    uint16_t dev_type = 0;
};

// Reads the stored back-end settings; 0 on success.
int iface_db_read_backend(set_backend_param* out);
