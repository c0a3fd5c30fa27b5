// The discharge work mode: constant-current, constant-resistance or constant-power discharge of a
// battery string. Module frames are decoded into the work-data block and run the protection checks;
// work commands 0-5 drive a five-state machine whose start and finish steps switch the instrument,
// command the discharge units and keep the test record.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <boost/system/error_code.hpp>

#include "workmode/Discharger.h"

enum E_DSG_RUN_STATE : uint8_t {
    DSG_STATE_STANDBY = 0,
    DSG_STATE_RUNNING = 1,
    DSG_STATE_PAUSED = 2,
    DSG_STATE_FAULT = 3,
    DSG_STATE_COMPLETED = 4,
};

enum E_DSG_EVENT : uint8_t {
    DSG_EV_START = 0,
    DSG_EV_STOP = 1,
    DSG_EV_EXIT = 2,
    DSG_EV_LIMIT = 3,
    DSG_EV_FAULT = 4,
};

// The work commands 0-5 (STATUS_DISCHARGE_PARAM ... STATUS_DISCHARGE_PROCEED) are the discharge
// action codes of controller/iface_control.h.
class DischargerDsg : public Discharger {
public:
    DischargerDsg(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                  std::vector<boost::shared_ptr<device>>& devices);
    ~DischargerDsg() override;

    int SendDeviceData(uint32_t data_id, int kind, int extra, const uint8_t* data, int length) override;
    int DeviceIoControl(int64_t data_id, int action, const std::string& text) override;
    void start() override { ThreadFuncWork(); }
    int GetDeviceModel() override { return DEVICE_MODEL_DSG; }
    E_DEVICE_RUN_STATE GetDeviceState() override;
    int FinishDischarge(uint8_t stop_reason) override;
    uint32_t CheckDeviceCommunication() override;

    const char* DsgStateName() const;
    static E_DSG_RUN_STATE DsgClassifyReason(uint8_t reason);
    void DsgFsmSetState(E_DSG_RUN_STATE state);
    int DsgFsmOnEvent(E_DSG_EVENT event, uint8_t reason, uint8_t kind);
    E_DSG_RUN_STATE run_state() const { return run_state_.load(); }

    // Frame decoders and checks, one frame at a time on the device-data thread.
    int acquire_group_data(uint32_t data_id, const uint8_t* data, int length);
    int acquire_discharge_data(uint32_t data_id, const uint8_t* data, int length, uint8_t& index, int& result);
    int acquire_battery_data(const uint8_t* data, int length);
    void process_group_data();
    void process_discharge_data(int result);
    void process_battery_data();
    void process_timer_data();
    void CalculateRealtimeCurrent(const boost::system::error_code& ec);

    int StartDischarge(uint8_t kind);

    // Work id of the test record the current (or last) run writes into; 0 before the first start.
    uint32_t run_work_id() const override { return run_work_id_.load(); }

    // Processor time spent in each step of the frame chain since construction (for the benchmark).
    struct StepTimes {
        uint64_t frames = 0;
        uint64_t decode_ns = 0;
        uint64_t checks_ns = 0;
        uint64_t cache_ns = 0;
        uint64_t publish_ns = 0;
        uint64_t history_ns = 0;
    };
    StepTimes step_times() const;
    void set_step_timing(bool on) { step_timing_.store(on); }

private:
    float discharge_voltage_now();   // V: the selected voltage channel
    float discharge_current_now();   // I: the selected current channel
    DischargerBase* configured_driver();
    void arm_realtime_current_timer();
    void stamp_time();
    void raise(E_DSG_EVENT event, uint16_t reason);

    std::atomic<E_DSG_RUN_STATE> run_state_{DSG_STATE_STANDBY};
    std::mutex fsm_mutex_;
    float* min_battery_v_ = nullptr;
    std::atomic<uint32_t> run_work_id_{0};
    // Cleared by the destructor, so a timer completion that arrives afterwards touches nothing.
    std::shared_ptr<std::atomic<bool>> alive_;

    std::atomic<bool> step_timing_{false};
    mutable std::mutex step_mutex_;
    StepTimes step_times_;
};
