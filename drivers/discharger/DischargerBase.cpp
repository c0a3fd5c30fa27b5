#include "drivers/discharger/DischargerBase.h"

#include <cmath>

#include "controller/cc_log.h"

int DischargerBase::discharger_init(uint32_t* dsg_id, uint32_t* dsg_version, uint8_t dsg_num,
                                    float dsg_module_max_cur, std::shared_ptr<KRVDeviceIoControl> driver_manager,
                                    QBMS_F_Data_t* cData) {
    if (dsg_id == nullptr) {
        LOG_ERROR("discharger_init:dsg_id is nullptr");
        return -1;
    }
    if (dsg_version == nullptr) {
        LOG_ERROR("discharger_init:dsg_version is nullptr");
        return -2;
    }
    if (dsg_num == 0 || dsg_num > 32) {
        LOG_ERROR("discharger_init:dsg_num is %d", dsg_num);
        return -3;
    }
    if (!(dsg_module_max_cur > 0.0f) || !std::isfinite(dsg_module_max_cur)) {
        LOG_ERROR("discharger_init:dsg_module_max_cur is %f", dsg_module_max_cur);
        return -4;
    }
    if (!driver_manager) {
        LOG_ERROR("discharger_init:driver_manager is nullptr");
        return -5;
    }
    if (cData == nullptr) {
        LOG_ERROR("discharger_init:cData is nullptr");
        return -6;
    }
    LOG_INFO("DischargerBase::discharger_init: dsg_num is %d dsg_module_max_cur is %f", dsg_num, dsg_module_max_cur);
    dsg_id_ = dsg_id;
    dsg_version_ = dsg_version;
    dsg_num_ = dsg_num;
    dsg_module_max_cur_ = dsg_module_max_cur;
    driver_manager_ = std::move(driver_manager);
    cData_ = cData;
    return 0;
}
