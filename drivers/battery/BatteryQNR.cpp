/*
 * Sends the layout as module count, cells per module and direction, and copies the 32-bit float
 * cells of a frame into the block. The total stored by battery_init also steers the decoder: it
 * gives the cells a frame must hold and the distance between two indexes. Only while that total is
 * 0 does a full-length frame provide the count itself. Each refusal of the decoder has its own
 * negative code, and the cells are copied only after the last check.
 */
#include "drivers/battery/BatteryQNR.h"

#include <cstddef>
#include <cstring>

#include <json/json.h>

#include "ground/cc_log.h"
#include "drivers/DriverUtil.h"
#include "drivers/JsonCommand.h"

constexpr int BatteryQNR::kFullFrameLength;

namespace {
constexpr int kLayoutCommand = 68;
uint16_t u16_le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
}  // namespace

int BatteryQNR::battery_init(uint16_t bat_num, uint16_t group_num, uint16_t unit_num, uint16_t direction,
                             uint16_t /*band*/, uint16_t /*addr*/) {
    battery_update_total(bat_num, group_num);
    const uint32_t cells = static_cast<uint32_t>(bat_num) * group_num;
    // 240 cells at 24 per module need 10 modules. A unit size of 0 gives 0 modules instead of a
    // division by zero.
    const uint16_t modules = unit_num == 0 ? 0 : static_cast<uint16_t>((cells / unit_num) & 0xFFu);
    LOG_INFO("QNRMCC ID:%d设置每组：%d节，总共：%d 组，需要：%d个监测模块，每个模块支持：%d节", data_id_, bat_num,
             group_num, modules, unit_num);
    return battery_set_info(kLayoutCommand, modules, unit_num, direction);
}

int BatteryQNR::battery_set_info(int code, uint16_t value1, uint16_t value2, uint16_t value3) {
    if (!dm_) {
        LOG_ERROR("MCC模块,设置信息失败,驱动未初始化");
        return 1;
    }
    std::string payload;
    if (code == kLayoutCommand) {
        Json::Value root;
        root["number"] = value1;
        root["section"] = value2;
        root["direction"] = value3;
        payload = json_command_text(root);
        LOG_DEBUG("qnr_mcc_set_info 下发cjson:%s", payload.c_str());
    } else {
        payload = u16_payload(value1);
    }
    return send_set_command(code, payload, "MCC模块");
}

int BatteryQNR::battery_get_info(int code, uint16_t value) {
    return send_read_command(code, value, "MCC 模块 下发读取命令");
}

int BatteryQNR::battery_get_data(uint8_t index, const uint8_t* data, int len) {
    if (cData_ == nullptr || data == nullptr || len <= 0) {
        LOG_ERROR("battery_get_data: null pointer or invalid len:%d", len);
        return -1;
    }
    if (len < 4) {
        LOG_ERROR("battery_get_data: len:%d 不足报文头", len);
        return -1;
    }
    // A frame that ends after its cells carries neither the monitor's words nor the factors of its
    // cell count: the block keeps its words, and only the layout's count can say how many cells it holds.
    const bool has_words = len >= kFullFrameLength;
    // These words are stored before the cell checks, so a full-length frame updates them even when
    // its cells are refused afterwards.
    if (has_words) {
        // High byte first, unlike the count factors below: the bytes 1 and 2 give 258. The
        // frequency is an offset from 4250, so a byte of 100 gives 4350.
        cData_->cell_monitor_info = static_cast<uint32_t>(data[1924]) * 256u + data[1925];
        cData_->cell_monitor_frequency = 4250u + data[1927];
    }

    uint32_t count = total_bat_num;
    if (count == 0 && has_words) {
        // Both factors are 16-bit words, low byte first; 24 and 2 give 48 cells. The limit keeps a
        // large product within the block's 480 cells, and a factor of 0 falls through to the
        // refusal below.
        count = static_cast<uint32_t>(u16_le(data + 1929)) * u16_le(data + 1931);
        if (count > kMaxCells) count = kMaxCells;
    }
    if (count == 0) {
        LOG_ERROR("battery_get_data: total_bat_num 为 0");
        return -2;
    }
    const uint32_t start = static_cast<uint32_t>(index) * count;
    // With 240 cells, index 1 fills cells 240 to 479 and is the last one accepted; index 2 would
    // end at 720.
    if (start + count > kMaxCells) {
        LOG_ERROR("battery_get_data: index:%d total:%d 越界", index, count);
        return -3;
    }
    // The extra 1 stands for the 4 header bytes, which take the room of one cell: 24 cells at
    // index 0 need 25 x 4 = 100 bytes.
    if (static_cast<uint32_t>(len) < (start + count + 1) * 4) {
        LOG_ERROR("battery_get_data: len:%d 不足实际电压数据", len);
        return -4;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    uint8_t* cells = reinterpret_cast<uint8_t*>(cData_) + offsetof(QBMS_F_Data_t, cell_voltage);
    // The floats are copied byte for byte without conversion, so the frame must use the
    // processor's own byte order. memcpy also makes the alignment of the frame buffer irrelevant.
    std::memcpy(cells + start * 4, data + 4, count * 4);
    return static_cast<int>(count);
}

std::unique_ptr<BatteryBase> create_battery_qnr() { return std::make_unique<BatteryQNR>(); }
