// Interface of a cell-voltage monitor driver: configures the cell layout, forwards the monitor's set
// and read commands and copies the cell voltages of its frames into the work-data block (at most 480).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "KRVDeviceIoControl.h"
#include "ground/QBMS_F_Data_t.h"

class BatteryBase {
public:
    static constexpr uint16_t kMaxCells = 480;

    virtual ~BatteryBase() = default;
    // Binds the driver to the monitor's data id, the host service and the block; an empty service or a
    // null block is logged and leaves the driver unbound.
    virtual void battery_set_driver(uint32_t data_id, std::shared_ptr<KRVDeviceIoControl> dm, QBMS_F_Data_t* cData);
    // Cells per group, number of groups, cells per monitor module, numbering direction, frequency band or
    // module version, address or group address; 0 on success.
    virtual int battery_init(uint16_t bat_num, uint16_t group_num, uint16_t unit_num, uint16_t direction,
                             uint16_t band, uint16_t addr) = 0;
    // Sends a set command (68 layout, 64 band/version, 52 address); 0 taken, 1 refused.
    virtual int battery_set_info(int code, uint16_t value1, uint16_t value2, uint16_t value3) = 0;
    // Sends a read command (60 frequency/version, 50 address); the host's result (negative = failed).
    virtual int battery_get_info(int code, uint16_t value) = 0;
    // Copies the cells of one frame into the block; the number of cells written, negative when refused.
    virtual int battery_get_data(uint8_t index, const uint8_t* data, int len) = 0;
    virtual std::string get_model() const = 0;
    // total_bat_num = total_of(cells per group, groups).
    virtual void battery_update_total(uint16_t bat_num, uint16_t group_num);
    // Cells per group x groups, at most 480.
    static uint16_t total_of(uint16_t bat_num, uint16_t group_num);

    uint16_t get_total_bat_num() const { return total_bat_num; }

protected:
    // Up to three busy-marked tries of a set command; 0 taken, 1 refused. The result lines start
    // with module_text (",设置信息成功"/",设置信息失败" and the result follow).
    int send_set_command(int code, const std::string& payload, const std::string& module_text);
    // One busy-marked read command carrying `value` as a 16-bit word, announced by the line
    // "<announce_text>:id:<data id>"; the host's result, -1 when the driver is unbound.
    int send_read_command(int code, uint16_t value, const char* announce_text);

    std::shared_ptr<KRVDeviceIoControl> dm_;
    uint32_t data_id_ = 0;
    QBMS_F_Data_t* cData_ = nullptr;
    // Set by the pages' cell layout on the display thread, read by the frame decoder.
    std::atomic<uint16_t> total_bat_num{0};
    std::mutex mutex_;  // held while cell voltages are written into the block
    uint16_t version_ = 1;
    uint16_t group_ = 1;
};

class BatteryFactory {
public:
    // "qnrmcc"/"QNRMCC", "qnrmcccm02n600a0"/"QNRMCCCM02N600A0", "BAT-TEST"/"battery_test";
    // any other text throws std::invalid_argument.
    static std::unique_ptr<BatteryBase> create_battery(const std::string& model);
};

std::unique_ptr<BatteryBase> create_battery_qnr();
std::unique_ptr<BatteryBase> create_battery_huasu_n600a0();
std::unique_ptr<BatteryBase> create_battery_test();
