// The fan-stop delay after a test and the handlers of the mode's timers.
#include "workmode/Discharger.h"

#include <boost/asio/error.hpp>

#include "ground/cc_log.h"
#include "workmode/ModeStateMachine.h"

namespace {
// Seconds the fan runs on after a finished test.
constexpr uint32_t kFanStopDelaySeconds = 90;
}  // namespace

// ====================================================================================================
// Fan-stop delay

void Discharger::ArmFanStopTimer() {
    core.fan_stop_timer.cancel();
    arm_state_timer(core.fan_stop_timer, fan_stop_arming_, std::chrono::seconds(kFanStopDelaySeconds),
                    [this](const boost::system::error_code& ec, bool current) {
                        // A start that switched the fan on since has ended this delay.
                        if (current || ec == boost::asio::error::operation_aborted) StopToShutDO(ec);
                    });
    RecordFanStopTiming(kFanStopDelaySeconds);
}

void Discharger::state_locked(const std::function<void()>& step) {
    if (state_machine_ != nullptr)
        state_machine_->locked_or_here(step);
    else
        step();
}

void Discharger::CancelFanStopTimer() {
    core.fan_stop_timer.cancel();
    fan_stop_arming_.outdate();
    RecordFanStopTiming(0);
}

// ====================================================================================================
// Fan-stop timing and timer handlers

void Discharger::RecordFanStopTiming(uint32_t seconds) {
    {
        std::lock_guard<std::mutex> lock(core.fan_stop_timing_mutex);
        if (seconds > 0)
            core.fan_stop_timing.start = core.fan_stop_timer.expiry() - std::chrono::seconds(seconds);
        else
            core.fan_stop_timing.start = MonoTime();
        core.fan_stop_timing.seconds = seconds;
    }
    std::lock_guard<std::mutex> lock(core.work_data_mutex());
    work_data.fan_countdown = seconds < 1000 ? seconds : 1000;
}

DischargerCore::FanStopTiming Discharger::GetFanStopTiming() {
    std::lock_guard<std::mutex> lock(core.fan_stop_timing_mutex);
    return core.fan_stop_timing;
}

uint32_t Discharger::GetFanStopRemaining() {
    const DischargerCore::FanStopTiming t = GetFanStopTiming();
    if (!mono_is_set(t.start) || t.seconds == 0) return 0;
    const int64_t elapsed = std::chrono::duration_cast<std::chrono::seconds>(core.mono_clock() - t.start).count();
    const int64_t left = static_cast<int64_t>(t.seconds) - elapsed;
    if (left <= 0) return 0;
    return left > 1000 ? 1000u : static_cast<uint32_t>(left);
}

cache_work_mode_state Discharger::CacheModeState() {
    cache_work_mode_state state;
    state.device_state = static_cast<int32_t>(GetDeviceState());
    state.fan_countdown = GetFanStopRemaining();
    return state;
}

void Discharger::StopToShutDO(const boost::system::error_code& ec) {
    if (ec == boost::asio::error::operation_aborted) {
        LOG_INFO("StopToShutDO error == boost::asio::error::operation_aborted");
        return;
    }
    // Under the state lock that a start holds: a start between its fan and its contactor would show the
    // outputs off and lose its fan.
    state_locked([this] {
        if (core.relay_driver && (core.relay_driver->get_relay_value() & 0x0F) == 0) core.control_fan_switch(0);
        RecordFanStopTiming(0);
    });
}

void Discharger::ChgStartFlag(const boost::system::error_code& ec) {
    std::lock_guard<std::mutex> lock(core.work_data_mutex());
    ChgStartFlagLocked(ec, true);
}

void Discharger::ChgStartFlagLocked(const boost::system::error_code& ec, bool current) {
    // The float-check flags are the frame step's as well: both change them under the block lock.
    if (ec == boost::asio::error::operation_aborted) {
        if (current) {
            core.float_check_enabled = 0;
            core.float_timer_armed = 1;
        }
        LOG_INFO("终止定时任务 ChgStartFlag error == boost::asio::error::operation_aborted ");
        return;
    }
    if (!current) {
        // Taken up by the I/O thread before its charge ended or the check was armed again: the flags
        // are those of the check in force now.
        LOG_INFO("ChgStartFlag: a check armed before the one in force ran out, the float check stays as it is");
        return;
    }
    LOG_INFO("。。。。。。。。。。。。。。。均浮充状态检测开始。。。。。。。。。。。。。。。。。。。。");
    core.float_check_enabled = 1;
    core.float_timer_armed = 0;
}
