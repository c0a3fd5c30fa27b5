// The charge work mode: charges one battery string with up to four chargers, as an equalising charge
// that turns into a float charge once the charge current has fallen (the charger voltage trimmed up
// in steps meanwhile), as a float charge, or as a DC supply. Module frames are decoded into the
// work-data block and run the protection checks; work commands 10-15 drive a five-state machine whose
// start and finish steps switch the instrument, command the chargers and keep the test record.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <boost/system/error_code.hpp>

#include "workmode/Discharger.h"

enum E_CHG_RUN_STATE : uint8_t {
    CHG_STATE_STANDBY = 0,
    CHG_STATE_RUNNING = 1,
    CHG_STATE_PAUSED = 2,
    CHG_STATE_FAULT = 3,
    CHG_STATE_COMPLETED = 4,
};

enum E_CHG_EVENT : uint8_t {
    CHG_EV_START = 0,
    CHG_EV_STOP = 1,
    CHG_EV_EXIT = 2,
    CHG_EV_LIMIT = 3,
    CHG_EV_FAULT = 4,
};

// Start kinds of StartCharge and of a start event.
enum E_CHG_START_KIND : uint8_t {
    CHG_START_NEW = 1,
    CHG_START_CONTINUE = 2,
    CHG_START_PROCEED = 3,
    CHG_START_FLOAT = 4,
    CHG_START_DC = 5,
};

// The float trim: +0.2 V per check period, at most 1.4 V above the equalising voltage.
constexpr double CHG_TRIM_STEP_V = 0.2;
constexpr float CHG_TRIM_MAX_V = 1.4f;

class DischargerCharger : public Discharger {
public:
    DischargerCharger(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                      std::vector<boost::shared_ptr<device>>& devices);
    ~DischargerCharger() override;

    int SendDeviceData(uint32_t data_id, int kind, int extra, const uint8_t* data, int length) override;
    int DeviceIoControl(int64_t data_id, int action, const std::string& text) override;
    void start() override { ThreadFuncWork(); }
    int GetDeviceModel() override { return DEVICE_MODEL_CHG; }
    E_DEVICE_RUN_STATE GetDeviceState() override;
    // A finish from outside the state machine (the work thread's temperature stop) takes the state
    // machine's lock and acts only on a running charge.
    int FinishCharge(uint8_t stop_reason) override;
    uint32_t CheckDeviceCommunication() override;

    const char* ChgStateName() const;
    static E_CHG_RUN_STATE ChgClassifyReason(uint8_t reason);
    void ChgFsmSetState(E_CHG_RUN_STATE state);
    int ChgFsmOnEvent(E_CHG_EVENT event, uint8_t reason, uint8_t kind);
    E_CHG_RUN_STATE chg_state() const { return chg_state_.load(); }

    // Frame decoders and checks, one frame at a time on the device-data thread.
    int acquire_group_data(uint32_t data_id, const uint8_t* data, int length);
    void process_group_data();
    void acquire_battery_data(const uint8_t* data, int length);
    void process_charge_data(uint8_t index);
    void process_battery_data();
    int acquire_charge_data(uint32_t data_id, const uint8_t* data, int length, uint8_t& index);
    void process_timer_data();

    int StartCharge(uint8_t kind);
    void TransToCharge(const boost::system::error_code& ec);

    // Work id of the test record the current (or last) run writes into; 0 before the first start.
    uint32_t run_work_id() const override { return run_work_id_.load(); }
    // Period of the float-transfer checks (60 s; the environment variable CORVANE_CHG_CHECK_PERIOD_MS
    // shortens it for bench and simulation runs).
    std::chrono::milliseconds check_period() const { return check_period_; }

private:
    float charge_voltage_now();  // the selected charge voltage channel (block lock held)
    float charge_current_now();  // the selected charge current channel (block lock held)
    int chargers_in_use() const;  // charge_module_num cut to 0-4
    void stamp_time();            // block lock held
    void arm_check_timer();
    void float_transfer(uint8_t index, float voltage, float current, std::string& text);
    int finish_charge_locked(uint8_t reason);
    void report(const char* title, const std::string& text);

    std::atomic<E_CHG_RUN_STATE> chg_state_{CHG_STATE_STANDBY};
    std::mutex chg_fsm_mutex;
    // The thread that holds chg_fsm_mutex (a finish reached through an event does not take it again).
    std::atomic<std::thread::id> fsm_owner_{};
    uint8_t chg_frame_seen[CORE_CHARGERS] = {};
    float& max_battery_v;
    std::atomic<uint32_t> run_work_id_{0};
    std::chrono::milliseconds check_period_{std::chrono::seconds(60)};
    // Cleared by the destructor, so a timer completion that arrives afterwards touches nothing.
    std::shared_ptr<std::atomic<bool>> alive_;
};
