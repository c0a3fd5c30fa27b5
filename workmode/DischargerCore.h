// The shared core of every work mode: the work-data block and its lock, the settings of the work
// commands, the data ids of the configured modules and their drivers, the mode timers, the capacity
// integral, the test records and curve history, the switching operations and the stop reports.
//
// Its definitions: DischargerCore.cpp (construction, module set-up, state transfer),
// DischargerCoreSettings.cpp, DischargerCoreHistory.cpp, DischargerCoreSwitching.cpp, and the JSON text
// forms of DischargerCoreText.h.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "HttpTool.h"
#include "KRVDeviceIoControl.h"
#include "device.h"
#include "drivers/battery/BatteryBase.h"
#include "drivers/charger/ChargerBase.h"
#include "drivers/discharger/DischargerBase.h"
#include "drivers/group/GroupBase.h"
#include "drivers/relay/RelayBase.h"
#include "ground/QBMS_F_Data_t.h"

// Every interval of the core runs on this clock; a default-constructed time point means "unset".
using MonoClock = std::chrono::steady_clock;
using MonoTime = MonoClock::time_point;
inline bool mono_is_set(MonoTime t) { return t != MonoTime(); }

// Bounds of the module tables.
constexpr int CORE_DSG_UNITS = 20;      // 0-9 low-voltage, 10-19 high-voltage units
constexpr int CORE_HV_DSG_BASE = 10;
constexpr int CORE_CHARGERS = 4;
constexpr int CORE_BATTERY_IDS = 16;
constexpr int CORE_GROUP_BOARDS = 2;
constexpr uint16_t CORE_MAX_CELLS = 480;
constexpr uint16_t CORE_MAX_RELAY_OUTPUT = 15;
constexpr uint32_t CORE_HISTORY_ROW_MAX = (CORE_MAX_CELLS + 3) * 4;  // 1,932 bytes

// The settings of the work commands, in declaration order: type, name (= JSON key where a key fills it).
#define DISCHARGER_CORE_SETTINGS(X)                 \
    X(uint8_t, device_model)                        \
    X(MonoTime, run_start_time)                     \
    X(int32_t, battery_number)                      \
    X(int32_t, battery_type)                        \
    X(float, device_start_min_group_voltage)        \
    X(float, device_start_max_group_voltage)        \
    X(float, discharge_start_max_group_current)     \
    X(float, charge_start_max_group_current)        \
    X(int16_t, device_voltage_protect)              \
    X(int16_t, device_current_protect)              \
    X(int16_t, discharge_tmp_index)                 \
    X(uint16_t, discharge_voltage)                  \
    X(uint16_t, discharge_current)                  \
    X(int32_t, discharge_duration)                  \
    X(float, discharge_capacity)                    \
    X(int32_t, discharge_battery_number)            \
    X(uint8_t, discharge_module_type)               \
    X(int16_t, discharge_module_num)                \
    X(float, min_battery_v)                         \
    X(int16_t, discharge_module_max_current)        \
    X(float, discharge_battery_voltage_diff)        \
    X(int32_t, discharge_battery_check_switch)      \
    X(int32_t, discharge_mode_type)                 \
    X(float, discharge_resistor)                    \
    X(float, discharge_power)                       \
    X(float, dsg_total_capacity)                    \
    X(int32_t, dsg_total_time)                      \
    X(int16_t, charge_tmp_index)                    \
    X(int16_t, charge_ratio)                        \
    X(float, charge_voltage)                        \
    X(float, charge_current)                        \
    X(int32_t, charge_duration)                     \
    X(float, charge_capacity)                       \
    X(float, charge_floating_voltage)               \
    X(int32_t, charge_work_mode)                    \
    X(int32_t, charge_battery_check_switch)         \
    X(float, charge_battery_voltage_diff)           \
    X(float, max_battery_v)                         \
    X(int32_t, charge_battery_number)               \
    X(float, chg_trim_voltage)                      \
    X(int16_t, charge_module_num)                   \
    X(int16_t, charge_module_max_current)           \
    X(int16_t, battery_module_num)                  \
    X(int16_t, battery_series_num)                  \
    X(float, chg_total_capacity)                    \
    X(int32_t, chg_total_time)                      \
    X(uint16_t, relay_dsg_index)                    \
    X(uint16_t, relay_fan_index)                    \
    X(uint16_t, relay_dsg_channel)                  \
    X(uint16_t, relay_chg_index)                    \
    X(float, temperature_threshold)                 \
    X(int16_t, data_save_time)                      \
    X(MonoTime, cycle_time_stamp)                   \
    X(MonoTime, temperature_check_time)             \
    X(int16_t, operateOrder)                        \
    X(int16_t, transfer_interval)                   \
    X(int16_t, repeat_set)                          \
    X(int16_t, cycle_counter)                       \
    X(int16_t, next_step)                           \
    X(uint8_t, power_outage_flag)                   \
    X(float, online_threshold)                      \
    X(float, short_circuit_current)                 \
    X(float, online_charge_current)                 \
    X(uint8_t, zephon_work_mode)                    \
    X(uint16_t, reason_code)

class DischargerCore {
public:
    // Start and length of the running fan-stop delay (start unset when none runs).
    struct FanStopTiming {
        MonoTime start;
        uint32_t seconds = 0;
    };

    DischargerCore(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                   std::vector<boost::shared_ptr<device>>& devices);
    ~DischargerCore();
    DischargerCore(const DischargerCore&) = delete;
    DischargerCore& operator=(const DischargerCore&) = delete;

    // --- module set-up ---------------------------------------------------------------------------
    uint32_t getBatteryDataId(uint8_t index) const;
    // battery_number x battery_series_num, cut to 16 bits.
    uint16_t getTotalBatteryNumber() const;
    // Decodes the frame of a discharge unit into the block: the unit is looked up by data id among all
    // 20 slots; low-voltage units (slots 0-9) land at their slot, high-voltage units (slots 10-19) at
    // theirs (their driver decodes into a scratch block and the unit's entries are moved to slot 10 + i).
    // `slot` receives the unit's slot (-1 none). Returns the driver's result, or -1 when no unit or no
    // driver has the data id. The caller holds the block lock.
    int dsg_get_data(uint32_t data_id, const uint8_t* data, int length, int& slot);
    // Counts of the settings bounded to the tables they index: discharge units of one level (0-10),
    // chargers (0-4), cells (0-480).
    int bounded_discharge_module_num() const;
    int bounded_charge_module_num() const;
    uint16_t bounded_cell_number() const;
    // The selected voltage and current channels of a side (0 discharge, 1 charge); 0 where the
    // selection names no channel. The caller holds the block lock.
    float selected_voltage(int side) const;
    float selected_current(int side) const;
    // The discharge driver of the configured module type (0 low-voltage, 1 high-voltage), else null.
    DischargerBase* configured_dsg_driver() const;
    // Writes the local time of the wall clock into the block's time stamp, converted once a second of
    // the clock (whichever way it was set). The caller holds the block lock.
    void stamp_block_time();
    // Binds every driver to its data ids, the host service and the block; installs the no-relay driver
    // and the QNR cell-monitor and board drivers where the device list gave none. Run once, by the work
    // mode's constructor, before any thread can reach a driver.
    void bind_drivers();

    // --- parameter synchronisation (0 parsed, 3 refused) -----------------------------------------
    int DsgParameterSync(const std::string& json);
    int ChgParameterSync(const std::string& json);
    int CycleParameterSync(const std::string& json);
    int UpsParameterSync(const std::string& json);
    uint16_t ReasonParameterSync(const std::string& json);

    // --- capacity integral and history -----------------------------------------------------------
    // The block lock (work_data_mutex) is not recursive. Every operation here takes it itself, except
    // those named "_locked" and dsg_get_data, which expect the caller to hold it (frame processing).
    void update_capacity_integral(MonoTime now, bool force, bool charge);
    void update_capacity_integral_locked(MonoTime now, bool force, bool charge);
    void reset_capacity_integral();
    bool ShouldLogCurrentCapacity(MonoTime now, bool charge);
    int HistoryStartHeader(uint8_t kind, uint8_t tmp_index, uint16_t current);
    int HistorySettingHeader(uint8_t kind, uint8_t tmp_index, uint16_t current);
    // `ran` false: the record of a new test whose start was refused, closed with that test's totals (no
    // capacity, no time) rather than the block's, which are still those of the test before it.
    int HistoryFinsishHeader(uint8_t kind, uint8_t tmp_index, uint16_t stop_reason, bool ran = true);
    int HistorySaveData(uint8_t kind, uint32_t work_id);
    int WorkSaveHistory(uint16_t interval, uint8_t kind);

    // --- switching, reports, temperature ---------------------------------------------------------
    int control_air_switch_power_off();
    int control_contactor_switch(int on);
    int control_fan_switch(int on);
    int control_chg_switch(int on);
    int send_reason_to_ui(uint16_t reason, uint16_t kind);
    int send_offline_to_cmd(int family, int action, uint16_t reason);
    void ReportStopEvent(const std::string& detail, bool charge);
    int WorkTemperature(uint16_t interval, E_DEVICE_RUN_STATE state);
    // The work thread's wait before its next WorkTemperature pass: until the reading of the interval is
    // due, and at least one second.
    std::chrono::milliseconds temperature_wait(uint16_t interval);
    // Copies this core's state into the target, moves its charger, discharge, relay and board drivers
    // there and binds them to the target's tables and block. No other thread may use either core.
    void TransferStateTo(DischargerCore& target);

    // The one lock of the work-data block.
    std::mutex& work_data_mutex() { return work_data_lock; }
    void copy_work_data(QBMS_F_Data_t& out);

    // --- members, in declaration order -----------------------------------------------------------
    uint32_t head_word = 0;
    std::atomic<uint32_t> offline_mask{0};
    std::atomic<bool> comm_ready{false};
    std::atomic<bool> comm_exit_dispatched{false};
    uint8_t offline_repeat_count = 0;
    int16_t cell_monitor_info_word = 0;
    int16_t cell_monitor_frequency_word = 0;
    QBMS_F_Data_t work_data;
    std::mutex work_data_lock;

    MonoTime integral_last_time;
    float integral_capacity = 0.0f;
    float integral_last_current = 0.0f;
    uint8_t integral_running = 0;
    MonoTime dsg_capacity_log_time;
    MonoTime chg_capacity_log_time;
    std::mutex capacity_log_mutex;

    uint32_t dsg_data_id[CORE_DSG_UNITS] = {};
    uint32_t dsg_version[CORE_DSG_UNITS] = {};
    uint32_t chg_data_id[CORE_CHARGERS] = {};
    uint32_t relay_data_id = 0;
    uint32_t battery_data_id[CORE_BATTERY_IDS] = {};
    uint32_t group_data_id[CORE_GROUP_BOARDS] = {};
    uint8_t dsg_unit_flags[CORE_DSG_UNITS] = {};
    uint8_t chg_unit_flags[CORE_CHARGERS] = {};
    int32_t dsg_cell_check = 0;
    int32_t chg_cell_check = 0;
    uint8_t lv_dsg_num = 0;
    uint8_t hv_dsg_num = 0;
    uint32_t lv_upper_limit_voltage = 0;
    // Written by the charge phase under the state-machine lock, read by the display refresh of the frame thread.
    std::atomic<int32_t> chg_phase{0};
    int32_t last_command = 0;
    uint8_t mode_byte = 0;
    uint8_t model_change_requested = 0;
    int32_t requested_model = 0;
    int32_t work_model = 0;
    int32_t chg_unit_count = 0;
    int32_t chg_unit_max_current = 0;
    int32_t lv_dsg_unit_count = 0;
    int32_t lv_dsg_unit_max_current = 0;
    int32_t hv_dsg_unit_count = 0;
    int32_t hv_dsg_unit_max_current = 0;
    MonoTime history_save_time;
    // How long the closing of a test record retries while another process holds the history file.
    std::chrono::milliseconds history_retry_limit{30000};

#define DISCHARGER_CORE_DECLARE(type, name) type name{};
    DISCHARGER_CORE_SETTINGS(DISCHARGER_CORE_DECLARE)
#undef DISCHARGER_CORE_DECLARE

    uint8_t history_area[CORE_HISTORY_ROW_MAX];
    uint8_t dsg_unit_index_base = 0;
    std::mutex FinishDischargeMutex;
    std::mutex FinishChargeMutex;
    int32_t group_param1[CORE_GROUP_BOARDS] = {};
    int32_t group_param2[CORE_GROUP_BOARDS] = {};
    boost::asio::steady_timer rest_timer;
    boost::asio::steady_timer fan_stop_timer;
    FanStopTiming fan_stop_timing;
    std::mutex fan_stop_timing_mutex;
    boost::asio::steady_timer charge_start_timer;
    boost::asio::steady_timer realtime_current_timer;
    boost::asio::steady_timer charge_ready_timer;
    // The float-check flags: written by the check timer's handler and the frame step, both under the
    // block lock.
    uint8_t float_timer_armed = 0;
    uint8_t mode_flag = 0;
    MonoTime mode_time_stamp;
    HttpTool http;
    uint32_t mode_word = 0;
    boost::thread* work_thread = nullptr;
    uint8_t float_check_enabled = 0;  // block lock, as float_timer_armed
    uint8_t online_mode_flag = 0;
    MonoTime mode_time_stamps[2];

    std::unique_ptr<ChargerBase> charger_driver;
    std::unique_ptr<DischargerBase> lv_dsg_driver;
    std::unique_ptr<DischargerBase> hv_dsg_driver;
    std::unique_ptr<RelayBase> relay_driver;
    std::unique_ptr<BatteryBase> battery_driver;
    QBMS_F_Data_t hv_dsg_block;  // the block the high-voltage driver decodes into
    std::unique_ptr<GroupBase> group_driver;
    bool group_ready = false;  // group_init of the board driver succeeded
    std::shared_ptr<KRVDeviceIoControl> device_io;
    boost::asio::io_context& io_context;
    std::string dsg_model;    // model of the low-voltage discharge driver ("QNR-DSG" for QNR units)
    std::string chg_model;    // model of the charger driver
    std::string relay_model;  // model of the relay driver ("relay_none" without a board)

    // The clocks, the pause and the board sensor the core uses (tests replace them).
    std::function<MonoTime()> mono_clock;
    // The wall clock in whole seconds (std::time); the block's time stamp is its local time.
    std::function<std::time_t()> wall_clock;
    std::function<void(std::chrono::milliseconds)> pause;
    std::function<bool(float& temperature, float& humidity)> board_sensor;
    // Queues a command for the command thread: 1 queued, 0 refused (the controller's command queue).
    std::function<int(int64_t family, int action, const std::string& text)> submit_command;

    // Readings above the threshold since start-up or since the last over-temperature stop; shared
    // by every core of the process.
    static uint8_t over_temperature_count;
    // The curve page's save flag, inverted by every curve-history save; shared by every core and
    // toggled from the frame step and from a finish's closing row at once.
    static std::atomic<uint8_t> history_save_flag;

private:
    void register_device(const device& dev);
    // Whether a module registered before holds the data id (0 is no id).
    bool data_id_registered(uint32_t data_id) const;
    void register_dsg_unit(const device& dev, int addr, int param1, int param3);
    void register_charger(const device& dev, int addr, int param1);
    bool relay_write(uint16_t output, int value);
    void bind_present_drivers();
    // Stores "device_model" and records a model-change request when it is not the work model.
    void apply_device_model(int value);
    std::string dsg_key_;  // protocol key that created each driver kind
    std::string hv_key_;
    std::string chg_key_;
    uint16_t backend_type_ = 0;
    uint32_t single_type_from_ = 0;
    // The last time stamp made and the wall-clock second it was made for (block lock): a local time
    // holds for the whole of its second, so a frame of the same second takes it as it is.
    bool stamp_made_ = false;
    std::time_t stamp_second_ = 0;
    uint8_t stamp_[7] = {};
};
