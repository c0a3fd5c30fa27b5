#include "drivers/battery/BatteryBase.h"

#include "controller/cc_log.h"

constexpr uint16_t BatteryBase::kMaxCells;

void BatteryBase::battery_set_driver(uint32_t data_id, std::shared_ptr<KRVDeviceIoControl> dm,
                                     QBMS_F_Data_t* cData) {
    if (!dm) {
        LOG_ERROR("battery_set_driver: dm is nullptr");
        return;
    }
    if (cData == nullptr) {
        LOG_ERROR("battery_set_driver: cData is nullptr");
        return;
    }
    // The work mode rebinds on every access, from several threads, with the same three values, while
    // other threads use dm_: an unchanged binding is left as it is, so those calls write nothing.
    if (dm_ == dm && data_id_ == data_id && cData_ == cData) return;
    data_id_ = data_id;
    dm_ = std::move(dm);
    cData_ = cData;
}

void BatteryBase::battery_update_total(uint16_t bat_num, uint16_t group_num) {
    uint32_t product = static_cast<uint32_t>(bat_num) * static_cast<uint32_t>(group_num);
    total_bat_num = static_cast<uint16_t>(product > kMaxCells ? kMaxCells : product);
}
