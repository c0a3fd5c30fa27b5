// Interface of a charger driver: one instance serves every charger module of the instrument.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "KRVDeviceIoControl.h"
#include "ground/QBMS_F_Data_t.h"

class ChargerBase {
public:
    virtual ~ChargerBase() = default;
    // Stores the module ids, count, rated current, host service and block; -1 on a bad argument.
    virtual int charge_init(uint32_t* chg_id, uint8_t chg_num, float max_cur,
                            std::shared_ptr<KRVDeviceIoControl> driver_manager, QBMS_F_Data_t* cData);
    virtual int charge_start_eq(float current, float voltage) = 0;
    virtual int charge_start_fl(float current, float voltage) = 0;
    virtual int charge_start_dc(float current, float voltage) = 0;
    virtual int charge_set_voltage(float voltage, float current) = 0;
    virtual int charge_get_data(uint8_t index, const uint8_t* data, int length) = 0;
    virtual int charge_finish() = 0;
    virtual std::string get_model() const = 0;

protected:
    // Whether charge_init has stored the module ids and a count.
    bool initialised() const { return chg_id_ != nullptr && chg_num_ != 0; }
    // The checks and stores of charge_init; with zero_count_is_one a count of 0 is stored as 1 instead
    // of being refused.
    int init_fields(uint32_t* chg_id, uint8_t chg_num, float max_cur, std::shared_ptr<KRVDeviceIoControl> driver_manager,
                    QBMS_F_Data_t* cData, bool zero_count_is_one);

    std::shared_ptr<KRVDeviceIoControl> driver_manager_;
    QBMS_F_Data_t* cData_ = nullptr;
    uint8_t chg_num_ = 0;
    float max_cur_ = 0.0f;
    uint32_t* chg_id_ = nullptr;
};
