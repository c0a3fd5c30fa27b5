/*
 * Shared half of the cell monitor drivers: it binds a driver to its data id, host service and
 * block, works out the cell total that bounds the frame decoders, and sends the commands of the
 * concrete drivers. Set commands are tried up to three times and end as 0 or 1; a read command is
 * sent once and hands back the host's own result. The binding has to come before any command that
 * needs the host.
 */
#include "drivers/battery/BatteryBase.h"

#include "ground/cc_log.h"
#include "drivers/DriverRetry.h"
#include "drivers/DriverUtil.h"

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

uint16_t BatteryBase::total_of(uint16_t bat_num, uint16_t group_num) {
    // The product is formed in 32 bits and limited before it is narrowed: 256 cells x 256 groups
    // give 65536 and so 480, where a 16-bit product would be 0, which the decoders take for "no
    // layout".
    const uint32_t product = static_cast<uint32_t>(bat_num) * static_cast<uint32_t>(group_num);
    return static_cast<uint16_t>(product > kMaxCells ? kMaxCells : product);
}

void BatteryBase::battery_update_total(uint16_t bat_num, uint16_t group_num) {
    total_bat_num = total_of(bat_num, group_num);
}

// Uses dm_ without a test, so a caller checks it first, as the battery_set_info overrides that
// call this do.
int BatteryBase::send_set_command(int code, const std::string& payload, const std::string& module_text) {
    return send_with_three_tries(*dm_, data_id_, code, payload, module_text + ",设置信息成功",
                                 module_text + ",设置信息失败")
               ? 0
               : 1;
}

int BatteryBase::send_read_command(int code, uint16_t value, const char* announce_text) {
    if (!dm_) {
        LOG_ERROR("MCC模块:%d 下发命令:%d失败，驱动未初始化", data_id_, code);
        return -1;
    }
    if (!addresses_module(data_id_, code)) return -1;
    const std::string payload = u16_payload(value);
    LOG_INFO("%s:id:%d", announce_text, data_id_);
    // The busy mark encloses just this one write and is cleared before the result is examined, so
    // a failed write does not leave the module marked.
    dm_->SetDeviceBusy(data_id_, 1);
    const int ret = dm_->WriteDeviceCommand(data_id_, code, payload, 2);
    dm_->SetDeviceBusy(data_id_, 0);
    if (ret < 0) {
        LOG_ERROR("MCC模块:%d 下发命令:%d失败，错误码为:%d", data_id_, code, ret);
    } else {
        LOG_INFO("MCC模块:%d 下发命令:%d成功，返回码为:%d", data_id_, code, ret);
    }
    return ret;
}
