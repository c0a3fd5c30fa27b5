// The work mode's construction, its work thread and its frame intake: a frame decoded into the block,
// the phases' checks run on it, then the time stamp, the status documents, the published block and the
// curve history; and the steps of the mode's phases under the names of the work modes.
#include "workmode/Discharger.h"

#include <ctime>

#include "ground/cc_log.h"
#include "workmode/ChargePhase.h"
#include "workmode/DischargePhase.h"
#include "workmode/EnvPeriod.h"
#include "workmode/WorkModeHost.h"
#include "workmode/cal_kb_data.h"
#include "ground/ThreadName.h"

// Each frame passes through receive_frame, which decodes it under the block lock, releases the
// lock for the checks of the phases held in frames_, and takes it again to stamp and publish the
// block. Both phases write into the one block owned by the core, and a null phase pointer stands
// for a side the mode does not have. The acquire_ and process_ methods offer the decoding and the
// checks as separate steps, to be called in that order. Alongside, the work thread evaluates the
// temperature and can finish either phase. Retire ends it all, closing the timer gate before it
// joins the thread and cancels the timers.
int g_device_model = 0;
Discharger* gControlDischarger = nullptr;

namespace {
// Counts processor time of the calling thread, so time spent blocked on a lock is left out, and
// two readings compare only when taken on the same thread. 2 s and 5 ns give 2000000005.
uint64_t thread_cpu_ns() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Adds the processor time since `mark` to `slot` and moves the mark, when timing is on.
struct StepClock {
    bool on;
    uint64_t mark;
    // With timing off the clock is not read at all, and the mark stays 0 because lap returns
    // before using it.
    explicit StepClock(bool enabled) : on(enabled), mark(enabled ? thread_cpu_ns() : 0) {}
    void lap(uint64_t& slot) {
        if (!on) return;
        const uint64_t now = thread_cpu_ns();
        slot += now - mark;
        // Moving the mark to the reading just used leaves no gap between laps: readings of 100,
        // 130 and 180 give laps of 30 and 50.
        mark = now;
    }
};

}  // namespace

// ====================================================================================================
// Group boards

int Discharger::DecodeGroupBoards(uint32_t data_id, const uint8_t* data, int length) {
    GroupData reading;
    // A 0 tells the caller that nothing was decoded, so receive_frame runs no group checks for
    // this frame.
    if (!acquireGroupProtocolData(data_id, data, length, reading)) return 0;
    // Only two boards have slots. Another index stores nothing, which keeps the arrays in bounds,
    // yet counts as decoded, so the checks run on the values already held.
    if (reading.index != 0 && reading.index != 1) return 1;
    const int b = reading.index;
    // The ratio is applied first and the calibration to its result; swapping them would feed the
    // calibration a value on another scale.
    const float v = calibrate_with_set(b == 0 ? CAL_SET_BOARD1_VOLTAGE : CAL_SET_BOARD2_VOLTAGE,
                                       applyGroupRatio(reading.voltage1, group_param1[b]));
    const float i = calibrate_with_set(b == 0 ? CAL_SET_BOARD1_CURRENT : CAL_SET_BOARD2_CURRENT,
                                       applyGroupRatio(reading.current1, group_param2[b]));
    work_data.group_voltage[b] = v;
    // The channel arrays are shifted by one against the board arrays: board 0 fills channel 1 and
    // board 1 channel 2. Channel 0 is not written here.
    work_data.voltage_channel[b + 1] = v;
    work_data.group_current[b] = i;
    work_data.current_channel[b + 1] = i;
    return 1;
}

int Discharger::DecodeCellFrame(const uint8_t* data, int length) {
    // The mode names the core field that holds its limit through a pointer to member. Null gives
    // 0, which switches the scaling below off.
    const float scale_limit = frames_.cell_scale_limit != nullptr ? core.*frames_.cell_scale_limit : 0.0f;
    const uint16_t n = core.getTotalBatteryNumber();
    if (n > CORE_MAX_CELLS) {
        LOG_ERROR("acquire_battery_data: total_bat_num:%d is error ...", n);
    } else if (BatteryBase* battery = getBatteryDevice()) {
        const int written = battery->battery_get_data(0, data, length);
        if (written < 0 && frames_.warn_bad_cell_frame) LOG_WARN("battery_get_data 失败");
        // Only the cells this frame wrote are scaled: a refused frame (or one of a shorter layout) leaves
        // the others as they were, already scaled by the frame that wrote them.
        const uint16_t fresh = written < 0 ? 0 : static_cast<uint16_t>(written < n ? written : n);
        // A limit of 10 or more scales for every battery type, a smaller positive one only for
        // type 2. The factor is applied in place, so scaling a cell twice for one reading would
        // leave it a hundredfold.
        if (scale_limit > 0.0f && (scale_limit >= 10.0f || core.battery_type == 2))
            for (uint16_t k = 0; k < fresh; ++k) work_data.cell_voltage[k] *= 10.0f;
    }
    // Keeps the low 16 bits and reads them as signed, so 0xFFFF becomes -1. This and the time
    // stamp are also done after a refused frame.
    cell_monitor_info_word = static_cast<int16_t>(work_data.cell_monitor_info & 0xFFFF);
    cell_monitor_frequency_word = static_cast<int16_t>(work_data.cell_monitor_frequency & 0xFFFF);
    core.stamp_block_time();
    return 0;
}

// ====================================================================================================
// Frames

int Discharger::receive_frame(uint32_t data_id, int kind, int, const uint8_t* data, int length, MonoTime received) {
    const FramePlan& plan = frames_;
    // The published block carries QBMS_DATA_ID itself, so taking that id as input would make the
    // mode answer its own output with another publication.
    if (kind != 2 || data_id == 0 || data_id == QBMS_DATA_ID) return 1;
    // A bad length or a missing buffer becomes an empty frame instead of an early return, so the
    // time checks and the publication still take place.
    if (length < 0 || (length > 0 && data == nullptr)) length = 0;
    // The switch is read once per frame, so a change halfway through cannot leave a frame partly
    // timed.
    StepClock clock(step_timing_.load());
    StepTimes lap;

    bool measured = false, cell_frame = false;
    int unit_result = 0;
    uint8_t charger = 0, unit = 0;
    {
        // Held for the decoding alone. The checks take this lock for their own samples, and a
        // std::mutex cannot be locked twice by one thread, so the scope must close before they
        // run.
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        const bool of_unit = plan.discharge != nullptr && id_in_list(data_id, dsg_data_id, CORE_DSG_UNITS);
        const bool of_charger = plan.charge != nullptr && id_in_list(data_id, chg_data_id, CORE_CHARGERS);
        // The relay's id is compared first, so a frame that matches it reaches no other decoder.
        // The driver gets the low byte of the id: 0x1234 is passed as 0x34.
        if (data_id == relay_data_id) {
            if (core.relay_driver) core.relay_driver->relay_get_data(static_cast<uint8_t>(data_id & 0xFF), data, length);
        } else if (of_unit && !(of_charger && plan.charge->running())) {
            // A module registered as a discharge unit and as a charger (the KWO's first unit, which also
            // charges) is the charger while the charge runs, else the discharge unit.
            measured = plan.discharge->decode_unit_frame(data_id, data, length, received, unit, unit_result) != 0;
        } else if (of_charger) {
            measured = plan.charge->decode_charger_frame(data_id, data, length, received, charger) != 0;
        } else if (data_id == group_data_id[0] || data_id == group_data_id[1]) {
            measured = DecodeGroupBoards(data_id, data, length) != 0;
            if (measured) group_frame_decoded();
        } else if (data_id == core.getBatteryDataId(0)) {
            DecodeCellFrame(data, length);
            cell_frame_decoded();
            // A cell frame received before cell_layout_at_ is still decoded into the block, but
            // the cell checks are not run for it.
            cell_frame = received >= cell_layout_at_;
        }
    }
    clock.lap(lap.decode_ns);

    // Any decoded unit, charger or group frame runs all three checks. For a frame of another kind
    // unit_result and charger keep their 0.
    if (measured) {
        if (plan.discharge != nullptr) plan.discharge->check_units(unit_result);
        if (plan.charge != nullptr) plan.charge->check_group(charger);
        if (plan.discharge != nullptr) plan.discharge->check_group();
    }
    if (cell_frame) {
        if (plan.discharge != nullptr) plan.discharge->check_cells();
        if (plan.charge != nullptr) plan.charge->check_cells();
    }
    // These run for each frame that passed the id filter, even one no decoder took, so the time
    // limits do not depend on measurements arriving.
    if (plan.discharge != nullptr) plan.discharge->check_time();
    if (plan.charge != nullptr) plan.charge->check_time();
    clock.lap(lap.checks_ns);

    // The save interval and the work kind are written under the block lock.
    uint16_t save_interval = 0;
    uint8_t work_kind = 0;
    {
        const cache_work_mode_state state = CacheModeState();
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        save_interval = static_cast<uint16_t>(core.data_save_time);
        work_kind = work_data.work_kind;
        // Stamped before both publications, under the same lock, so the status documents and the
        // block are built from one state with one time.
        core.stamp_block_time();
        work_mode_host().publish_status(core.device_io, work_data, state);
        clock.lap(lap.cache_ns);
        if (core.device_io) core.device_io->PublishDeviceData(QBMS_DATA_ID, QBMS_DATA_SUB_ID, &work_data, QBMS_DATA_LEN, 1);
        clock.lap(lap.publish_ns);
    }
    // Called with the copies made above, after the block lock is released, so saving does not hold
    // up decoding.
    core.WorkSaveHistory(save_interval, work_kind);
    clock.lap(lap.history_ns);

    if (clock.on) {
        // The laps were gathered locally and are added in one go, so a reader never sees a frame
        // counted without its times. The separate mutex keeps such a reader off the block lock.
        std::lock_guard<std::mutex> lock(step_mutex_);
        ++step_times_.frames;
        step_times_.decode_ns += lap.decode_ns;
        step_times_.checks_ns += lap.checks_ns;
        step_times_.cache_ns += lap.cache_ns;
        step_times_.publish_ns += lap.publish_ns;
        step_times_.history_ns += lap.history_ns;
    }
    // The result is 1 on every path, for ignored frames too, so it does not tell whether a frame
    // was used.
    return 1;
}

bool Discharger::id_in_list(uint32_t data_id, const uint32_t* ids, int n) {
    for (int i = 0; i < n; ++i)
        if (ids[i] == data_id) return true;
    return false;
}

// Returns a copy made under the mutex, so the frame count and the times belong together.
Discharger::StepTimes Discharger::step_times() const {
    std::lock_guard<std::mutex> lock(step_mutex_);
    return step_times_;
}

// ====================================================================================================
// Construction

Discharger::Discharger(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                       std::vector<boost::shared_ptr<device>>& devices)
    : KRV3rdController(io, ctx, devices),
      core_owner(new DischargerCore(io, ctx, devices)),
      work_data(core_owner->work_data),
      core(*core_owner),
      device_model(core_owner->device_model),
      history_area(core_owner->history_area),
      relay_data_id(core_owner->relay_data_id),
      cell_monitor_info_word(core_owner->cell_monitor_info_word),
      cell_monitor_frequency_word(core_owner->cell_monitor_frequency_word),
      dsg_data_id(core_owner->dsg_data_id),
      dsg_version(core_owner->dsg_version),
      chg_data_id(core_owner->chg_data_id),
      battery_data_id(core_owner->battery_data_id),
      group_data_id(core_owner->group_data_id),
      dsg_unit_flags(core_owner->dsg_unit_flags),
      chg_unit_flags(core_owner->chg_unit_flags),
      dsg_cell_check(core_owner->dsg_cell_check),
      chg_cell_check(core_owner->chg_cell_check),
      chg_phase(core_owner->chg_phase),
      last_command(core_owner->last_command),
      // Access through the unsigned counterpart of the stored int is well defined.
      last_action_code(reinterpret_cast<uint32_t&>(core_owner->last_command)),
      mode_byte(core_owner->mode_byte),
      model_change_requested(core_owner->model_change_requested),
      requested_model(core_owner->requested_model),
      lv_dsg_num(core_owner->lv_dsg_num),
      hv_dsg_num(core_owner->hv_dsg_num),
      lv_upper_limit_voltage(core_owner->lv_upper_limit_voltage),
      chg_unit_count(core_owner->chg_unit_count),
      chg_unit_max_current(core_owner->chg_unit_max_current),
      lv_dsg_unit_count(core_owner->lv_dsg_unit_count),
      lv_dsg_unit_max_current(core_owner->lv_dsg_unit_max_current),
      hv_dsg_unit_count(core_owner->hv_dsg_unit_count),
      hv_dsg_unit_max_current(core_owner->hv_dsg_unit_max_current),
      group_param1(core_owner->group_param1),
      group_param2(core_owner->group_param2),
      dsg_unit_index_base(core_owner->dsg_unit_index_base),
      mode_word(core_owner->mode_word),
      history_save_time(core_owner->history_save_time),
      mode_time_stamp(core_owner->mode_time_stamp),
      dsg_model(core_owner->dsg_model),
      chg_model(core_owner->chg_model),
      relay_model(core_owner->relay_model),
      relay(core_owner->relay_driver.get()),
      timer_gate_(std::make_shared<TimerGate>()),
      test_run_(*core_owner),
      end_notices_(*core_owner),
      module_watch_(std::chrono::duration_cast<std::chrono::seconds>(
          period_from_env("CORVANE_MODULE_WATCH_MS", std::chrono::seconds(30), 1000, 30000))) {
    // Every driver is created and bound here, before the work thread or any caller can reach it.
    core.bind_drivers();
    get_channel_config();
}

// The work thread runs on this object's members, so it has to be joined before they go. After a
// Retire this finds no thread and does nothing.
Discharger::~Discharger() { StopWorkThread(); }

// For a side the mode does not have, a finish gives 0, as there is nothing to stop, while a start
// or an update gives 1, a refusal.
int Discharger::FinishDischarge(uint8_t reason) { return frames_.discharge ? frames_.discharge->finish(reason) : 0; }
int Discharger::FinishCharge(uint8_t reason) { return frames_.charge ? frames_.charge->finish(reason) : 0; }
int Discharger::StartDischarge(uint8_t kind) { return frames_.discharge ? frames_.discharge->start(kind) : 1; }
int Discharger::StartCharge(uint8_t kind) { return frames_.charge ? frames_.charge->start(kind) : 1; }
int Discharger::UpdatePhase(PhaseSide side) {
    if (side == PhaseSide::Discharge) return frames_.discharge ? frames_.discharge->update() : 1;
    return frames_.charge ? frames_.charge->update() : 1;
}

// Decodes and runs the same follow-up as receive_frame, but no checks; those are left to
// process_group_data.
int Discharger::acquire_group_data(uint32_t data_id, const uint8_t* data, int length) {
    const int decoded = DecodeGroupBoards(data_id, data, length);
    if (decoded != 0) group_frame_decoded();
    return decoded;
}

// The phase expects the block lock to be held while it decodes and this method does not take it,
// so the caller must. Both outputs are cleared first and are defined even without a discharge
// side. The receive time is the moment of the call.
int Discharger::acquire_discharge_data(uint32_t data_id, const uint8_t* data, int length, uint8_t& index,
                                       int& result) {
    index = 0;
    result = 0;
    return frames_.discharge
               ? frames_.discharge->decode_unit_frame(data_id, data, length, core.mono_clock(), index, result)
               : 0;
}

int Discharger::acquire_charge_data(uint32_t data_id, const uint8_t* data, int length, uint8_t& index) {
    index = 0;
    return frames_.charge ? frames_.charge->decode_charger_frame(data_id, data, length, core.mono_clock(), index) : 0;
}

// The result is 0 for a refused frame as well, so it says nothing about success.
int Discharger::acquire_battery_data(const uint8_t* data, int length) {
    return DecodeCellFrame(data, length);
}

// Call it without the block lock, since both paths take it. Without a discharge side there is
// nothing to judge, and only the block's time is renewed.
void Discharger::process_group_data() {
    if (frames_.discharge) {
        frames_.discharge->check_group();
        return;
    }
    std::lock_guard<std::mutex> lock(core.work_data_mutex());
    core.stamp_block_time();
}

void Discharger::process_discharge_data(int result) {
    if (frames_.discharge) frames_.discharge->check_units(result);
}

// The result is 0 whatever the check decides; a stop shows in the state of the phase, not here.
int Discharger::process_charge_data(uint8_t index) {
    if (frames_.charge) frames_.charge->check_group(index);
    return 0;
}

void Discharger::process_battery_data() {
    if (frames_.discharge) frames_.discharge->check_cells();
    if (frames_.charge) frames_.charge->check_cells();
}

void Discharger::process_timer_data() {
    if (frames_.discharge) frames_.discharge->check_time();
    if (frames_.charge) frames_.charge->check_time();
}

void Discharger::CalculateRealtimeCurrent(const boost::system::error_code& ec) {
    if (frames_.discharge) frames_.discharge->realtime_current(ec);
}

void Discharger::copy_work_data(QBMS_F_Data_t& out) { core.copy_work_data(out); }
std::mutex& Discharger::work_data_mutex() { return core.work_data_mutex(); }
uint16_t Discharger::getTotalBatteryNumber() { return core.getTotalBatteryNumber(); }
std::string Discharger::DeviceStateName() { return device_run_state_text(GetDeviceState()); }
void Discharger::TransferStateTo(Discharger& other) { core.TransferStateTo(other.core); }

// ====================================================================================================
// Work thread

void Discharger::StartWorkThread() {
    // A second call while a thread exists changes nothing. The stop flag is not cleared here, so a
    // thread started after StopWorkThread would leave at its first wait.
    if (core.work_thread) return;
    core.work_thread = new boost::thread(&Discharger::ThreadFuncWork, this);
}

// The order matters. Cancelling a timer does not recall a handler already queued, so the gate is
// closed first. The thread is joined before the cancels, so no finish it is still running can arm
// a timer after them.
void Discharger::Retire() {
    timer_gate_->close();
    StopWorkThread();
    core.rest_timer.cancel();
    core.realtime_current_timer.cancel();
    core.charge_start_timer.cancel();
    core.fan_stop_timer.cancel();
}

// Must not be called from the work thread, which would then join itself, nor with the block lock
// held, which the thread may need to complete its current step.
void Discharger::StopWorkThread() {
    {
        // Setting the flag under the mutex keeps the wake-up from falling between a waiter's test
        // of the flag and its sleep. The lock is dropped before the join because the thread needs
        // it to wake.
        std::lock_guard<std::mutex> lock(work_stop_mutex_);
        work_stop_ = true;
    }
    work_stop_cond_.notify_all();
    if (core.work_thread) {
        core.work_thread->join();
        delete core.work_thread;
        core.work_thread = nullptr;
    }
}

// Gives true when the time has run out and false once a stop is asked for. The flag is tested
// before sleeping and at each wake-up, so an earlier stop returns at once and a spurious wake-up
// does not shorten the wait.
bool Discharger::work_wait(int ms) {
    std::unique_lock<std::mutex> lock(work_stop_mutex_);
    work_stop_cond_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return work_stop_; });
    return !work_stop_;
}

void Discharger::ThreadFuncWork() {
    name_this_thread("krv-work");
    if (!work_wait(1000)) return;
    // The drivers were bound when the work mode was built; report what the instrument runs with.
    if (core.charger_driver) LOG_INFO("充电仪型号: %s 初始化完成", chg_model.c_str());
    if (core.lv_dsg_driver) LOG_INFO("低压放电仪型号: %s 初始化完成", dsg_model.c_str());
    if (core.hv_dsg_driver) LOG_INFO("高压放电仪型号: %s 初始化完成", core.hv_dsg_driver->get_model().c_str());
    if (core.relay_driver) LOG_INFO("继电器型号: %s 初始化完成", relay_model.c_str());
    if (BatteryBase* battery = getBatteryDevice())
        LOG_INFO("电池监测模块型号: %s 初始化完成", battery->get_model().c_str());
    if (GroupBase* group = getGroupDevice()) LOG_INFO("电压电流模块型号: %s 初始化完成", group->get_model().c_str());
    SyncTestTimeFiles();
    // Temperature work begins about 11 s after the thread starts: 1 s before the model lines and
    // 10 s here. A stop cuts either wait short.
    if (!work_wait(10000)) return;
    const uint16_t temperature_interval = 5;
    for (;;) {
        // The core works out how long to wait for the given interval, and the wait doubles as the
        // exit of the loop, so a stop need not wait for the next sample.
        if (!work_wait(static_cast<int>(core.temperature_wait(temperature_interval).count()))) return;
        SyncTestTimeFiles();
        const int result = core.WorkTemperature(temperature_interval, GetDeviceState());
        // 1 ends the discharge and 2 the charge, both with the temperature reason; any other
        // result leaves the phases alone. The loop goes on after a finish, so later runs are
        // watched too.
        if (result == 1)
            FinishDischarge(STOP_REASON_TEMPERATURE);
        else if (result == 2)
            FinishCharge(STOP_REASON_TEMPERATURE);
    }
}
