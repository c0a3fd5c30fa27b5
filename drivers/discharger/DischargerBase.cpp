/*
 * Shared part of the discharge-unit drivers: it checks and stores the setup, turns
 * constant-resistance and constant-power requests into a constant-current start, and vets status
 * frames. Initialisation has to come first, because the frame check refuses everything while no
 * block or count is stored. The two conversions end in the virtual discharger_start_cc, so the
 * derived driver decides what is sent and its return code comes back unchanged.
 */
#include "drivers/discharger/DischargerBase.h"

#include <cmath>

#include "ground/cc_log.h"
#include "drivers/DriverUtil.h"

namespace {
constexpr unsigned kMaxUnits = 32;

// NaN fails the comparison with zero and infinity fails isfinite, so both are refused along with
// zero and negative values.
bool positive_finite(float value) { return value > 0.0f && std::isfinite(value); }
}  // namespace

int DischargerBase::discharger_init(uint32_t* dsg_id, uint32_t* dsg_version, uint8_t dsg_num,
                                    float dsg_module_max_cur, std::shared_ptr<KRVDeviceIoControl> driver_manager,
                                    QBMS_F_Data_t* cData) {
    return init_fields(dsg_id, dsg_version, dsg_num, dsg_module_max_cur, std::move(driver_manager), cData, false);
}

int DischargerBase::init_fields(uint32_t* dsg_id, uint32_t* dsg_version, uint8_t dsg_num, float dsg_module_max_cur,
                                std::shared_ptr<KRVDeviceIoControl> driver_manager, QBMS_F_Data_t* cData,
                                bool zero_count_is_one) {
    if (dsg_id == nullptr) {
        LOG_ERROR("discharger_init:dsg_id is nullptr");
        return -1;
    }
    if (dsg_version == nullptr) {
        LOG_ERROR("discharger_init:dsg_version is nullptr");
        return -2;
    }
    // A count of 0 passes only with zero_count_is_one and is then stored as 1, so a successful
    // initialisation never leaves dsg_num_ at 0.
    if ((dsg_num == 0 && !zero_count_is_one) || dsg_num > kMaxUnits) {
        LOG_ERROR("discharger_init:dsg_num is %d", dsg_num);
        return -3;
    }
    if (!positive_finite(dsg_module_max_cur)) {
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
    // Stores begin only after the last check, so a refused call leaves an earlier setup intact.
    // The id and version arrays and the block are kept as plain pointers, not copied: the caller
    // must keep them alive as long as the driver uses them.
    dsg_id_ = dsg_id;
    dsg_version_ = dsg_version;
    dsg_num_ = dsg_num == 0 ? 1 : dsg_num;
    dsg_module_max_cur_ = dsg_module_max_cur;
    driver_manager_ = std::move(driver_manager);
    cData_ = cData;
    return 0;
}

int DischargerBase::discharger_start_cr(float resistance, float voltage, float rated_voltage) {
    if (!positive_finite(resistance) || !positive_finite(voltage)) {
        LOG_ERROR("discharger_start_cr: 参数无效，电阻：%f 实际电压:%f V", resistance, voltage);
        return DRIVER_ARGUMENT_ERROR;
    }
    // The divisor is known to be above zero here; 400 V across 10 ohms asks for 40 A.
    const float current = voltage / resistance;
    LOG_INFO("进入恒阻放电，电阻：%f 实际电压:%f V 计算电流:%f A", resistance, voltage, current);
    return discharger_start_cc(current, voltage, rated_voltage);
}

int DischargerBase::discharger_start_cp(float power, float voltage, float rated_voltage) {
    if (!positive_finite(power) || !positive_finite(voltage)) {
        LOG_ERROR("discharger_start_cp: 参数无效，功率：%f KW 实际电压:%f V", power, voltage);
        return DRIVER_ARGUMENT_ERROR;
    }
    // Virtual, so a driver can change the arithmetic; with the base formula 20 kW at 400 V gives
    // 50 A.
    const float current = power_current(power, voltage);
    LOG_INFO("进入恒功率放电，功率：%f KW 实际电压:%f V 计算电流:%f A", power, voltage, current);
    return discharger_start_cc(current, voltage, rated_voltage);
}

int DischargerBase::check_frame(uint8_t index, const uint8_t* data, int length, unsigned max_units,
                                int frame_min) const {
    if (cData_ == nullptr || data == nullptr) {
        LOG_ERROR("discharger_get_data: null pointer");
        return -1;
    }
    if (dsg_num_ == 0 || dsg_num_ > max_units || index >= dsg_num_) {
        LOG_ERROR("discharger_get_data: invalid param (dsg_num_=%u, index=%u, max=%u)", dsg_num_, index, max_units);
        return -2;
    }
    // The unit count may exceed the block: with 24 units and max_units 32, index 22 passes the
    // check above and would write past the 20 entries without this one.
    if (index >= DRIVER_BLOCK_UNITS) {  // the block holds 20 units
        LOG_ERROR("discharger_get_data: invalid param (dsg_num_=%u, index=%u, max=%u)", dsg_num_, index,
                  DRIVER_BLOCK_UNITS);
        return -2;
    }
    if (length < frame_min) {
        LOG_ERROR("discharger_get_data: data len insufficient (need=%d, actual=%d)", frame_min, length);
        return -3;
    }
    return 0;
}
