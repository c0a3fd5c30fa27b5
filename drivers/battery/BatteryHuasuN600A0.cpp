/*
 * Sends the cell layout as one JSON set command and decodes frames of 16-bit millivolt cells into
 * volts in the block. battery_init stores the total, version and group before it sends, because
 * battery_set_info reads the version and group from the object and not from its arguments. The
 * same total later decides how long a frame must be and how many cells are written.
 */
#include "drivers/battery/BatteryHuasuN600A0.h"

#include <json/json.h>

#include "ground/cc_log.h"
#include "drivers/DriverUtil.h"
#include "drivers/JsonCommand.h"

constexpr int BatteryHuasuN600A0::kHeader;
constexpr uint16_t BatteryHuasuN600A0::kFallbackCells;

namespace {
constexpr int kLayoutCommand = 68;
}  // namespace

int BatteryHuasuN600A0::battery_init(uint16_t bat_num, uint16_t group_num, uint16_t /*unit_num*/,
                                     uint16_t direction, uint16_t version, uint16_t group_addr) {
    battery_update_total(bat_num, group_num);
    version_ = version;
    group_ = group_addr;
    LOG_INFO("HUASU N600模块, ID:%d，总共：%d 节，版本号：%d，组地址：%d", data_id_, total_bat_num.load(), version, group_addr);
    // The module count is fixed at 1 and the section is the cells of one group; the number of
    // groups enters only the total. 24 cells in 2 groups send number 1 and section 24, while the
    // decoder expects 48 cells.
    const int ret = battery_set_info(kLayoutCommand, 1, bat_num, direction);
    if (ret != 0) LOG_WARN("battery_init error");
    return ret;
}

int BatteryHuasuN600A0::battery_set_info(int code, uint16_t value1, uint16_t value2, uint16_t value3) {
    if (!dm_) {
        LOG_ERROR("HUASU N600模块,设置信息失败,驱动未初始化");
        return 1;
    }
    std::string payload;
    if (code == kLayoutCommand) {
        Json::Value root;
        root["number"] = value1;
        root["section"] = value2;
        root["direction"] = value3;
        root["version"] = version_;
        root["group"] = group_;
        payload = json_command_text(root);
        LOG_DEBUG("HUASU N600模块, 下发cjson:%s", payload.c_str());
    } else {
        // Commands other than the layout carry value1 alone; value2 and value3 are ignored.
        payload = u16_payload(value1);
    }
    return send_set_command(code, payload, "HUASU N600模块");
}

int BatteryHuasuN600A0::battery_get_info(int code, uint16_t value) {
    return send_read_command(code, value, "HUASU N600模块, 下发读取命令");
}

int BatteryHuasuN600A0::battery_get_data(uint8_t /*index*/, const uint8_t* data, int len) {
    if (cData_ == nullptr || data == nullptr || len <= 0) {
        LOG_ERROR("battery_get_data: null pointer or invalid len:%d", len);
        return -1;
    }
    if (len < kHeader) {
        LOG_ERROR("battery_get_data: len:%d 不足报文头", len);
        return -1;
    }
    uint32_t count = total_bat_num;
    if (count == 0) {
        LOG_ERROR("battery_get_data: total_bat_num 为 0");
        // Without a layout the frame is still decoded, as 24 cells, so it must then hold at least
        // 10 + 2 x 24 = 58 bytes.
        count = kFallbackCells;
    }
    if (static_cast<uint32_t>(len) < kHeader + 2 * count) {
        LOG_ERROR("battery_get_data: len:%d 不足实际电压数据", len);
        return -1;
    }
    // Frames of this monitor supply neither word, so both are zeroed with each accepted frame and
    // no earlier value stays in the block.
    cData_->cell_monitor_info = 0;
    cData_->cell_monitor_frequency = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t k = 0; k < count; ++k) {
        // Low byte first: the bytes 0xE4 0x0C form 0x0CE4 = 3300 mV, stored as 3.3 V. The length
        // check above keeps both reads inside the frame.
        const uint16_t mv = static_cast<uint16_t>(data[kHeader + 2 * k] | (data[kHeader + 2 * k + 1] << 8));
        cData_->cell_voltage[k] = mv / 1000.0f;
    }
    return static_cast<int>(count);
}

std::unique_ptr<BatteryBase> create_battery_huasu_n600a0() { return std::make_unique<BatteryHuasuN600A0>(); }
