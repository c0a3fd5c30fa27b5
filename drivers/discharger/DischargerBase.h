// Interface of a discharge-unit driver: one instance serves every unit of one level (low or high voltage).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "KRVDeviceIoControl.h"
#include "ground/QBMS_F_Data_t.h"

class DischargerBase {
public:
    virtual ~DischargerBase() = default;
    // Stores the unit ids, versions, count, rated current, host service and block; -1..-6 on a bad argument.
    virtual int discharger_init(uint32_t* dsg_id, uint32_t* dsg_version, uint8_t dsg_num, float dsg_module_max_cur,
                                std::shared_ptr<KRVDeviceIoControl> driver_manager, QBMS_F_Data_t* cData);
    virtual int discharger_start_cc(float current, float voltage, float rated_voltage) = 0;
    // Constant resistance and constant power: a positive, finite resistance (power) and voltage give
    // the current of a constant-current start; else DRIVER_ARGUMENT_ERROR and nothing is sent.
    virtual int discharger_start_cr(float resistance, float voltage, float rated_voltage);
    virtual int discharger_start_cp(float power, float voltage, float rated_voltage);
    virtual int discharger_set_current(float current, float voltage) = 0;
    virtual int discharger_get_data(uint8_t index, const uint8_t* data, int length) = 0;
    virtual int discharger_finish() = 0;
    virtual std::string get_model() const = 0;

protected:
    // Whether discharger_init has stored the host service, the unit ids and a count.
    bool ready() const { return driver_manager_ && dsg_id_ != nullptr && dsg_num_ != 0; }
    // The checks and stores of discharger_init; with zero_count_is_one a count of 0 is stored as 1
    // instead of being refused.
    int init_fields(uint32_t* dsg_id, uint32_t* dsg_version, uint8_t dsg_num, float dsg_module_max_cur,
                    std::shared_ptr<KRVDeviceIoControl> driver_manager, QBMS_F_Data_t* cData, bool zero_count_is_one);
    // The checks before a status frame of unit `index` is decoded, each failure with its log line:
    // 0; -1 no block or frame; -2 unit count above max_units, index not below the count or beyond
    // the block; -3 frame shorter than frame_min.
    int check_frame(uint8_t index, const uint8_t* data, int length, unsigned max_units, int frame_min) const;
    // The current of a constant-power start (power in kW); single precision unless a driver says otherwise.
    virtual float power_current(float power, float voltage) const { return power * 1000.0f / voltage; }

    std::shared_ptr<KRVDeviceIoControl> driver_manager_;
    QBMS_F_Data_t* cData_ = nullptr;
    uint8_t dsg_num_ = 0;
    float dsg_module_max_cur_ = 0.0f;
    uint32_t* dsg_id_ = nullptr;
    uint32_t* dsg_version_ = nullptr;
};

// Constructors of the discharge-unit drivers that the factory links by protocol key.
std::unique_ptr<DischargerBase> create_discharger_qnr();
std::unique_ptr<DischargerBase> create_discharger_load();
std::unique_ptr<DischargerBase> create_discharger_test();
