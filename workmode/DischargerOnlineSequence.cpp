// The online modes' state machine and their sequence from a discharge through the wait to the online
// charge, with the online charge command that starts it on its own.
#include "workmode/DischargerOnline.h"

#include <cstdlib>
#include <sstream>

#include <boost/asio/error.hpp>

#include "ground/WorkCommands.h"
#include "ground/cc_log.h"
#include "workmode/WorkModeHost.h"

namespace {

constexpr PhaseSide D = PhaseSide::Discharge;
constexpr PhaseSide C = PhaseSide::Charge;

void report(DischargerCore& core, uint32_t data_id, const char* title, const std::string& text) {
    if (core.device_io) core.device_io->ReportDeviceEvent(data_id, title, text);
}

// One-step switchings of the mode's sequences.
const SwitchStep kDiodeOn[1] = {{SwitchOp::DiodeOn, nullptr}};

// ---- states -----------------------------------------------------------------------------------------

const char* const kStateNames[11] = {
    "待机(STANDBY)",      "放电运行(DSG_RUN)",  "放电暂停(DSG_PAUSE)", "放电故障(DSG_FAULT)",
    "放电完成(DSG_DONE)", "循环等待(WAIT)",     "充电运行(CHG_RUN)",   "充电暂停(CHG_PAUSE)",
    "充电故障(CHG_FAULT)", "充电完成(CHG_DONE)", "循环完成(ALL_DONE)"};
const uint8_t kWorkKinds[11] = {0, 1, 2, 0, 0, 0, 4, 5, 3, 3, 3};
const E_Zephon_RUN_STATE kDsgEndStates[4] = {ZEPHON_STANDBY, ZEPHON_DSG_PAUSE, ZEPHON_DSG_FAULT, ZEPHON_DSG_DONE};
const E_Zephon_RUN_STATE kChgEndStates[4] = {ZEPHON_STANDBY, ZEPHON_CHG_PAUSE, ZEPHON_CHG_FAULT, ZEPHON_CHG_DONE};

bool takes_charge_start(E_Zephon_RUN_STATE s) {
    return s == ZEPHON_STANDBY || s == ZEPHON_CHG_PAUSE || s == ZEPHON_CHG_FAULT || s == ZEPHON_CHG_DONE ||
           s == ZEPHON_ALL_DONE;
}

}  // namespace

// ====================================================================================================
// State machine

const char* DischargerOnline::StateName(E_Zephon_RUN_STATE state) {
    return state <= ZEPHON_ALL_DONE ? kStateNames[state] : "未知(UNKNOWN)";
}

E_Zephon_RUN_STATE DischargerOnline::ClassifyDsgReason(uint8_t reason) { return kDsgEndStates[stop_reason_class(reason)]; }
E_Zephon_RUN_STATE DischargerOnline::ClassifyChgReason(uint8_t reason) { return kChgEndStates[stop_reason_class(reason)]; }

void DischargerOnline::FsmSetState(E_Zephon_RUN_STATE state) {
    run_state_.store(state);
    if (state <= ZEPHON_ALL_DONE) {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.work_kind = kWorkKinds[state];
    }
    LOG_INFO("%s 状态机 -> %s", policy_.name, StateName(state));
}

int DischargerOnline::FsmOnEvent(E_Zephon_EVENT event, uint8_t reason, uint8_t start_or_continue) {
    return fsm_.on_event(event, reason, start_or_continue);
}

int DischargerOnline::fsm_start(PhaseSide side, uint8_t kind) { return side == D ? StartDischarge(kind) : StartCharge(kind); }

int DischargerOnline::fsm_finish(PhaseSide side, uint8_t reason) {
    return side == D ? dsg_.finish(reason) : chg_.finish(reason);
}

int DischargerOnline::fsm_mode_action(uint8_t action, uint8_t, uint8_t) {
    switch (action) {
        case TWO_PHASE_FIRST_PHASE: {
            const int16_t order = core.operateOrder;
            PhaseSide side = D;
            if (order == 1 || order == 3)
                side = C;
            else if (order != 2)
                return 3;
            const int result = fsm_start(side, 1);
            if (result == 0) FsmSetState(side == D ? ZEPHON_DSG_RUN : ZEPHON_CHG_RUN);
            return result;
        }
        case TWO_PHASE_WAIT_END: {
            // A wait that was cancelled, or already used, starts nothing.
            if (wait_arming_.exchange(0) == 0) return 0;
            const int result = StartCharge(CHG_START_ONLINE);
            if (result != 0) {
                if (wait_from_ != ZEPHON_WAIT) precharge_refused(result);
                return result;
            }
            {
                std::lock_guard<std::mutex> lock(core.work_data_mutex());
                work_data.online_stage = ONLINE_STAGE_CHARGE;
            }
            core.discharge_battery_check_switch = 1;
            FsmSetState(ZEPHON_CHG_RUN);
            return 0;
        }
        case TWO_PHASE_WAIT_EXIT:
            return online_wait_exit();
        default:
            return 0;
    }
}

int DischargerOnline::online_wait_exit() {
    wait_arming_.store(0);
    core.charge_ready_timer.cancel();
    core.repeat_set = 0;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.cycle_total = 0;
        work_data.online_stage = ONLINE_STAGE_IDLE;
    }
    run_switching(*this, ChargePhase::kPowerOff);
    FsmSetState(ZEPHON_STANDBY);
    return 0;
}

// ====================================================================================================
// The wait before the online charge

void DischargerOnline::precharge_refused(int result) {
    LOG_WARN("启动充电失败，错误代码：%d", result);
    FsmSetState(wait_from_);
    if (work_mode_host().post_command_result(DATA_ID_ONLINE, STATUS_UPS_CHARGE, result) != 0)
        LOG_WARN("通知UI失败,启动充电错误码:%d", result);
}

void DischargerOnline::arm_wait(std::chrono::milliseconds period, uint32_t event_data_id, E_Zephon_RUN_STATE from) {
    const uint64_t arming = ++wait_armings_;
    wait_arming_.store(arming);
    wait_event_id_ = event_data_id;
    wait_from_ = from;
    arm_timer(core.charge_ready_timer, period, [this, arming](const boost::system::error_code& ec) {
        if (ec == boost::asio::error::operation_aborted) {
            LOG_INFO("终止定时任务 UPSChgReadlyFlag error == boost::asio::error::operation_aborted");
            return;
        }
        // Off the I/O thread: the online charge takes the state machine's lock and pulses relays.
        post([this, arming] { wait_over(arming); });
    });
}

void DischargerOnline::UPSChgReadlyFlag(const boost::system::error_code& ec) {
    if (ec == boost::asio::error::operation_aborted) {
        LOG_INFO("终止定时任务 UPSChgReadlyFlag error == boost::asio::error::operation_aborted");
        return;
    }
    const uint64_t arming = wait_arming_.load();
    if (arming != 0) post([this, arming] { wait_over(arming); });
}

void DischargerOnline::wait_over(uint64_t arming) {
    // The end of the wait is judged, run and reported under the state machine's lock, which the charge
    // start of this event holds and a stop needs: a wait may run out while the finish that armed it
    // still runs (before it has entered WAIT), the wait's data id is written under it, and a charge that
    // is stopped at once has still started and is reported.
    fsm_.locked([&] {
        if (wait_arming_.load() != arming) return;
        const int result = FsmOnEvent(ZEPHON_EV_WAIT_TIMEOUT, 0, 1);
        // Reported only when this wait's charge start ran (an exit meanwhile ends the wait without it).
        if (result == 0 && run_state_.load() != ZEPHON_CHG_RUN) return;
        report_wait_end(result, wait_from_ != ZEPHON_WAIT, wait_event_id_);
    });
}

void DischargerOnline::report_wait_end(int result, bool after_command, uint32_t event_data_id) {
    // The online charge command's start: its own lines (the precharge's refusal has logged its code).
    if (after_command && result == 0) LOG_INFO("Zephon启动充电成功");
    // The KWI and KWO tell the host nothing of the online charge command's start.
    if (after_command && !policy_.precharge_reported) return;
    std::ostringstream detail;
    if (result == 0) {
        detail << "启动充电成功" << result;
        report(core, event_data_id, "启动充电成功", detail.str());
        LOG_INFO("UPSChgReadlyFlag StartCharge Zephon 充电成功");
    } else {
        detail << "充电异常 错误码:" << result;
        report(core, event_data_id, "启动充电失败", detail.str());
        LOG_ERROR("UPSChgReadlyFlag StartCharge Zephon 充电失败 错误码:%d", result);
    }
}

void DischargerOnline::post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(jobs_mutex_);
        if (jobs_stop_) return;
        jobs_.push_back(std::move(job));
        // Under the lock: once it is released, the mode may be torn down with its condition.
        jobs_cond_.notify_one();
    }
}

void DischargerOnline::sequencer() {
    std::unique_lock<std::mutex> lock(jobs_mutex_);
    for (;;) {
        jobs_cond_.wait(lock, [this] { return jobs_stop_ || !jobs_.empty(); });
        if (jobs_stop_) return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

// ====================================================================================================
// The online charge command

int DischargerOnline::online_charge_command(const std::string& text) {
    int result = 0;
    fsm_.locked([&] {
        const E_Zephon_RUN_STATE found = run_state_.load();
        // A state that takes no charge start is refused before anything is switched.
        if (!takes_charge_start(found)) {
            LOG_WARN("启动充电失败,当前状态:%s 不能开始充电", StateName());
            result = 3;
            return;
        }
        copy_start_voltages();
        const int parsed = sync_with_cell_layout([&] { return core.UpsParameterSync(text); }, false);
        // The discharge side's cell checks are off from here, whatever the parse gave.
        core.discharge_battery_check_switch = 1;
        if (parsed != 0) {
            LOG_WARN("启动充电失败,参数错误ret=%d", parsed);
            result = 3;
            return;
        }
        const uint32_t charger_id = core.chg_data_id[0];
        if (policy_.wait_opens_contactor) {
            LOG_INFO("Zephon启动充电,控制放电接触器下电...");
            if (core.control_contactor_switch(0) != 0) {
                LOG_ERROR("控制放电接触器下电失败");
                report(core, charger_id, "启动充电失败", "控制放电接触器下电失败");
                LOG_INFO("启动充电失败：控制放电接触器下电失败");
                result = 8;
                return;
            }
            LOG_INFO("Zephon启动充电,使能充电机的供电...");
            if (core.control_chg_switch(1) != 1) {
                LOG_ERROR("使能充电机的供电失败");
                report(core, charger_id, "启动充电失败", "控制充电机供电失败");
                LOG_INFO("启动充电失败：使能充电机的供电失败");
                // A start that fails switches the charger supply back off.
                core.control_chg_switch(0);
                result = 11;
                return;
            }
        } else {
            LOG_DEBUG("预充模式先开二极管...");
            run_switching(*this, kDiodeOn);
            LOG_DEBUG("预充模式开充电机供电...");
            core.control_chg_switch(1);
        }
        const std::chrono::milliseconds wait =
            std::getenv("CORVANE_ONLINE_WAIT_MS") != nullptr ? wait_period_ : std::chrono::milliseconds(policy_.precharge_seconds * 1000);
        if (policy_.precharge_reported) LOG_INFO("Zephon等待:%d 秒 ,充电机通讯使能...", static_cast<int>(wait.count() / 1000));
        // The wait is the state WAIT: an exit ends it, its end starts the online charge.
        FsmSetState(ZEPHON_WAIT);
        arm_wait(wait, charger_id, found);
        if (policy_.precharge_reported) LOG_INFO("Zephon正在启动充电,等待充电机供电完成...");
    });
    return result;
}
