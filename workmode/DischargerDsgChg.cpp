#include "workmode/DischargerDsgChg.h"

#include <boost/asio/error.hpp>

#include "ground/WorkCommands.h"
#include "ground/cc_log.h"

namespace {

constexpr PhaseSide D = PhaseSide::Discharge;
constexpr PhaseSide C = PhaseSide::Charge;
int side_index(PhaseSide side) { return side == D ? 0 : 1; }

// The discharge and the charge phase as the cycle runs them.
const DischargePlan kDischargePlan{
    DischargePhase::kRealtimeShowsBoardCurrent | DischargePhase::kLogUnitStop | DischargePhase::kLogStopDone,
    &DischargePhase::kCycleUnitChecks, &DischargePhase::kCycleCellChecks,
    {DischargePhase::kCycleEndSwitching, 3, "DSG_CHG", nullptr}};
// No fan-stop delay after a charge phase.
const ChargePlan kChargePlan{ChargePhase::kRunTimeInFrames | ChargePhase::kDecodeUnlisted, &ChargePhase::kCycleStartRules,
                             &ChargePhase::kCycleCellChecks,
                             {"启动充电失败, 检查设备连接, 错误码", "启动DC模式成功", "启动充电成功, 供电中",
                              "FinishCharge: finish cmd failed RET:%d"},
                             {ChargePhase::kCycleEndSwitching, 4, "DSG_CHG", nullptr}};

// ---- work commands ----------------------------------------------------------------------------------

constexpr uint32_t kDsgActive = in_state(CYC_DSG_RUN) | in_state(CYC_DSG_PAUSE);
constexpr uint32_t kDsgAny = kDsgActive | in_state(CYC_DSG_DONE) | in_state(CYC_DSG_FAULT);
constexpr uint32_t kChgActive = in_state(CYC_CHG_RUN) | in_state(CYC_CHG_PAUSE);
constexpr uint32_t kChgAny = kChgActive | in_state(CYC_CHG_DONE) | in_state(CYC_CHG_FAULT);
constexpr int8_t kNone = kNoCycleState;
using CS = CommandSettings;
using SV = StartVoltages;
using CM = CommandWhen;

// Plain tests set the cycle state on a good start (1, 2) and clear it on a good exit; a cycle start sets
// the counter of repeats back; the cycle commands follow the phase that runs.
const CommandRow kCommandRows[] = {
    {STATUS_DISCHARGE_PARAM, nullptr, true, false, CS::Discharge, SV::Keep, true, false, {}, 0},
    {STATUS_DISCHARGE_START, "开始放电操作...", true, false, CS::Discharge, SV::Take, false, false,
     {{0, EV_DSG_START, 1, CM::Any, CYCLE_STATE_PLAIN_DSG, false}}, 1},
    {STATUS_DISCHARGE_STOP, "停止放电操作...", true, false, CS::None, SV::Keep, false, false,
     {{kDsgActive, EV_DSG_STOP, 1, CM::Any, kNone, false}}, 1},
    {STATUS_DISCHARGE_CONTINUE, "1继续放电操作...", true, false, CS::Discharge, SV::Keep, false, false,
     {{in_state(CYC_DSG_RUN), EV_DSG_UPDATE, 2, CM::Any, kNone, false}, {0, EV_DSG_START, 2, CM::Any, kNone, false}},
     2},
    {STATUS_DISCHARGE_EXIT, "退出放电操作...", true, true, CS::Reason, SV::Keep, false, false,
     {{kDsgAny, EV_DSG_EXIT, 1, CM::Any, CYCLE_STATE_NONE, false}}, 1},
    {STATUS_DISCHARGE_PROCEED, "2继续放电操作...", true, false, CS::Discharge, SV::Keep, false, false,
     {{0, EV_DSG_START, 3, CM::Any, kNone, false}}, 1},
    {STATUS_CHARGE_PARAM, nullptr, true, false, CS::Charge, SV::Keep, true, false, {}, 0},
    {STATUS_CHARGE_START, "开始充电操作...", true, false, CS::Charge, SV::Take, false, false,
     {{0, EV_CHG_START, CHG_START_DC, CM::DcSupply, kNone, false},
      {0, EV_CHG_START, 1, CM::NotDcSupply, CYCLE_STATE_PLAIN_CHG, false}},
     2},
    {STATUS_CHARGE_STOP, "停止充电操作...", true, false, CS::None, SV::Keep, false, false,
     {{kChgActive, EV_CHG_STOP, 1, CM::Any, kNone, false}}, 1},
    {STATUS_CHARGE_CONTINUE, "1继续充电操作...", true, false, CS::Charge, SV::Keep, false, false,
     {{in_state(CYC_CHG_RUN), EV_CHG_UPDATE, 2, CM::Any, kNone, false}, {0, EV_CHG_START, 2, CM::Any, kNone, false}},
     2},
    {STATUS_CHARGE_EXIT, "退出充电操作...", true, false, CS::Reason, SV::Keep, false, false,
     {{kChgAny, EV_CHG_EXIT, 1, CM::Any, CYCLE_STATE_NONE, false}}, 1},
    {STATUS_CHARGE_PROCEED, "2继续充电操作...", true, false, CS::Charge, SV::Keep, false, false,
     {{0, EV_CHG_START, 3, CM::Any, kNone, false}}, 1},
    {STATUS_CYCLE_PARAM, nullptr, true, false, CS::Cycle, SV::Keep, false, false, {}, 0},
    {STATUS_CYCLE_START, nullptr, true, false, CS::Cycle, SV::Take, false, true,
     {{0, EV_CYCLE_START, 1, CM::Any, kNone, false}}, 1},
    {STATUS_CYCLE_STOP, nullptr, true, false, CS::None, SV::Keep, false, false,
     {{kChgActive, EV_CHG_STOP, 1, CM::Any, kNone, false}, {kDsgActive, EV_DSG_STOP, 1, CM::Any, kNone, false}}, 2},
    // A continue while a phase runs hands it the new settings; during the rest they wait for the next
    // phase; a paused phase runs again.
    {STATUS_CYCLE_CONTINUE, nullptr, true, false, CS::Cycle, SV::Keep, false, false,
     {{in_state(CYC_DSG_RUN), EV_DSG_UPDATE, 2, CM::Any, kNone, false},
      {in_state(CYC_DSG_PAUSE), EV_DSG_START, 2, CM::Any, kNone, false},
      {in_state(CYC_CHG_RUN), EV_CHG_UPDATE, 2, CM::Any, kNone, false},
      {in_state(CYC_CHG_PAUSE), EV_CHG_START, 2, CM::Any, kNone, false}},
     4},
    // The exit of the cycle goes to the phase that runs; during the rest the state machine ends it.
    {STATUS_CYCLE_EXIT, nullptr, true, false, CS::Reason, SV::Keep, false, false,
     {{kDsgAny, EV_DSG_EXIT, 1, CM::Any, CYCLE_STATE_NONE, false},
      {in_state(CYC_WAIT), EV_DSG_EXIT, 1, CM::Any, kNone, false},
      {kChgAny, EV_CHG_EXIT, 1, CM::Any, CYCLE_STATE_NONE, false},
      {in_state(CYC_ALL_DONE), EV_DSG_EXIT, 1, CM::Any, CYCLE_STATE_NONE, true}},
     4},
};
const CommandTable kCommands{kCommandRows, sizeof(kCommandRows) / sizeof(kCommandRows[0])};

// ---- states -----------------------------------------------------------------------------------------

const char* const kStateNames[11] = {
    "待机(STANDBY)",      "放电运行(DSG_RUN)",  "放电暂停(DSG_PAUSE)", "放电故障(DSG_FAULT)",
    "放电完成(DSG_DONE)", "循环等待(WAIT)",     "充电运行(CHG_RUN)",   "充电暂停(CHG_PAUSE)",
    "充电故障(CHG_FAULT)", "充电完成(CHG_DONE)", "循环完成(ALL_DONE)"};
// The work kind each state writes; -1: the finish that enters it has written it.
const int8_t kWorkKinds[11] = {0, 1, 2, 0, 0, -1, 4, 5, 3, 3, -1};
const E_CYCLE_RUN_STATE kDsgEndStates[4] = {CYC_STANDBY, CYC_DSG_PAUSE, CYC_DSG_FAULT, CYC_DSG_DONE};
const E_CYCLE_RUN_STATE kChgEndStates[4] = {CYC_STANDBY, CYC_CHG_PAUSE, CYC_CHG_FAULT, CYC_CHG_DONE};

bool is_module_loss(uint8_t reason) { return reason >= STOP_REASON_DSG_MODULE && reason <= STOP_REASON_CELL_COMM; }

}  // namespace

DischargerDsgChg::DischargerDsgChg(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                                   std::vector<boost::shared_ptr<device>>& devices)
    : Discharger(std::move(io), ctx, devices),
      fsm_(kTwoPhaseTable, *this),
      dsg_(*this, *this, kDischargePlan),
      chg_(*this, *this, kChargePlan) {
    set_state_machine(fsm_);
    frames_.discharge = &dsg_;
    frames_.charge = &chg_;
    frames_.warn_bad_cell_frame = false;
    core.work_model = DEVICE_MODEL_DSG_CHG;
    core.device_model = DEVICE_MODEL_DSG_CHG;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.device_model = DEVICE_MODEL_DSG_CHG;
    }
    StartWorkThread();
}

DischargerDsgChg::~DischargerDsgChg() { Retire(); }

const DischargePlan& DischargerDsgChg::discharge_plan() { return kDischargePlan; }
const ChargePlan& DischargerDsgChg::charge_plan() { return kChargePlan; }

// ====================================================================================================
// State machine

const char* DischargerDsgChg::CycleStateName(E_CYCLE_RUN_STATE state) {
    return state <= CYC_ALL_DONE ? kStateNames[state] : "未知(UNKNOWN)";
}

E_CYCLE_RUN_STATE DischargerDsgChg::ClassifyDsgReason(uint8_t reason) { return kDsgEndStates[stop_reason_class(reason)]; }
E_CYCLE_RUN_STATE DischargerDsgChg::ClassifyChgReason(uint8_t reason) { return kChgEndStates[stop_reason_class(reason)]; }

void DischargerDsgChg::FsmSetState(E_CYCLE_RUN_STATE state) {
    run_state_.store(state);
    if (state <= CYC_ALL_DONE && kWorkKinds[state] >= 0) {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.work_kind = static_cast<uint8_t>(kWorkKinds[state]);
    }
    LOG_INFO("循环状态机 -> %s", CycleStateName(state));
}

int DischargerDsgChg::FsmOnEvent(E_CYCLE_EVENT event, uint8_t reason, uint8_t start_or_continue) {
    return fsm_.on_event(event, reason, start_or_continue);
}

int DischargerDsgChg::FinishDischarge(uint8_t reason) { return finish_from_outside(D, reason); }
int DischargerDsgChg::FinishCharge(uint8_t reason) { return finish_from_outside(C, reason); }

int DischargerDsgChg::finish_from_outside(PhaseSide side, uint8_t reason) {
    const bool discharge = side == D;
    int result = 0;
    if (!fsm_.finish_outside([&] { return run_state_.load() == (discharge ? CYC_DSG_RUN : CYC_CHG_RUN); }, [&] {
            result = discharge ? Discharger::FinishDischarge(reason) : Discharger::FinishCharge(reason);
        }))
        LOG_INFO("%s reason:%d skipped: the %s is not running (%s)", discharge ? "FinishDischarge" : "FinishCharge",
                 reason, discharge ? "discharge" : "charge", CycleStateName());
    return result;
}

int DischargerDsgChg::fsm_start(PhaseSide side, uint8_t kind) {
    return side == D ? StartDischarge(kind) : StartCharge(kind);
}

int DischargerDsgChg::fsm_finish(PhaseSide side, uint8_t reason) {
    return side == D ? FinishDischarge(reason) : FinishCharge(reason);
}

int DischargerDsgChg::begin_phase(PhaseSide side) {
    const int result = fsm_start(side, 1);
    if (result != 0) return result;
    set_cycle_state(side == D ? CYCLE_STATE_CYCLE_DSG : CYCLE_STATE_CYCLE_CHG);
    FsmSetState(side == D ? CYC_DSG_RUN : CYC_CHG_RUN);
    return 0;
}

int DischargerDsgChg::fsm_mode_action(uint8_t action, uint8_t, uint8_t) {
    switch (action) {
        case TWO_PHASE_FIRST_PHASE: {
            // A cycle's first phase always starts fresh.
            const int16_t order = core.operateOrder;
            if (order == 2) return begin_phase(D);
            if (order == 1 || order == 3) return begin_phase(C);
            LOG_WARN("循环启动: 无效的循环方式:%d", order);
            return 3;
        }
        case TWO_PHASE_WAIT_END: {
            int16_t next = 0;
            {
                std::lock_guard<std::mutex> lock(core.work_data_mutex());
                next = work_data.cycle_next_step;
            }
            const int result = next == 1 ? begin_phase(D) : next == 2 ? begin_phase(C) : 0;
            if (result != 0) LOG_ERROR("循环下一阶段启动失败 next_step:%d ret:%d", next, result);
            return result;
        }
        case TWO_PHASE_WAIT_EXIT: {
            // The phase before the rest has already been finished: only the cycle ends.
            core.rest_timer.cancel();
            core.repeat_set = 0;
            core.next_step = 0;
            {
                std::lock_guard<std::mutex> lock(core.work_data_mutex());
                work_data.cycle_total = 0;
                work_data.cycle_next_step = 0;
                work_data.cycle_state = CYCLE_STATE_NONE;
            }
            run_switching(*this, ChargePhase::kPowerOff);
            FsmSetState(CYC_STANDBY);
            return 0;
        }
        default:
            return 0;
    }
}

void DischargerDsgChg::TransToCharge(const boost::system::error_code& ec) { rest_timer_done(ec, true); }

void DischargerDsgChg::rest_timer_done(const boost::system::error_code& ec, bool current) {
    const bool aborted = ec == boost::asio::error::operation_aborted;
    if (aborted) LOG_INFO("终止定时任务 TransToCharge error == boost::asio::error::operation_aborted");
    fsm_.locked_or_here([&] {
        // Only the rest that armed it is cleared (a cycle started since keeps its state), and a later
        // rest is ended only by its own arming; the event is handled within this hold.
        if (!current) return;
        if (!aborted)
            FsmOnEvent(EV_WAIT_TIMEOUT, 0, 1);
        else if (cycle_state() == CYCLE_STATE_REST)
            set_cycle_state(CYCLE_STATE_NONE);
    });
}

void DischargerDsgChg::arm_rest_timer() {
    core.rest_timer.cancel();
    const int seconds = core.transfer_interval > 0 ? core.transfer_interval : 0;
    arm_state_timer(core.rest_timer, rest_arming_, std::chrono::seconds(seconds),
                    [this](const boost::system::error_code& ec, bool current) { rest_timer_done(ec, current); });
}

void DischargerDsgChg::set_cycle_state(uint8_t value) {
    std::lock_guard<std::mutex> lock(core.work_data_mutex());
    work_data.cycle_state = value;
}

uint8_t DischargerDsgChg::cycle_state() {
    std::lock_guard<std::mutex> lock(core.work_data_mutex());
    return work_data.cycle_state;
}

// ====================================================================================================
// The sequencing of a cycle at the end of a phase

bool DischargerDsgChg::phase_running(PhaseSide side) const {
    return run_state_.load() == (side == D ? CYC_DSG_RUN : CYC_CHG_RUN);
}

bool DischargerDsgChg::phase_paused(PhaseSide side) const {
    return run_state_.load() == (side == D ? CYC_DSG_PAUSE : CYC_CHG_PAUSE);
}

void DischargerDsgChg::phase_stop(PhaseSide side, StopClass, uint8_t reason) {
    FsmOnEvent(side == D ? EV_DSG_LIMIT : EV_CHG_LIMIT, reason, 1);
}

void DischargerDsgChg::begin_rest(uint8_t next_step) {
    core.next_step = next_step;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.cycle_state = CYCLE_STATE_REST;
        work_data.cycle_next_step = next_step;
    }
    arm_rest_timer();
}

void DischargerDsgChg::complete_cycle() {
    core.repeat_set = 0;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.cycle_state = CYCLE_STATE_NONE;
        work_data.cycle_total = 0;
    }
    core.rest_timer.cancel();
    run_switching(*this, ChargePhase::kPowerOff);
}

// Order 1 and 3 count a repeat at the end of each discharge, order 2 at the end of each charge; the
// closing charge of order 3 ends the cycle. A pause counts nothing; an exit, a lost module or the end
// of a plain test gives the cycle up.
void DischargerDsgChg::phase_sequence(PhaseSide side, uint8_t reason) {
    const int s = side_index(side);
    rest_started_[s] = cycle_done_[s] = false;
    if (core.repeat_set != 0 && reason != STOP_REASON_MANUAL_STOP) {
        if (side == D) LOG_DEBUG("FinishDischarge: 循环模式下，非停止结束");
        const bool counted = side == D ? (core.operateOrder == 1 || core.operateOrder == 3) : core.operateOrder == 2;
        int16_t counted_repeats = 0;
        int16_t repeats = 0;
        {
            std::lock_guard<std::mutex> lock(core.work_data_mutex());
            if (counted) work_data.cycle_current = ++core.cycle_counter;
            counted_repeats = work_data.cycle_current;
            repeats = core.cycle_counter;
        }
        const bool closing_charge = side == C && core.operateOrder == 3 && counted_repeats != 0;
        if (repeats >= core.repeat_set || closing_charge) {
            if (closing_charge && repeats < core.repeat_set) core.next_step = 0;
            complete_cycle();
            cycle_done_[s] = true;
        } else {
            if (side == D && core.device_io)
                core.device_io->ReportDeviceEvent(0, "循环 " + std::to_string(repeats) + " 自动放电到充电",
                                                  "自动延时保护等待 " + std::to_string(core.transfer_interval) + " 秒");
            begin_rest(side == D ? 2 : 1);
            rest_started_[s] = true;
        }
    }
    const uint8_t plain = side == D ? CYCLE_STATE_PLAIN_DSG : CYCLE_STATE_PLAIN_CHG;
    if (cycle_state() == plain || reason == STOP_REASON_MANUAL_EXIT || is_module_loss(reason)) {
        core.repeat_set = 0;
        core.rest_timer.cancel();
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.cycle_total = 0;
        work_data.cycle_state = CYCLE_STATE_NONE;
    }
}

// A reached condition in a charge phase opens the power path only at the end of the cycle or of a
// plain charge: a rest and a discharge follow otherwise.
bool DischargerDsgChg::phase_opens_power_path(PhaseSide, uint8_t) {
    int16_t repeats = 0;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        repeats = core.cycle_counter;
    }
    return (core.repeat_set != 0 && repeats >= core.repeat_set) || cycle_state() == CYCLE_STATE_PLAIN_CHG;
}

int DischargerDsgChg::phase_end_state(PhaseSide side, uint8_t reason) {
    const int s = side_index(side);
    if (reason == STOP_REASON_MANUAL_STOP) return side == D ? CYC_DSG_PAUSE : CYC_CHG_PAUSE;
    if (reason == STOP_REASON_MANUAL_EXIT) return CYC_STANDBY;
    if (is_module_loss(reason)) return side == D ? CYC_DSG_FAULT : CYC_CHG_FAULT;
    if (rest_started_[s]) return CYC_WAIT;
    if (cycle_done_[s]) return CYC_ALL_DONE;
    return side == D ? ClassifyDsgReason(reason) : ClassifyChgReason(reason);
}

int DischargerDsgChg::phase_failed_state(PhaseSide side, uint8_t) { return side == D ? CYC_DSG_FAULT : CYC_CHG_FAULT; }

void DischargerDsgChg::phase_closing(PhaseSide side, int state, QBMS_F_Data_t& block) {
    if (state == CYC_WAIT || state == CYC_ALL_DONE) block.work_kind = side == D ? 0 : 3;
}

// ====================================================================================================
// Work commands


// The repeat counter is read by the finish of a phase on the frame or timer threads: it changes only
// under the block lock, beside the count it publishes.
void DischargerDsgChg::command_new_cycle() {
    std::lock_guard<std::mutex> lock(core.work_data_mutex());
    core.cycle_counter = 0;
    work_data.cycle_current = 0;
}

int DischargerDsgChg::DeviceIoControl(int64_t, int action, const std::string& text) {
    last_command = action;
    return run_command(kCommands, action, text, *this, *this);
}

// ====================================================================================================
// Communication supervision

uint32_t DischargerDsgChg::CheckDeviceCommunication() {
    const E_CYCLE_RUN_STATE s = run_state_.load();
    const bool settled = RunSettled(static_cast<E_DEVICE_RUN_STATE>(s));
    const bool charging = s == CYC_CHG_RUN || s == CYC_CHG_PAUSE || s == CYC_CHG_FAULT || s == CYC_CHG_DONE;
    ProbePlan plan;
    plan.board1 = dsg_model != "QNR-DSG";
    plan.cells_discharge = true;
    plan.cells_charge = true;
    plan.units = !charging && settled;
    plan.chargers = charging && settled;
    return Probe(plan);
}
