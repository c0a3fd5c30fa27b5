// The cycle work mode of the instrument that both discharges and charges a string: plain discharge
// tests, plain charge tests and charge/discharge cycles in three orders with a rest between the phases
// and a repeat count. Work commands 0-5, 10-15 and 20-24 raise the events of one state machine whose
// start and finish steps switch the instrument, command the modules, keep the test records and
// sequence the phases of a cycle.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <boost/system/error_code.hpp>

#include "workmode/Discharger.h"

// Numerically equal to E_DEVICE_RUN_STATE.
enum E_CYCLE_RUN_STATE : uint32_t {
    CYC_STANDBY = 0,
    CYC_DSG_RUN = 1,
    CYC_DSG_PAUSE = 2,
    CYC_DSG_FAULT = 3,
    CYC_DSG_DONE = 4,
    CYC_WAIT = 5,
    CYC_CHG_RUN = 6,
    CYC_CHG_PAUSE = 7,
    CYC_CHG_FAULT = 8,
    CYC_CHG_DONE = 9,
    CYC_ALL_DONE = 10,
};

enum E_CYCLE_EVENT : uint8_t {
    EV_DSG_START = 0,
    EV_DSG_STOP = 1,
    EV_DSG_EXIT = 2,
    EV_DSG_LIMIT = 3,
    EV_CHG_START = 4,
    EV_CHG_STOP = 5,
    EV_CHG_EXIT = 6,
    EV_CHG_LIMIT = 7,
    EV_CYCLE_START = 8,
    EV_WAIT_TIMEOUT = 9,
};

// Block `cycle_state` values.
enum : uint8_t {
    CYCLE_STATE_NONE = 0,
    CYCLE_STATE_PLAIN_DSG = 1,
    CYCLE_STATE_PLAIN_CHG = 2,
    CYCLE_STATE_CYCLE_DSG = 3,
    CYCLE_STATE_CYCLE_CHG = 4,
    CYCLE_STATE_REST = 5,
};

class DischargerDsgChg : public Discharger {
public:
    DischargerDsgChg(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                     std::vector<boost::shared_ptr<device>>& devices);
    ~DischargerDsgChg() override;

    int SendDeviceData(uint32_t data_id, int kind, int extra, const uint8_t* data, int length) override;
    int DeviceIoControl(int64_t data_id, int action, const std::string& text) override;
    void start() override { ThreadFuncWork(); }
    int GetDeviceModel() override { return DEVICE_MODEL_DSG_CHG; }
    E_DEVICE_RUN_STATE GetDeviceState() override { return static_cast<E_DEVICE_RUN_STATE>(run_state_.load()); }
    int FinishDischarge(uint8_t stop_reason) override;
    int FinishCharge(uint8_t stop_reason) override;
    uint32_t CheckDeviceCommunication() override;

    // --- state machine ---------------------------------------------------------------------------
    static const char* CycleStateName(E_CYCLE_RUN_STATE state);
    const char* CycleStateName() const { return CycleStateName(run_state_.load()); }
    static E_CYCLE_RUN_STATE ClassifyDsgReason(uint8_t reason);
    static E_CYCLE_RUN_STATE ClassifyChgReason(uint8_t reason);
    void FsmSetState(E_CYCLE_RUN_STATE state);
    int FsmOnEvent(E_CYCLE_EVENT event, uint8_t reason, uint8_t start_or_continue);
    E_CYCLE_RUN_STATE run_state() const { return run_state_.load(); }
    void TransToCharge(const boost::system::error_code& ec);

    // --- phase operations ------------------------------------------------------------------------
    int StartDischarge(uint8_t start_or_continue);
    int StartCharge(uint8_t start_or_continue);

    // --- frame decoders and checks (device-data thread) -------------------------------------------
    int acquire_group_data(uint32_t data_id, const uint8_t* data, int length);
    int acquire_discharge_data(uint32_t data_id, const uint8_t* data, int length, uint8_t& index, int& result);
    int acquire_charge_data(uint32_t data_id, const uint8_t* data, int length, uint8_t& index);
    int acquire_battery_data(const uint8_t* data, int length);
    void process_group_data();
    void process_discharge_data(int result);
    int process_charge_data(uint8_t index);
    void process_battery_data();
    void process_dsg_timer_data();
    void process_chg_timer_data();
    void CalculateRealtimeCurrent(const boost::system::error_code& ec);

    void ReportDsgStopEvent(const std::string& text);
    void ReportChgStopEvent(const std::string& text);
    static bool id_in_list(uint32_t data_id, const uint32_t* ids, int n);

    // Work id of the test record the current (or last) phase writes into; 0 before the first start.
    uint32_t run_work_id() const override { return run_work_id_.load(); }

private:
    float discharge_voltage_now();
    float discharge_current_now();
    float charge_voltage_now();
    float charge_current_now();
    DischargerBase* configured_dsg_driver();
    void arm_realtime_current_timer();
    void arm_rest_timer();
    void arm_charge_start_timer();
    void stamp_time();
    void set_cycle_state(uint8_t value);
    void end_notice(bool charge);
    void remember_work_id();
    void transfer_to_float(uint8_t index, const std::string& text);

    std::atomic<E_CYCLE_RUN_STATE> run_state_{CYC_STANDBY};
    std::mutex fsm_mutex;
    int polled_state = 0;
    MonoTime state_entry_time;
    float* cell_limit_ = nullptr;
    std::atomic<uint32_t> run_work_id_{0};
    // Cleared by the destructor, so a timer completion that arrives afterwards touches nothing.
    std::shared_ptr<std::atomic<bool>> alive_;
};
