/*
 * Stands in for a board: switching succeeds without sending anything, and a frame is checked for
 * length and binding but its content is ignored.
 */
#include "drivers/relay/RelayNONE.h"

#include "ground/cc_log.h"

bool RelayNONE::relay_set(uint16_t index, int action) {
    LOG_DEBUG("未配置继电器，不执行操作。index:%d action:%d", index, action);
    return true;
}

int RelayNONE::relay_get_data(uint8_t /*id*/, const uint8_t* /*data*/, int len) {
    if (len < 1) return -1;
    if (cData_ == nullptr) {
        LOG_ERROR("relay_get_data: cData_ is nullptr");
        return -2;
    }
    return 0;
}

std::unique_ptr<RelayBase> create_relay_none() { return std::make_unique<RelayNONE>(); }
