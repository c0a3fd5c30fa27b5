#include "workmode/Discharger.h"

#include <cstring>
#include <ctime>
#include <boost/asio/error.hpp>

#include "ground/cc_log.h"
#include "workmode/ChargePhase.h"
#include "workmode/DischargePhase.h"
#include "workmode/DischargerBasic.h"
#include "workmode/DischargerOnline.h"
#include "workmode/DischargerCharger.h"
#include "workmode/DischargerDsg.h"
#include "workmode/DischargerDsgChg.h"
#include "workmode/EnvPeriod.h"
#include "workmode/WorkModeHost.h"
#include "workmode/WorkModeServices.h"
#include "workmode/cal_kb_data.h"
#include "ground/ThreadName.h"

// Bound by reference where it is compared, so it needs its definition (C++14).
constexpr int Discharger::kExitRetrySeconds;

int g_device_model = 0;
Discharger* gControlDischarger = nullptr;

namespace {
// The channel-map keys of the history database with their defaults; entry 0 is the beep state.
struct ChannelKey {
    const char* key;
    unsigned default_value;
    int voltage_selector;  // index into voltage_channel_select, -1 none
    int current_selector;  // index into current_channel_select, -1 none
};
const ChannelKey kChannelKeys[9] = {
    {"beep_state", 0, -1, -1},  {"chl_dsg_vol", 1, 0, -1}, {"chl_dsg_cur", 3, -1, 0},
    {"chl_chg_vol", 7, 1, -1},  {"chl_chg_cur", 7, -1, 1}, {"chl_bat_vol", 1, 2, -1},
    {"chl_pos_cur", 1, -1, 2},  {"chl_onl_vol", 2, 3, -1}, {"chl_neg_cur", 2, -1, 3},
};
constexpr unsigned kMaxChannel = 12;

// A decimal unsigned number making up the whole text, at most 12.
bool parse_channel(const std::string& text, unsigned& out) {
    if (text.empty()) return false;
    unsigned v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > kMaxChannel) return false;
    }
    out = v;
    return true;
}

// Seconds the fan runs on after a finished test.
constexpr uint32_t kFanStopDelaySeconds = 90;

uint64_t thread_cpu_ns() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Adds the processor time since `mark` to `slot` and moves the mark, when timing is on.
struct StepClock {
    bool on;
    uint64_t mark;
    explicit StepClock(bool enabled) : on(enabled), mark(enabled ? thread_cpu_ns() : 0) {}
    void lap(uint64_t& slot) {
        if (!on) return;
        const uint64_t now = thread_cpu_ns();
        slot += now - mark;
        mark = now;
    }
};

constexpr uint32_t kCellMonitorBit = 1u << 3;
}  // namespace

// ====================================================================================================
// Group boards

int Discharger::DecodeGroupBoards(uint32_t data_id, const uint8_t* data, int length) {
    GroupData reading;
    if (!acquireGroupProtocolData(data_id, data, length, reading)) return 0;
    if (reading.index != 0 && reading.index != 1) return 1;
    const int b = reading.index;
    const float v = calibrate_with_set(b == 0 ? CAL_SET_BOARD1_VOLTAGE : CAL_SET_BOARD2_VOLTAGE,
                                       applyGroupRatio(reading.voltage1, group_param1[b]));
    const float i = calibrate_with_set(b == 0 ? CAL_SET_BOARD1_CURRENT : CAL_SET_BOARD2_CURRENT,
                                       applyGroupRatio(reading.current1, group_param2[b]));
    work_data.group_voltage[b] = v;
    work_data.voltage_channel[b + 1] = v;
    work_data.group_current[b] = i;
    work_data.current_channel[b + 1] = i;
    return 1;
}

int Discharger::DecodeCellFrame(const uint8_t* data, int length, float scale_limit, bool warn_bad_frame) {
    const uint16_t n = core.getTotalBatteryNumber();
    if (n > CORE_MAX_CELLS) {
        LOG_ERROR("acquire_battery_data: total_bat_num:%d is error ...", n);
    } else if (BatteryBase* battery = getBatteryDevice()) {
        const int written = battery->battery_get_data(0, data, length);
        if (written < 0 && warn_bad_frame) LOG_WARN("battery_get_data 失败");
        // Only the cells this frame wrote are scaled: a refused frame (or one of a shorter layout) leaves
        // the others as they were, already scaled by the frame that wrote them.
        const uint16_t fresh = written < 0 ? 0 : static_cast<uint16_t>(written < n ? written : n);
        if (scale_limit > 0.0f && (scale_limit >= 10.0f || core.battery_type == 2))
            for (uint16_t k = 0; k < fresh; ++k) work_data.cell_voltage[k] *= 10.0f;
    }
    cell_monitor_info_word = static_cast<int16_t>(work_data.cell_monitor_info & 0xFFFF);
    cell_monitor_frequency_word = static_cast<int16_t>(work_data.cell_monitor_frequency & 0xFFFF);
    core.stamp_block_time();
    return 0;
}

// ====================================================================================================
// Fan-stop delay

void Discharger::ArmFanStopTimer() {
    core.fan_stop_timer.cancel();
    arm_timer(core.fan_stop_timer, std::chrono::seconds(kFanStopDelaySeconds),
              [this](const boost::system::error_code& ec) { StopToShutDO(ec); });
    RecordFanStopTiming(kFanStopDelaySeconds);
}

// ====================================================================================================
// What the phases of a mode share

const char* Discharger::QnrFaultText(int code) {
    switch (code) {
        case 1:
            return ":配置无效";
        case 2:
            return ":ADC异常";
        case 16:
            return ":电流过流";
        case 32:
            return ":电流跟踪失败";
        case 64:
            return ":输出能力不足";
        default:
            return ":未知错误码";
    }
}

void Discharger::copy_start_voltages() {
    std::lock_guard<std::mutex> lock(core.work_data_mutex());
    std::memcpy(work_data.cell_start_voltage, work_data.cell_voltage, sizeof(work_data.cell_voltage));
}

int Discharger::sync_with_cell_layout(const std::function<int()>& parse, bool whatever_the_parse) {
    MonoTime previous;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        previous = cell_layout_at_;
        cell_layout_at_ = MonoTime::max();
    }
    const int parsed = parse();
    if (parsed == 0 || whatever_the_parse) {
        configure_cell_monitor();
    } else {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        cell_layout_at_ = previous;
    }
    return parsed;
}

void Discharger::configure_cell_monitor() {
    if (BatteryBase* battery = getBatteryDevice()) {
        WorkSystemSettings sys;
        work_mode_host().system_settings(sys, true);
        battery->battery_init(static_cast<uint16_t>(core.battery_number), static_cast<uint16_t>(sys.bat_num),
                              static_cast<uint16_t>(sys.bat_unit_num), static_cast<uint16_t>(sys.single_num_seq),
                              static_cast<uint16_t>(sys.set_band), static_cast<uint16_t>(sys.set_addr));
    }
    std::lock_guard<std::mutex> lock(core.work_data_mutex());
    cell_layout_at_ = core.mono_clock();
}

StartContext Discharger::start_context(PhaseSide side, uint8_t kind, DischargerBase* driver) {
    const bool discharge = side == PhaseSide::Discharge;
    float v = 0.0f;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        v = core.selected_voltage(discharge ? 0 : 1);
    }
    uint32_t mask = GetDeviceOfflineMask();
    const int32_t cells_off = discharge ? core.discharge_battery_check_switch : core.charge_battery_check_switch;
    if (cells_off == 1 && (mask & kCellMonitorBit)) {
        LOG_WARN("未使能单体电池检测，忽略单体模块离线...");
        mask &= ~kCellMonitorBit;
    }
    float temperature = 0.0f, humidity = 0.0f;
    if (!core.board_sensor || !core.board_sensor(temperature, humidity)) temperature = 0.0f;
    return StartContext{core, kind, v, temperature, mask, LegacyReasonFromOfflineMask(mask), driver};
}

void Discharger::settle_phase(PhaseSide side, const PhaseEnd& end) {
    const bool charge = side == PhaseSide::Charge;
    std::lock_guard<std::mutex> lock(core.work_data_mutex());
    PhaseTotals t = PhaseTotals::of(work_data, side);
    if (charge)
        LOG_DEBUG("%s 当前结束充电，容量和时间累加，:total_charge_ah:%f charge_all_ah:%f total_charge_duration:%d "
                  "charge_duration:%d",
                  end.mode_name, t.saved_capacity, t.run_capacity, t.saved_time, t.run_time);
    else
        LOG_DEBUG("%s 当前结束放电，容量和时间累加，:total_discharge_ah:%f discharge_all_ah:%f "
                  "total_discharge_duration:%d discharge_duration:%d",
                  end.mode_name, t.saved_capacity, t.run_capacity, t.saved_time, t.run_time);
    t.fold();
    t.store(work_data, side);
}

int Discharger::end_phase(PhaseHost& host, PhaseSide side, uint8_t reason, uint8_t tmp_index, const PhaseEnd& end,
                          bool fan_delay) {
    const bool charge = side == PhaseSide::Charge;
    end_notices_.queue(test_run_.notice_work_id(), charge, core.repeat_set == 0);
    if (fan_delay && core.relay_driver && (core.relay_driver->get_relay_value() & 0x0F) == 0) ArmFanStopTimer();
    if (core.send_reason_to_ui(reason, static_cast<uint16_t>((charge ? 1 : 0) + end.ui_kind_base)) != 0)
        LOG_WARN("通知UI失败,终止原因:%d", reason);
    const int next = host.phase_end_state(side, reason);
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        host.phase_closing(side, next, work_data);
    }
    const bool closed = test_run_.close(charge ? 1 : 0, tmp_index, reason);
    host.phase_set_state(next);
    if (end.finished_log != nullptr) LOG_INFO("%s", end.finished_log);
    return closed ? 0 : FINISH_RECORD_NOT_CLOSED;
}

int Discharger::end_phase_failed(PhaseHost& host, PhaseSide side, uint8_t reason, uint8_t tmp_index,
                                 const SwitchStep* off, size_t count) {
    // The continued-test id stays until the record is closed: closing reads it to find the record the
    // test ran in (the close clears it), and cleared first it would close the newest record instead.
    run_switching(*this, off, count, reason);
    test_run_.close(side == PhaseSide::Charge ? 1 : 0, tmp_index, reason);
    host.phase_set_state(host.phase_failed_state(side, reason));
    return 8;
}

// ====================================================================================================
// Frames

int Discharger::receive_frame(uint32_t data_id, int kind, int, const uint8_t* data, int length, MonoTime received) {
    const FramePlan& plan = frames_;
    if (kind != 2 || data_id == 0 || data_id == QBMS_DATA_ID) return 1;
    if (length < 0 || (length > 0 && data == nullptr)) length = 0;
    StepClock clock(step_timing_.load());
    StepTimes lap;

    bool measured = false, cell_frame = false;
    int unit_result = 0;
    uint8_t charger = 0, unit = 0;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        const bool of_unit = plan.discharge != nullptr && id_in_list(data_id, dsg_data_id, CORE_DSG_UNITS);
        const bool of_charger = plan.charge != nullptr && id_in_list(data_id, chg_data_id, CORE_CHARGERS);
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
            DecodeCellFrame(data, length, core.*plan.cell_scale_limit, plan.warn_bad_cell_frame);
            cell_frame_decoded();
            cell_frame = received >= cell_layout_at_;
        }
    }
    clock.lap(lap.decode_ns);

    if (measured) {
        if (plan.discharge != nullptr) plan.discharge->check_units(unit_result);
        if (plan.charge != nullptr) plan.charge->check_group(charger);
        if (plan.discharge != nullptr) plan.discharge->check_group();
    }
    if (cell_frame) {
        if (plan.discharge != nullptr) plan.discharge->check_cells();
        if (plan.charge != nullptr) plan.charge->check_cells();
    }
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
        core.stamp_block_time();
        work_mode_host().publish_status(core.device_io, work_data, state);
        clock.lap(lap.cache_ns);
        if (core.device_io) core.device_io->PublishDeviceData(QBMS_DATA_ID, QBMS_DATA_SUB_ID, &work_data, QBMS_DATA_LEN, 1);
        clock.lap(lap.publish_ns);
    }
    core.WorkSaveHistory(save_interval, work_kind);
    clock.lap(lap.history_ns);

    if (clock.on) {
        std::lock_guard<std::mutex> lock(step_mutex_);
        ++step_times_.frames;
        step_times_.decode_ns += lap.decode_ns;
        step_times_.checks_ns += lap.checks_ns;
        step_times_.cache_ns += lap.cache_ns;
        step_times_.publish_ns += lap.publish_ns;
        step_times_.history_ns += lap.history_ns;
    }
    return 1;
}

bool Discharger::id_in_list(uint32_t data_id, const uint32_t* ids, int n) {
    for (int i = 0; i < n; ++i)
        if (ids[i] == data_id) return true;
    return false;
}

Discharger::StepTimes Discharger::step_times() const {
    std::lock_guard<std::mutex> lock(step_mutex_);
    return step_times_;
}

// ====================================================================================================
// Communication probes of a mode

uint32_t Discharger::Probe(const ProbePlan& plan) {
    uint32_t mask = 0;
    CheckRelayCommunication(mask, plan.relay ? 1 : 0);
    CheckGroupCommunication(mask, plan.board2, plan.board1 ? 1 : 0);
    CheckBatteryCommunication(mask, plan.cells_discharge, plan.cells_charge, 1);
    CheckDischargerCommunication(mask, true, true, plan.units ? 1 : 0);
    CheckChargerCommunication(mask, plan.chargers ? 1 : 0);
    return mask;
}

bool Discharger::RunSettled(E_DEVICE_RUN_STATE state) {
    const MonoTime now = core.mono_clock();
    const bool running = state == DSG_RUN || state == CHG_RUN;
    if (static_cast<int>(state) != polled_state_) {
        polled_state_ = static_cast<int>(state);
        if (running) state_entry_time_ = now;
    }
    return !running || now - state_entry_time_ >= module_watch_;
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
      alive_(std::make_shared<std::atomic<bool>>(true)),
      test_run_(*core_owner),
      end_notices_(*core_owner),
      module_watch_(std::chrono::duration_cast<std::chrono::seconds>(
          period_from_env("CORVANE_MODULE_WATCH_MS", std::chrono::seconds(30), 1000, 30000))) {
    // Every driver is created and bound here, before the work thread or any caller can reach it.
    core.bind_drivers();
    get_channel_config();
}

Discharger::~Discharger() { StopWorkThread(); }

int Discharger::FinishDischarge(uint8_t reason) { return frames_.discharge ? frames_.discharge->finish(reason) : 0; }
int Discharger::FinishCharge(uint8_t reason) { return frames_.charge ? frames_.charge->finish(reason) : 0; }
int Discharger::StartDischarge(uint8_t kind) { return frames_.discharge ? frames_.discharge->start(kind) : 1; }
int Discharger::StartCharge(uint8_t kind) { return frames_.charge ? frames_.charge->start(kind) : 1; }
int Discharger::UpdatePhase(PhaseSide side) {
    if (side == PhaseSide::Discharge) return frames_.discharge ? frames_.discharge->update() : 1;
    return frames_.charge ? frames_.charge->update() : 1;
}

int Discharger::acquire_group_data(uint32_t data_id, const uint8_t* data, int length) {
    const int decoded = DecodeGroupBoards(data_id, data, length);
    if (decoded != 0) group_frame_decoded();
    return decoded;
}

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

int Discharger::acquire_battery_data(const uint8_t* data, int length) {
    return DecodeCellFrame(data, length, core.*frames_.cell_scale_limit, frames_.warn_bad_cell_frame);
}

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

std::unique_ptr<Discharger> Discharger::Create(int model, std::shared_ptr<KRVDeviceIoControl> io,
                                               boost::asio::io_context& ctx,
                                               std::vector<boost::shared_ptr<device>>& devices) {
    int mode_model = DEVICE_MODEL_DSG;
    switch (model) {
        case DEVICE_MODEL_DSG_CHG:
        case DEVICE_MODEL_CHG:
        case DEVICE_MODEL_KWI:
        case DEVICE_MODEL_ZEPHON:
        case DEVICE_MODEL_KWO:
            mode_model = model;
            break;
        default:
            break;
    }
    if (mode_model == DEVICE_MODEL_DSG)
        return std::unique_ptr<Discharger>(new DischargerDsg(std::move(io), ctx, devices));
    if (mode_model == DEVICE_MODEL_DSG_CHG)
        return std::unique_ptr<Discharger>(new DischargerDsgChg(std::move(io), ctx, devices));
    if (mode_model == DEVICE_MODEL_CHG)
        return std::unique_ptr<Discharger>(new DischargerCharger(std::move(io), ctx, devices));
    if (mode_model == DEVICE_MODEL_ZEPHON)
        return std::unique_ptr<Discharger>(new DischargerZephon(std::move(io), ctx, devices));
    if (mode_model == DEVICE_MODEL_KWI) return std::unique_ptr<Discharger>(new DischargerKWI(std::move(io), ctx, devices));
    if (mode_model == DEVICE_MODEL_KWO) return std::unique_ptr<Discharger>(new DischargerKWO(std::move(io), ctx, devices));
    return std::unique_ptr<Discharger>(new DischargerBasic(std::move(io), ctx, devices, mode_model));
}

void Discharger::copy_work_data(QBMS_F_Data_t& out) { core.copy_work_data(out); }
std::mutex& Discharger::work_data_mutex() { return core.work_data_mutex(); }
uint16_t Discharger::getTotalBatteryNumber() { return core.getTotalBatteryNumber(); }
std::string Discharger::DeviceStateName() { return device_run_state_text(GetDeviceState()); }
void Discharger::TransferStateTo(Discharger& other) { core.TransferStateTo(other.core); }

// ====================================================================================================
// Work thread

void Discharger::StartWorkThread() {
    if (core.work_thread) return;
    core.work_thread = new boost::thread(&Discharger::ThreadFuncWork, this);
}

void Discharger::Retire() {
    alive_->store(false);
    StopWorkThread();
    core.rest_timer.cancel();
    core.realtime_current_timer.cancel();
    core.charge_start_timer.cancel();
    core.fan_stop_timer.cancel();
}

void Discharger::StopWorkThread() {
    {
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
    if (!work_wait(10000)) return;
    for (;;) {
        if (!work_wait(1000)) return;
        SyncTestTimeFiles();
        const int result = core.WorkTemperature(5, GetDeviceState());
        if (result == 1)
            FinishDischarge(STOP_REASON_TEMPERATURE);
        else if (result == 2)
            FinishCharge(STOP_REASON_TEMPERATURE);
    }
}

// ====================================================================================================
// Channel map

void Discharger::get_channel_config() {
    std::string values[9];
    for (int k = 0; k < 9; ++k) {
        const ChannelKey& ck = kChannelKeys[k];
        values[k] = wm_services::config_get(ck.key);
        if (values[k].empty()) {
            const std::string def = std::to_string(ck.default_value);
            LOG_ERROR("channel config key is missing or empty, restoring default, key:%s value:%s", ck.key,
                      def.c_str());
            if (!wm_services::config_set(ck.key, def))
                LOG_ERROR("restore channel config failed, key:%s value:%s", ck.key, def.c_str());
            values[k] = def;
        }
    }
    uint8_t selected[9] = {};
    for (int k = 1; k < 9; ++k) {
        const ChannelKey& ck = kChannelKeys[k];
        unsigned value = 0;
        if (!parse_channel(values[k], value)) {
            const std::string def = std::to_string(ck.default_value);
            LOG_ERROR("invalid channel config, key:%s value:%s, restoring default:%s", ck.key, values[k].c_str(),
                      def.c_str());
            if (!wm_services::config_set(ck.key, def))
                LOG_ERROR("restore invalid channel config failed, key:%s value:%s", ck.key, def.c_str());
            value = ck.default_value;
        }
        LOG_INFO("%s:%u", ck.key, value);
        selected[k] = static_cast<uint8_t>(value);
    }
    std::lock_guard<std::mutex> lock(core.work_data_mutex());
    for (int k = 1; k < 9; ++k) {
        const ChannelKey& ck = kChannelKeys[k];
        if (ck.voltage_selector >= 0) work_data.voltage_channel_select[ck.voltage_selector] = selected[k];
        if (ck.current_selector >= 0) work_data.current_channel_select[ck.current_selector] = selected[k];
    }
}

// ====================================================================================================
// Driver access

GroupBase* Discharger::getGroupDevice() {
    if (!core.group_driver) return nullptr;
    if (!core.group_ready) {
        LOG_ERROR("GroupBase::group_init 失败");
        return nullptr;
    }
    return core.group_driver.get();
}

BatteryBase* Discharger::getBatteryDevice() { return core.battery_driver.get(); }

bool Discharger::acquireGroupProtocolData(uint32_t data_id, const uint8_t* data, int length, GroupData& out) {
    GroupBase* group = getGroupDevice();
    return group != nullptr && group->group_get_data(data_id, data, length, out) == 0;
}

float Discharger::applyGroupRatio(float value, int ratio) const {
    if (core.group_driver && core.group_driver->get_model() == "GROUP-TEST") return value;
    return static_cast<float>(ratio) * value;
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
    if (core.relay_driver && (core.relay_driver->get_relay_value() & 0x0F) == 0) core.control_fan_switch(0);
    RecordFanStopTiming(0);
}

void Discharger::ChgStartFlag(const boost::system::error_code& ec) {
    // The float-check flags are the frame step's as well: both change them under the block lock.
    if (ec == boost::asio::error::operation_aborted) {
        {
            std::lock_guard<std::mutex> lock(core.work_data_mutex());
            core.float_check_enabled = 0;
            core.float_timer_armed = 1;
        }
        LOG_INFO("终止定时任务 ChgStartFlag error == boost::asio::error::operation_aborted ");
        return;
    }
    LOG_INFO("。。。。。。。。。。。。。。。均浮充状态检测开始。。。。。。。。。。。。。。。。。。。。");
    std::lock_guard<std::mutex> lock(core.work_data_mutex());
    core.float_check_enabled = 1;
    core.float_timer_armed = 0;
}

// ====================================================================================================
// Communication supervision

uint32_t device_comm::DischargerModule(uint8_t index) { return index < 20 ? (1u << (index + 4)) : 0u; }
uint32_t device_comm::ChargerModule(uint8_t index) { return index < 4 ? (1u << (index + 24)) : 0u; }
int device_comm::OfflineDataState(uint32_t mask) { return Discharger::LegacyReasonFromOfflineMask(mask); }

int Discharger::LegacyReasonFromOfflineMask(uint32_t mask) {
    if (mask & 0x0F000000u) return STOP_REASON_CHG_MODULE;
    if (mask & 0x00FFFFF0u) return STOP_REASON_DSG_MODULE;
    if (mask & 0x8u) return STOP_REASON_CELL_COMM;
    if (mask & 0x6u) return STOP_REASON_GROUP_MODULE;
    if (mask & 0x1u) return STOP_REASON_RELAY_MODULE;
    return 0;
}

bool Discharger::IsCommunicationExitState(E_DEVICE_RUN_STATE state) {
    return state == DSG_RUN || state == DSG_PAUSE || state == WAIT || state == CHG_RUN || state == CHG_PAUSE;
}

int Discharger::DeviceCommCheck() {
    const uint32_t mask = CheckDeviceCommunication();
    // The first check that finds every module logs it once: what waits for the station to be ready
    // waits for this line.
    if (mask == 0 && !core.comm_ready.exchange(true)) LOG_INFO("DeviceCommCheck : 全部模块通信正常");
    const E_DEVICE_RUN_STATE state = GetDeviceState();
    if (mask != 0 && IsCommunicationExitState(state)) {
        // An exit that was queued but has not ended the test within the retry time is queued again.
        if (core.comm_exit_dispatched.load() && mono_is_set(comm_exit_time_) &&
            std::chrono::duration_cast<std::chrono::seconds>(core.mono_clock() - comm_exit_time_).count() >=
                kExitRetrySeconds) {
            LOG_WARN("DeviceCommCheck : 离线退出未生效，重新下发，model:%d state:%d mask:0x%08X", GetDeviceModel(),
                     static_cast<int>(state), mask);
            core.comm_exit_dispatched.store(false);
        }
        if (!core.comm_exit_dispatched.exchange(true)) {
            LOG_ERROR("DeviceCommCheck : 检测到设备离线，执行退出，model:%d state:%d mask:0x%08X", GetDeviceModel(),
                      static_cast<int>(state), mask);
            const int result = DispatchCommunicationExit(state, mask);
            if (result != 0) {
                core.comm_exit_dispatched.store(false);
                comm_exit_time_ = MonoTime();
                LOG_ERROR("DeviceCommCheck : 通讯离线退出失败，model:%d state:%d ret:%d", GetDeviceModel(),
                          static_cast<int>(state), result);
            } else {
                comm_exit_time_ = core.mono_clock();
            }
        }
    } else {
        core.comm_exit_dispatched.store(false);
        comm_exit_time_ = MonoTime();
    }
    PublishCommunicationResult(mask);
    return 0;
}

int Discharger::DispatchCommunicationExit(E_DEVICE_RUN_STATE state, uint32_t mask) {
    const uint16_t reason = static_cast<uint16_t>(LegacyReasonFromOfflineMask(mask));
    const int model = GetDeviceModel();
    int family = 0, action = 0;
    switch (model) {
        case DEVICE_MODEL_DSG:
            family = 2000, action = 4;
            break;
        case DEVICE_MODEL_CHG:
            family = 2001, action = 14;
            break;
        case DEVICE_MODEL_DSG_CHG: {
            const uint8_t cycle_state = work_data.cycle_state;
            if (state == WAIT || (cycle_state >= 3 && cycle_state <= 5))
                family = 2002, action = 24;
            else if (state == DSG_RUN || state == DSG_PAUSE)
                family = 2000, action = 4;
            else if (state == CHG_RUN || state == CHG_PAUSE)
                family = 2001, action = 14;
            break;
        }
        case DEVICE_MODEL_KWI:
        case DEVICE_MODEL_ZEPHON:
        case DEVICE_MODEL_KWO:
            family = 2003, action = 34;
            break;
        default:
            break;
    }
    if (family == 0) {
        LOG_ERROR("DeviceCommCheck : 不支持的退出设备型号:%d", model);
        return 1;
    }
    return core.send_offline_to_cmd(family, action, reason) == 1 ? 0 : 1;
}

void Discharger::ProbeCommunication(uint32_t& mask, uint32_t data_id, uint32_t limit_s, uint32_t bit) {
    if (data_id == 0 || wm_services::device_comm_status(core.device_io, static_cast<int>(data_id), limit_s) != 0)
        mask |= bit;
}

void Discharger::CheckRelayCommunication(uint32_t& mask, uint8_t enable) {
    if (enable != 1) return;
    if (relay_model.empty() || relay_model == "relay_none") return;
    ProbeCommunication(mask, relay_data_id, 60, 1u << 0);
}

void Discharger::CheckGroupCommunication(uint32_t& mask, bool second_board, uint8_t enable) {
    if (enable != 1) return;
    if (group_data_id[0] != 0) ProbeCommunication(mask, group_data_id[0], 60, 1u << 1);
    if (second_board && group_data_id[1] != 0) ProbeCommunication(mask, group_data_id[1], 60, 1u << 2);
}

void Discharger::CheckBatteryCommunication(uint32_t& mask, bool discharge_side, bool charge_side, uint8_t enable) {
    if (enable != 1) return;
    // The work kind and the cell-check switches are written under the block lock.
    bool dsg = false, chg = false;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        const uint8_t kind = work_data.work_kind;
        dsg = discharge_side && kind <= 2 && dsg_cell_check == 0;
        chg = charge_side && kind >= 3 && kind <= 5 && chg_cell_check == 0;
    }
    if (dsg || chg) ProbeCommunication(mask, core.getBatteryDataId(0), 120, 1u << 3);
}

void Discharger::CheckDischargerCommunication(uint32_t& mask, bool low_voltage, bool high_voltage, uint8_t enable) {
    if (enable != 1) return;
    const uint32_t module_watch_s = static_cast<uint32_t>(module_watch_.count());
    for (uint8_t i = 0; i < CORE_DSG_UNITS; ++i) {
        const bool asked = i < CORE_HV_DSG_BASE ? low_voltage : high_voltage;
        if (asked && dsg_data_id[i] != 0) ProbeCommunication(mask, dsg_data_id[i], module_watch_s, device_comm::DischargerModule(i));
    }
}

void Discharger::CheckChargerCommunication(uint32_t& mask, uint8_t enable) {
    if (enable != 1) return;
    const uint32_t module_watch_s = static_cast<uint32_t>(module_watch_.count());
    for (uint8_t j = 0; j < CORE_CHARGERS; ++j)
        if (chg_data_id[j] != 0) ProbeCommunication(mask, chg_data_id[j], module_watch_s, device_comm::ChargerModule(j));
}

void Discharger::LogOfflineDevices(uint32_t mask) {
    if (mask & (1u << 0)) LOG_ERROR("DeviceCommCheck : 继电器板离线");
    if (mask & (1u << 1)) LOG_ERROR("DeviceCommCheck : 第1整组电压电流板离线");
    if (mask & (1u << 2)) LOG_ERROR("DeviceCommCheck : 第2整组电压电流板离线");
    if (mask & (1u << 3)) LOG_WARN("DeviceCommCheck : 电池单体模块离线");
    for (uint8_t i = 0; i < CORE_DSG_UNITS; ++i) {
        if (!(mask & device_comm::DischargerModule(i))) continue;
        if (i < CORE_HV_DSG_BASE)
            LOG_WARN("DeviceCommCheck : 第%d低压放电模块离线", i + 1);
        else
            LOG_WARN("DeviceCommCheck : 第%d高压放电模块离线", i - 9);
    }
    for (uint8_t j = 0; j < CORE_CHARGERS; ++j)
        if (mask & device_comm::ChargerModule(j)) LOG_WARN("DeviceCommCheck : 第%d充电模块离线", j + 1);
}

void Discharger::PublishCommunicationResult(uint32_t mask) {
    const uint32_t previous = core.offline_mask.exchange(mask);
    if (mask != 0) {
        bool report = mask != previous;
        if (!report) {
            if (++core.offline_repeat_count > 9) {
                core.offline_repeat_count = 0;
                report = true;
            }
        } else {
            core.offline_repeat_count = 0;
        }
        const int reason = LegacyReasonFromOfflineMask(mask);
        if (report) {
            LOG_WARN("DeviceCommCheck : offline_mask:0x%08X previous_mask:0x%08X reason:%d", mask, previous, reason);
            LogOfflineDevices(mask);
        }
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.dsg_start_status = static_cast<uint16_t>(reason);
        work_data.chg_start_status = static_cast<uint16_t>(reason);
    } else {
        if (previous != 0) LOG_INFO("DeviceCommCheck : 通讯恢复，previous_mask:0x%08X", previous);
        core.offline_repeat_count = 0;
    }
}

uint32_t Discharger::GetDeviceOfflineMask() const { return core.offline_mask.load(); }
bool Discharger::IsDeviceCommunicationReady() const { return core.comm_ready.load(); }
