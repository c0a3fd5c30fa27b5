// The online modes' construction, their work commands, the phases as they run in these modes, and their
// frames and communication supervision.
#include "workmode/DischargerOnline.h"

#include <cstring>
#include <sstream>

#include "ground/LogText.h"
#include "ground/WorkCommands.h"
#include "ground/cc_log.h"
#include "workmode/EnvPeriod.h"
#include "workmode/StopRules.h"

namespace {

// Turns work commands, fired checks and outside finishes into events of one state machine, and
// answers its two phases when they ask what their end leads to. A command is looked up in a table
// that picks the event from the current state. When a phase ends, phase_sequence does the
// switching and arms the wait, while phase_end_state names the state to enter; both must judge the
// reason alike. The frame hooks derive the online voltages and capacities, and the short-circuit
// check reads the voltages or the current of each sample. The policy given at construction decides
// which of these steps a model takes.
constexpr PhaseSide D = PhaseSide::Discharge;
constexpr PhaseSide C = PhaseSide::Charge;

// One-step switchings of the mode's sequences.
const SwitchStep kTrip[1] = {{SwitchOp::AirSwitchTrip, nullptr}};
const SwitchStep kOpenAndTrip[2] = {{SwitchOp::ContactorOff, nullptr}, {SwitchOp::AirSwitchTrip, nullptr}};

// Only this group of reasons leads from a discharge into the wait. phase_sequence and
// phase_end_state both ask it, so that the armed timer and the entered state agree.
bool condition_reason(uint8_t r) { return in_reason_group(ReasonGroup::Condition, r); }
// Losing a module ends the repeats of a cycle just as a manual exit does.
bool module_loss(uint8_t r) { return in_reason_group(ReasonGroup::ModuleLoss, r); }

// ---- work commands ----------------------------------------------------------------------------------

constexpr uint32_t kDsgActive = in_state(ZEPHON_DSG_RUN) | in_state(ZEPHON_DSG_PAUSE);
// The sets grow from active to ended to any. The online exit routes on the widest one and so also
// leaves a fault, while the plain and cycle exits route on this one, which does not contain the
// fault state.
constexpr uint32_t kDsgEnded = kDsgActive | in_state(ZEPHON_DSG_DONE);
constexpr uint32_t kDsgAny = kDsgEnded | in_state(ZEPHON_DSG_FAULT);
constexpr uint32_t kChgActive = in_state(ZEPHON_CHG_RUN) | in_state(ZEPHON_CHG_PAUSE);
constexpr uint32_t kChgEnded = kChgActive | in_state(ZEPHON_CHG_DONE);
constexpr uint32_t kChgAny = kChgEnded | in_state(ZEPHON_CHG_FAULT);
constexpr int8_t kNone = kNoCycleState;
using CS = CommandSettings;
using SV = StartVoltages;
using CM = CommandWhen;

// Routes that name states stand before one with the mask 0, so in the continue rows a running
// phase is offered its update ahead of a new start.
#define ROUTE(states, event, kind) {states, event, kind, CM::Any, kNone, false}

// The online commands of the three models (36, the online charge, is the mode's own sequence).
const CommandRow kOnlineRows[] = {
    {STATUS_UPS_PARAM, nullptr, true, false, CS::Online, SV::Keep, true, false, {}, 0},
    {STATUS_UPS_START, nullptr, true, false, CS::Online, SV::Take, false, false, {ROUTE(0, ZEPHON_EV_DSG_START, 1)}, 1},
    // A stop during the wait ends the test as an exit does: the wait never starts a charge after it.
    {STATUS_UPS_STOP, nullptr, true, false, CS::None, SV::Keep, false, false,
     {ROUTE(kDsgActive, ZEPHON_EV_DSG_STOP, 1), ROUTE(in_state(ZEPHON_WAIT), ZEPHON_EV_DSG_EXIT, 1)}, 2},
    // A continue while the discharge or the online charge runs hands it the new settings; during the
    // wait they wait for the online charge; a paused discharge runs again.
    {STATUS_UPS_CONTINUE, nullptr, true, false, CS::Online, SV::Keep, false, false,
     {ROUTE(in_state(ZEPHON_DSG_RUN), ZEPHON_EV_DSG_UPDATE, 2), ROUTE(in_state(ZEPHON_CHG_RUN), ZEPHON_EV_CHG_UPDATE, 2),
      ROUTE(0, ZEPHON_EV_DSG_START, 2)},
     3},
    {STATUS_UPS_EXIT, nullptr, true, false, CS::Reason, SV::Keep, false, false,
     {ROUTE(kDsgAny, ZEPHON_EV_DSG_EXIT, 1), ROUTE(kChgAny, ZEPHON_EV_CHG_EXIT, 1),
      ROUTE(in_state(ZEPHON_WAIT) | in_state(ZEPHON_ALL_DONE), ZEPHON_EV_DSG_EXIT, 1)},
     3},
    {STATUS_UPS_PROCEED, nullptr, true, false, CS::Online, SV::Keep, false, false, {ROUTE(0, ZEPHON_EV_DSG_START, 3)}, 1},
};
// The plain commands of the Zephon model, then its online commands.
const CommandRow kZephonRows[] = {
    {STATUS_DISCHARGE_PARAM, nullptr, true, false, CS::Discharge, SV::Keep, true, false, {}, 0},
    {STATUS_DISCHARGE_START, nullptr, true, false, CS::Discharge, SV::Take, false, false,
     {ROUTE(0, ZEPHON_EV_DSG_START, 1)}, 1},
    {STATUS_DISCHARGE_STOP, nullptr, true, false, CS::None, SV::Keep, false, false, {ROUTE(kDsgActive, ZEPHON_EV_DSG_STOP, 1)}, 1},
    {STATUS_DISCHARGE_CONTINUE, nullptr, true, false, CS::Discharge, SV::Keep, false, false,
     {ROUTE(in_state(ZEPHON_DSG_RUN), ZEPHON_EV_DSG_UPDATE, 2), ROUTE(0, ZEPHON_EV_DSG_START, 2)}, 2},
    {STATUS_DISCHARGE_EXIT, nullptr, true, false, CS::None, SV::Keep, false, false, {ROUTE(kDsgEnded, ZEPHON_EV_DSG_EXIT, 1)}, 1},
    {STATUS_DISCHARGE_PROCEED, nullptr, true, false, CS::Discharge, SV::Keep, false, false,
     {ROUTE(0, ZEPHON_EV_DSG_START, 3)}, 1},
    {STATUS_CHARGE_PARAM, nullptr, true, false, CS::Charge, SV::Keep, true, false, {}, 0},
    {STATUS_CHARGE_START, nullptr, true, false, CS::Charge, SV::Take, false, false,
     {{0, ZEPHON_EV_CHG_START, CHG_START_DC, CM::DcSupply, kNone, false},
      {0, ZEPHON_EV_CHG_START, CHG_START_NEW, CM::NotDcSupply, kNone, false}},
     2},
    {STATUS_CHARGE_STOP, nullptr, true, false, CS::None, SV::Keep, false, false, {ROUTE(kChgActive, ZEPHON_EV_CHG_STOP, 1)}, 1},
    {STATUS_CHARGE_CONTINUE, nullptr, true, false, CS::Charge, SV::Keep, false, false,
     {ROUTE(in_state(ZEPHON_CHG_RUN), ZEPHON_EV_CHG_UPDATE, 2), ROUTE(0, ZEPHON_EV_CHG_START, 2)}, 2},
    {STATUS_CHARGE_EXIT, nullptr, true, false, CS::None, SV::Keep, false, false, {ROUTE(kChgEnded, ZEPHON_EV_CHG_EXIT, 1)}, 1},
    {STATUS_CHARGE_PROCEED, nullptr, true, false, CS::Charge, SV::Keep, false, false, {ROUTE(0, ZEPHON_EV_CHG_START, 3)}, 1},
    {STATUS_CYCLE_PARAM, nullptr, true, false, CS::Cycle, SV::Keep, false, false, {}, 0},
    {STATUS_CYCLE_START, nullptr, true, false, CS::Cycle, SV::Take, false, true, {ROUTE(0, ZEPHON_EV_CYCLE_START, 1)}, 1},
    {STATUS_CYCLE_STOP, nullptr, true, false, CS::None, SV::Keep, false, false,
     {ROUTE(kChgActive, ZEPHON_EV_CHG_STOP, 1), ROUTE(kDsgActive, ZEPHON_EV_DSG_STOP, 1)}, 2},
    {STATUS_CYCLE_CONTINUE, nullptr, true, false, CS::Cycle, SV::Keep, false, false,
     {ROUTE(in_state(ZEPHON_DSG_RUN), ZEPHON_EV_DSG_UPDATE, 2), ROUTE(in_state(ZEPHON_DSG_PAUSE), ZEPHON_EV_DSG_START, 2),
      ROUTE(in_state(ZEPHON_CHG_RUN), ZEPHON_EV_CHG_UPDATE, 2), ROUTE(in_state(ZEPHON_CHG_PAUSE), ZEPHON_EV_CHG_START, 2)},
     4},
    {STATUS_CYCLE_EXIT, nullptr, true, false, CS::None, SV::Keep, false, false,
     {ROUTE(kDsgEnded, ZEPHON_EV_DSG_EXIT, 1), ROUTE(kChgEnded, ZEPHON_EV_CHG_EXIT, 1)}, 2},
    kOnlineRows[0], kOnlineRows[1], kOnlineRows[2], kOnlineRows[3], kOnlineRows[4], kOnlineRows[5],
};
#undef ROUTE
// The row count follows the array, but the last number of each row is the count of its routes and
// is kept by hand: the online continue has three routes and ends in 3. Adding a route means
// raising that number too.
const CommandTable kOnlineCommands{kOnlineRows, sizeof(kOnlineRows) / sizeof(kOnlineRows[0])};
// This table copies the online rows one by one by index, so a row added to kOnlineRows reaches the
// Zephon model only when it is also listed at the end of kZephonRows.
const CommandTable kZephonCommands{kZephonRows, sizeof(kZephonRows) / sizeof(kZephonRows[0])};

}  // namespace

// The policy is kept by reference and its two plans are dereferenced here, so it must outlive the
// mode and neither plan may be null. The state machine and the phases are handed this object while
// it is still being built.
DischargerOnline::DischargerOnline(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                                   std::vector<boost::shared_ptr<device>>& devices, const OnlinePolicy& policy)
    : Discharger(std::move(io), ctx, devices),
      policy_(policy),
      fsm_(kTwoPhaseTable, *this),
      dsg_(*this, *this, *policy.discharge),
      chg_(*this, *this, *policy.charge),
      wait_period_(period_from_env("CORVANE_ONLINE_WAIT_MS", std::chrono::seconds(15), 100, 15000)),
      settle_period_(period_from_env("CORVANE_ONLINE_SETTLE_MS", std::chrono::seconds(60), 100, 60000)) {
    set_state_machine(fsm_);
    frames_.discharge = &dsg_;
    frames_.charge = &chg_;
    // The online modes take the cell readings as they come.
    frames_.cell_scale_limit = nullptr;
    core.work_model = policy.model;
    core.device_model = static_cast<uint8_t>(policy.model);
    capacity_time_ = core.mono_clock();
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.device_model = static_cast<uint8_t>(policy.model);
        work_data.work_kind = 0;
        work_data.online_stage = ONLINE_STAGE_IDLE;
    }
    // Both threads work on this object, so they start after the members and the block are set. The
    // sequencer comes first, ready for the jobs that a running mode may post to it.
    sequencer_ = std::thread(&DischargerOnline::sequencer, this);
    StartWorkThread();
}

DischargerOnline::~DischargerOnline() { RetireOnline(); }

// The base is retired first, so that its handlers have stopped before the sequencer they hand jobs
// to goes away. The flag is set under the jobs mutex, which keeps a worker between its check and
// its sleep from missing the notify. A second call, from the base destructor, finds the thread
// already joined and skips the join.
void DischargerOnline::RetireOnline() {
    Retire();
    {
        std::lock_guard<std::mutex> lock(jobs_mutex_);
        jobs_stop_ = true;
    }
    jobs_cond_.notify_all();
    if (sequencer_.joinable()) sequencer_.join();
}

// ====================================================================================================
// Commands

int DischargerOnline::DeviceIoControl(int64_t, int action, const std::string& text) {
    last_command = action;
    if (action == STATUS_UPS_CHARGE) return online_charge_command(text);
    if (action == STATUS_UPS_START) LOG_DEBUG("%s", log_text_head(text).c_str());
    // Taken before the command runs, because a stop changes the state and the log below needs the
    // one the command found.
    const E_Zephon_RUN_STATE before = run_state_.load();
    CommandOutcome outcome;
    const int result =
        run_command(policy_.plain_commands ? kZephonCommands : kOnlineCommands, action, text, *this, *this, &outcome);
    switch (action) {
        case STATUS_UPS_START:
            // Without a raised event there is no start to report, neither as a success nor as a
            // failure; the result is still returned.
            if (!outcome.event_raised) break;
            if (result != 0) {
                LOG_WARN("开始放电失败，错误代码：%d", result);
                break;
            }
            // A start that a running test ignores (its wait or its online charge) leaves the online
            // stage of that test as it is.
            if (run_state_.load() == ZEPHON_DSG_RUN) {
                std::lock_guard<std::mutex> lock(core.work_data_mutex());
                work_data.online_stage = ONLINE_STAGE_DISCHARGE;
            }
            LOG_INFO("Zephon开始放电成功");
            break;
        case STATUS_UPS_STOP:
            // Only the log depends on the earlier state. A stop that finds the mode in
            // ZEPHON_DSG_DONE, for example, is logged as already stopped, and the result of the
            // command is returned unchanged.
            if (!((kDsgActive | in_state(ZEPHON_WAIT)) & in_state(before))) LOG_WARN("Zephon STOP 设备已经停止，这里直接成功");
            break;
        case STATUS_UPS_CONTINUE:
            // The parse result is looked at first, so that bad settings are logged apart from a
            // continue that failed afterwards.
            if (outcome.parsed != 0)
                LOG_WARN("继续放电失败,参数错误ret=%d", outcome.parsed);
            else if (result == 0)
                LOG_INFO("Zephon继续放电成功");
            else
                LOG_WARN("继续放电失败，错误代码：%d", result);
            break;
        default:
            break;
    }
    return result;
}

// The temperature guard of the work thread ends a running phase through the state machine, like every
// other transition; the state machine's own finish runs the phase's finish directly.
int DischargerOnline::FinishDischarge(uint8_t reason) {
    // When this thread already holds the state machine's lock, a transition is under way and this
    // call is its finishing step. Raising another event here would nest one transition in another.
    if (fsm_.held_here()) return dsg_.finish(reason);
    return FsmOnEvent(ZEPHON_EV_DSG_LIMIT, reason, 1);
}

int DischargerOnline::FinishCharge(uint8_t reason) {
    if (fsm_.held_here()) return chg_.finish(reason);
    return FsmOnEvent(ZEPHON_EV_CHG_LIMIT, reason, 1);
}

// Clears the counter and its copy in the block under one lock, so a reader holding that lock sees
// the two agree. The repeat total stays as it was set.
void DischargerOnline::command_new_cycle() {
    std::lock_guard<std::mutex> lock(core.work_data_mutex());
    core.cycle_counter = 0;
    work_data.cycle_current = 0;
}

// ====================================================================================================
// The phases in this mode

bool DischargerOnline::phase_running(PhaseSide side) const {
    return run_state_.load() == (side == D ? ZEPHON_DSG_RUN : ZEPHON_CHG_RUN);
}

bool DischargerOnline::phase_paused(PhaseSide side) const {
    return run_state_.load() == (side == D ? ZEPHON_DSG_PAUSE : ZEPHON_CHG_PAUSE);
}

// The class of the stop is not used: each stop becomes the limit event of its side, and the reason
// alone decides later which state the phase ends in.
void DischargerOnline::phase_stop(PhaseSide side, StopClass, uint8_t reason) {
    FsmOnEvent(side == D ? ZEPHON_EV_DSG_LIMIT : ZEPHON_EV_CHG_LIMIT, reason, 1);
}

void DischargerOnline::phase_started(PhaseSide side, uint8_t kind) {
    // Only an online charge of a model with signed currents starts new totals. Other charge kinds
    // and a continued charge keep what has been counted.
    if (side != C || kind != CHG_START_ONLINE || !policy_.signed_currents) return;
    std::lock_guard<std::mutex> lock(core.work_data_mutex());
    work_data.positive_capacity = 0.0f;
    work_data.negative_capacity = 0.0f;
    // The clock restarts together with the totals, so the first frame of the charge does not count
    // time from before it.
    capacity_time_ = core.mono_clock();
}

// Decides what follows the end of a phase. An exit or a module loss drops the remaining repeats,
// and any pending wait is dropped too. Only a discharge that reached its condition goes further:
// it either ends the whole test or prepares the charge and arms the wait.
void DischargerOnline::phase_sequence(PhaseSide side, uint8_t reason) {
    if (reason == STOP_REASON_MANUAL_EXIT || module_loss(reason)) {
        core.repeat_set = 0;
        core.rest_timer.cancel();
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.cycle_total = 0;
    }
    // Every end of a phase ends a pending wait; only a reached condition of an online discharge arms one.
    wait_arming_.store(0);
    // Cancelling a timer cannot recall a handler that is already queued, which is why the arming
    // is cleared as well as the timer.
    core.charge_ready_timer.cancel();
    if (side != D || !condition_reason(reason)) return;
    if (policy_.wait_opens_contactor) run_switching(*this, kOpenAndTrip);
    // Any mode word other than 0 ends the test at this point with no wait armed. phase_end_state
    // makes the same comparison, so a change to one needs the same change in the other, or the
    // mode could sit in ZEPHON_WAIT with no timer running.
    if (core.zephon_work_mode != 0) {
        // The continued-test id is cleared by the record's close that follows, which needs it.
        LOG_INFO(policy_.offline_end_log, core.zephon_work_mode);
        run_switching(*this, kHardStopSteps, 2, reason);
        return;
    }
    core.control_chg_switch(1);
    if (policy_.short_by_voltage_on_v2 && core.dsg_version[0] == 1) {
        run_switching(*this, kTrip);
        LOG_INFO("FinishDischarge 第二版本KWI,放完电就跳闸");
    }
    LOG_INFO("%s设备，在线模式，模式：继续放电 等待一段时间进入充电 ++++++++++++++", policy_.name);
    // Arming comes last, after the old wait was cleared and the switching was issued, so the
    // clearing above cannot hit the new arming.
    arm_wait(wait_period_, core.dsg_data_id[0], ZEPHON_WAIT);
}

bool DischargerOnline::phase_opens_power_path(PhaseSide, uint8_t) { return true; }

// Mirrors the choice made in phase_sequence. A discharge ended by a reached condition with mode
// word 0 goes to ZEPHON_WAIT; the same reason with mode word 1 is classified like any other end.
int DischargerOnline::phase_end_state(PhaseSide side, uint8_t reason) {
    if (side == D) {
        if (condition_reason(reason) && core.zephon_work_mode == 0) return ZEPHON_WAIT;
        return ClassifyDsgReason(reason);
    }
    const E_Zephon_RUN_STATE s = ClassifyChgReason(reason);
    // The end of a charge that reached its end is the end of the whole online test.
    return s == ZEPHON_CHG_DONE ? ZEPHON_ALL_DONE : s;
}

int DischargerOnline::phase_failed_state(PhaseSide side, uint8_t) { return side == D ? ZEPHON_DSG_FAULT : ZEPHON_CHG_FAULT; }

// The settling window and the short-circuit test of a running charge.
void DischargerOnline::phase_extra_checks(PhaseSide side, uint8_t index, const CheckSample& s, StopVerdict& verdict) {
    // The check passes through three stages: the first sample of a running charge only opens the
    // window, later ones return until the settling time is over, and then the short-circuit test
    // is made. With 60 seconds and a window opened at second 10, samples before second 70 are not
    // tested.
    if (side != C) return;
    // A check made while no charge runs closes the window, so that the next charge settles anew
    // instead of inheriting an old start time.
    if (!phase_running(C)) {
        settling_ = false;
        return;
    }
    const MonoTime now = core.mono_clock();
    if (!settling_) {
        LOG_DEBUG("模块:%d 充电数据未稳定", index);
        settle_start_ = now;
        settling_ = true;
        return;
    }
    if (now - settle_start_ < settle_period_) return;
    // One setting serves both tests below: as a voltage difference in the first branch and as a
    // current in the second.
    const float limit = core.short_circuit_current;
    std::ostringstream text;
    // Starts from the text already in the verdict, so findings of earlier checks stay in front of
    // the new one.
    text << verdict.buffer;
    if (policy_.settle_window_reopens) {
        LOG_DEBUG("模块:%d 充电数据已稳定", index);
        // The test below still runs on this sample. The next sample only opens a window, so with
        // 60 seconds a test at second 70 and a sample at second 71 put the next test at second 131
        // or later.
        settling_ = false;  // a new window for the next test
    } else {
        LOG_DEBUG("模块:%d 充电数据已稳定,版本为：%d", index, core.dsg_version[0]);
    }
    if (policy_.short_by_voltage_on_v2 && core.dsg_version[0] == 1) {
        // Equality counts as a short: 54.0 online against 53.5 at the terminals with a limit of
        // 0.5 stops the charge. The negated comparison also lets a NaN reading pass without a
        // stop, which a plain greater-than test would not.
        if (!(s.online_voltage - s.terminal_voltage <= limit)) return;
        LOG_ERROR("Zephon 终止充电，模块:%d 在线电压:%f - 整组电压:%f = 电压低于短路电压设置值:%f ++++++++++++++++++++++++++++++",
                  index, s.online_voltage, s.terminal_voltage, limit);
        text << "当前在线电压:" << s.online_voltage << "整组电压:" << s.terminal_voltage << " 之差低于短路电压设置值:" << limit;
        verdict.reason = STOP_REASON_SHORT_VOLTAGE;
    } else {
        // A charger that has not reported since the start (one lost at once) shows no short: its loss
        // ends the charge through the supervision.
        if (!s.units_reported) {
            LOG_DEBUG("模块:%d 充电机未全部上报，不判短路电流", index);
            return;
        }
        // Here too a current equal to the limit stops the charge, and a NaN does not.
        if (!(s.current <= limit)) return;
        LOG_ERROR("Zephon 终止充电，模块:%d 电流:%f 低于短路电流设置值:%f ++++++++++++++++++++++++++++++", index, s.current,
                  limit);
        text << "当前电流:" << s.current << " 低于短路电流设置值:" << limit;
        verdict.reason = STOP_REASON_SHORT_CURRENT;
    }
    // The verdict is completed for the caller and the text is reported here as well, with the
    // reason already set by the branch that fired.
    verdict.stop = true;
    verdict.event = StopClass::Limit;
    verdict.buffer = text.str();
    ReportChgStopEvent(verdict.buffer);
}

// ====================================================================================================
// Frames

void DischargerOnline::cell_frame_decoded() {
    // Once the mode leaves ZEPHON_STANDBY the copying ends, and the start cells keep the last
    // standby frame for comparison during the test. The size is that of the live array, so the
    // start array must not be smaller.
    if (policy_.start_cells_follow_live && run_state_.load() == ZEPHON_STANDBY)
        std::memcpy(work_data.cell_start_voltage, work_data.cell_voltage, sizeof(work_data.cell_voltage));
}

void DischargerOnline::group_frame_decoded() {
    QBMS_F_Data_t& b = work_data;
    // Keeps a selector from the frame inside the channel arrays: 12 is used as it is, while 13 or
    // more falls back to channel 0.
    auto channel = [](uint8_t k) { return k < 13 ? k : 0; };
    b.terminal_voltage = b.voltage_channel[channel(b.voltage_channel_select[2])];
    b.online_voltage = b.voltage_channel[channel(b.voltage_channel_select[3])];
    if (!policy_.signed_currents) return;
    b.positive_current = b.current_channel[channel(b.current_channel_select[2])];
    b.negative_current = b.current_channel[channel(b.current_channel_select[3])];
    const MonoTime now = core.mono_clock();
    if (run_state_.load() == ZEPHON_CHG_RUN) {
        // The cast to seconds drops the fraction, so frames less than a second apart add nothing
        // until a full second has gathered. At a current of 36, a gap of 2.7 seconds adds 36 * 2 /
        // 3600 = 0.02 and leaves 0.7 seconds for later.
        const float s = static_cast<float>(std::chrono::duration_cast<std::chrono::seconds>(now - capacity_time_).count());
        b.positive_capacity += b.positive_current * s / 3600.0f;
        b.negative_capacity += b.negative_current * s / 3600.0f;
        // Only whole seconds are counted: the rest carries over to the next frame.
        capacity_time_ += std::chrono::duration_cast<MonoTime::duration>(std::chrono::seconds(static_cast<long long>(s)));
        return;
    }
    // Outside a running charge the clock follows every frame, so idle or paused time is not
    // charged to the capacities when the charge runs again.
    capacity_time_ = now;
}

// ====================================================================================================
// Communication supervision

uint32_t DischargerOnline::CheckDeviceCommunication() {
    // The state is read once, so the units and the chargers are judged against the same state even
    // if it changes meanwhile.
    const E_Zephon_RUN_STATE s = run_state_.load();
    const bool settled = RunSettled(static_cast<E_DEVICE_RUN_STATE>(s));
    ProbePlan plan;
    // The second board is probed only where the first is, so this model name switches off both
    // whatever the policy says.
    plan.board1 = dsg_model != "QNR-DSG";
    plan.board2 = plan.board1 && policy_.probes_board2;
    plan.cells_discharge = true;
    plan.cells_charge = true;
    // A running phase must have settled before its units are probed, while a pause asks only the
    // policy. Since one state is compared, units and chargers are never both in the plan.
    plan.units = (s == ZEPHON_DSG_RUN && settled) || (s == ZEPHON_DSG_PAUSE && policy_.probes_in_pause);
    plan.chargers = (s == ZEPHON_CHG_RUN && settled) || (s == ZEPHON_CHG_PAUSE && policy_.probes_in_pause);
    return Probe(plan);
}
