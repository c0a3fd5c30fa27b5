/*
 * Checks and stores what a charger driver works with. All checks come before the first store, so a
 * refused call leaves earlier settings untouched. charge_init is the strict form that refuses a
 * module count of 0; a derived driver can call init_fields directly to have it taken as 1.
 */
#include "drivers/charger/ChargerBase.h"

#include "ground/cc_log.h"

int ChargerBase::charge_init(uint32_t* chg_id, uint8_t chg_num, float max_cur,
                             std::shared_ptr<KRVDeviceIoControl> driver_manager, QBMS_F_Data_t* cData) {
    return init_fields(chg_id, chg_num, max_cur, std::move(driver_manager), cData, false);
}

int ChargerBase::init_fields(uint32_t* chg_id, uint8_t chg_num, float max_cur,
                             std::shared_ptr<KRVDeviceIoControl> driver_manager, QBMS_F_Data_t* cData,
                             bool zero_count_is_one) {
    if (chg_id == nullptr) {
        LOG_ERROR("charge_init error: chg_id is null pointer!");
        return -1;
    }
    if (cData == nullptr) {
        LOG_ERROR("charge_init error: cData is null pointer!");
        return -1;
    }
    // A NaN rated current passes: only a value known not to be positive is refused.
    if ((chg_num == 0 && !zero_count_is_one) || max_cur <= 0.0f || !driver_manager) {
        LOG_ERROR("charge_init: param error!");
        return -1;
    }
    LOG_INFO("ChargerBase::charge_init: chg_num=%d max_cur=%f", chg_num, max_cur);
    // Only the pointer is kept: the id array stays the caller's and must outlive its use by the
    // driver. The same holds for the block.
    chg_id_ = chg_id;
    chg_num_ = chg_num == 0 ? 1 : chg_num;
    max_cur_ = max_cur;
    driver_manager_ = std::move(driver_manager);
    cData_ = cData;
    return 0;
}
