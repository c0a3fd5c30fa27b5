/*
 * Stores the board id, service and block only after both pointers pass, so a refused call keeps
 * any earlier binding.
 */
#include "drivers/relay/RelayBase.h"

#include "ground/cc_log.h"

void RelayBase::relay_init(uint32_t data_id, std::shared_ptr<KRVDeviceIoControl> dm, QBMS_F_Data_t* cData) {
    if (!dm) {
        LOG_ERROR("relay_init: dm is nullptr");
        return;
    }
    if (cData == nullptr) {
        LOG_ERROR("relay_init: cData is nullptr");
        return;
    }
    data_id_ = data_id;
    dm_ = std::move(dm);
    cData_ = cData;
}
