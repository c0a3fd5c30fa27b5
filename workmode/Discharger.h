// The work mode: the abstract base of the discharge, charge, cycle and online modes. It owns the
// work-mode core, runs the work thread (driver start-up report and temperature guard), reads the
// channel map, keeps the fan-stop timing and carries the communication supervision.
//
// Its definitions lie in files by concern, ordered by who calls whom: DischargerFactory.cpp (Create)
// builds the modes; Discharger.cpp (construction, the frame intake, the work thread) runs the phases'
// checks; the phases call down into DischargerPhaseServices.cpp (start context, a phase's end),
// DischargerTimers.cpp (fan-stop delay, timer handlers), DischargerSupervision.cpp and
// DischargerDevices.cpp (channel map, board and cell drivers), which never call back up.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include "KRV3rdController.h"
#include "drivers/group/GroupData.h"
#include "ground/QBMS_F_Data_t.h"
#include "ground/WorkModeState.h"
#include "workmode/DischargerCore.h"
#include "workmode/PhaseHost.h"
#include "workmode/PhaseSwitching.h"
#include "workmode/StartRules.h"
#include "workmode/TestRun.h"
#include "workmode/TimerGate.h"

class DischargePhase;
class ChargePhase;
class ModeStateMachine;

// Device model that selects the work mode (read from the stored back-end settings).
extern int g_device_model;

enum E_DEVICE_MODEL {
    DEVICE_MODEL_DSG = 0,
    DEVICE_MODEL_DSG_CHG = 1,
    DEVICE_MODEL_CHG = 2,
    DEVICE_MODEL_KWI = 4,
    DEVICE_MODEL_ZEPHON = 5,
    DEVICE_MODEL_KWO = 11,
};

// Offline-mask bits of the discharge units and chargers.
namespace device_comm {
uint32_t DischargerModule(uint8_t index);  // 1 << (index + 4) for 0-19, else 0
uint32_t ChargerModule(uint8_t index);     // 1 << (index + 24) for 0-3, else 0
int OfflineDataState(uint32_t mask);       // the legacy stop reason of a mask
}  // namespace device_comm

class Discharger : public KRV3rdController {
public:
    // Builds the work mode of a device model: 0 discharge, 1 cycle, 2 charge, 4 KWI, 5 Zephon,
    // 11 KWO; any other value the discharge mode.
    static std::unique_ptr<Discharger> Create(int model, std::shared_ptr<KRVDeviceIoControl> io,
                                              boost::asio::io_context& ctx,
                                              std::vector<boost::shared_ptr<device>>& devices);

    Discharger(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
               std::vector<boost::shared_ptr<device>>& devices);

    // One module frame, received now (receive_frame).
    int SendDeviceData(uint32_t data_id, int kind, int extra, const uint8_t* data, int length) final {
        return receive_frame(data_id, kind, extra, data, length, core.mono_clock());
    }
    // One module frame that was received at `received` (on the core's clock) through the mode's frame
    // plan: decoded into the block, the phases' checks, then the time stamp, the status documents, the
    // published block and the curve history. Always 1. A frame that waited in a queue keeps the time
    // it was received: a discharge unit or charger has reported since a start only by a frame received
    // after it.
    virtual int receive_frame(uint32_t data_id, int kind, int extra, const uint8_t* data, int length,
                              MonoTime received);
    // DeviceIoControl stays pure: every mode has its command table. start runs the work-thread body on
    // the calling thread (the constructor has started it on a thread of its own already).
    void start() override { ThreadFuncWork(); }
    virtual ~Discharger();
    virtual int GetDeviceModel() = 0;
    virtual E_DEVICE_RUN_STATE GetDeviceState() = 0;
    // The finish of the mode's discharge or charge phase; 0 when the mode has none.
    virtual int FinishDischarge(uint8_t stop_reason);
    virtual int FinishCharge(uint8_t stop_reason);
    virtual uint32_t CheckDeviceCommunication() = 0;

    // --- the steps of the mode's phases, by the names of the work modes -----------------------------
    // Decoders (block lock held): 0 when the mode takes no such frame.
    int acquire_group_data(uint32_t data_id, const uint8_t* data, int length);
    int acquire_discharge_data(uint32_t data_id, const uint8_t* data, int length, uint8_t& index, int& result);
    int acquire_charge_data(uint32_t data_id, const uint8_t* data, int length, uint8_t& index);
    int acquire_battery_data(const uint8_t* data, int length);
    // Checks (no lock held): the discharge phase's group checks (a charge mode only stamps the block's
    // time), the unit checks, the charge phase's group checks and float trim, every phase's cell and
    // time checks.
    void process_group_data();
    void process_discharge_data(int result);
    int process_charge_data(uint8_t index);
    void process_battery_data();
    void process_timer_data();
    void CalculateRealtimeCurrent(const boost::system::error_code& ec);
    int StartDischarge(uint8_t start_or_continue);
    int StartCharge(uint8_t start_or_continue);
    // The running phase of the side takes the settings in force: its modules get their set-points
    // again; the run, its totals and its record go on. 1 when the mode has no such phase.
    int UpdatePhase(PhaseSide side);
    // Work id of the test record the current (or last) run writes into; 0 before the first start.
    uint32_t run_work_id() const { return test_run_.work_id(); }
    // Whether the data id is one of the first n of the table.
    static bool id_in_list(uint32_t data_id, const uint32_t* ids, int n);

    // --- work thread, channel map, drivers ---------------------------------------------------------
    void ThreadFuncWork();
    void get_channel_config();
    GroupBase* getGroupDevice();
    BatteryBase* getBatteryDevice();
    bool acquireGroupProtocolData(uint32_t data_id, const uint8_t* data, int length, GroupData& out);
    float applyGroupRatio(float value, int ratio) const;
    void RecordFanStopTiming(uint32_t seconds);
    DischargerCore::FanStopTiming GetFanStopTiming();
    // Seconds left of the running fan-stop delay, 0 to 1000 (0 when none runs).
    uint32_t GetFanStopRemaining();
    // Run state and seconds left of the fan-stop delay, as the status-cache publisher takes them.
    cache_work_mode_state CacheModeState();
    void StopToShutDO(const boost::system::error_code& ec);
    // The end of the charge-start timer: the float check becomes due (aborted: it waits for the next
    // arming). With the block lock held, for the arming it was armed for: one that is no longer the latest
    // (`current` false: re-armed, or ended with its charge) leaves the float-check flags alone, as they are
    // the charge's in force by then.
    void ChgStartFlagLocked(const boost::system::error_code& ec, bool current);
    // The same for the arming in force, taking the block lock.
    void ChgStartFlag(const boost::system::error_code& ec);
    std::string DeviceStateName();
    uint16_t getTotalBatteryNumber();
    void TransferStateTo(Discharger& other);
    void SyncTestTimeFiles() {}

    // --- what the phases of a mode share -----------------------------------------------------------------
    // The cell voltages become the cell start voltages.
    void copy_start_voltages();
    // Runs the settings parse of a command and then lays the cell monitor out for the settings in force,
    // when the parse succeeded or `whatever_the_parse`; the parse's result. From before the parse until
    // the layout is sent no cell frame is judged, and after it only one received after the layout: a
    // frame of the old layout (the display's last sync may have named another cell count than a start
    // from the host, or the monitor may not have taken the last layout) carries cells the new settings
    // do not describe. A failed parse that lays nothing out leaves the judging as it was.
    int sync_with_cell_layout(const std::function<int()>& parse, bool whatever_the_parse);
    // The cell monitor's layout: the core's battery_number and the system settings in force.
    void configure_cell_monitor();
    // What a start of a phase is judged on: its voltage channel, the board temperature and the lost
    // modules (a lost cell monitor left out, with a warning, while the phase's cell checks are off).
    StartContext start_context(PhaseSide side, uint8_t kind, DischargerBase* driver);
    // The modules of a finishing phase have stopped (its stop is decided, so the frames change no totals
    // any more): the run is folded into the saved totals, once, under the block lock.
    void settle_phase(PhaseSide side, const PhaseEnd& end);
    // The end of a settled phase: its end-of-test notice, the fan-stop delay (when asked for and the
    // discharge channels are off), the display's stop notice, the mode's last word on the block, the
    // test record closed with the folded totals, the end state. 0, or FINISH_RECORD_NOT_CLOSED when the
    // record could not be closed.
    int end_phase(PhaseHost& host, PhaseSide side, uint8_t reason, uint8_t tmp_index, const PhaseEnd& end,
                  bool fan_delay);
    // The end of a phase whose modules refused the stop: the continued-test id cleared, the power path
    // opened by `off`, the test record closed (the run is not folded), the mode's fault state. 8.
    int end_phase_failed(PhaseHost& host, PhaseSide side, uint8_t reason, uint8_t tmp_index, const SwitchStep* off,
                         size_t count);
    // (Re)starts the 90 s fan-stop delay and records it; its end runs StopToShutDO, under the state lock
    // and only while this delay is the latest and no start has switched the fan on since.
    void ArmFanStopTimer();
    // Ends a running fan-stop delay (a start switches the fan on): cancelled, outdated and cleared.
    void CancelFanStopTimer();
    // Arms `timer` for `period`; the handler runs on the I/O thread unless the mode is retired by then,
    // and a retiring mode waits for a handler that already runs.
    template <typename Duration, typename Handler>
    void arm_timer(boost::asio::steady_timer& timer, Duration period, Handler handler) {
        timer.expires_after(period);
        std::weak_ptr<TimerGate> gate = timer_gate_;
        timer.async_wait([gate, handler](const boost::system::error_code& ec) {
            const auto open = gate.lock();
            if (!open || !open->enter()) return;
            struct Leave {
                TimerGate& g;
                ~Leave() { g.leave(); }
            } leave{*open};
            handler(ec);
        });
    }
    // Arms `timer` for a handler that acts for what armed it: the handler runs on the I/O thread within
    // `locked` (a callable that runs a step under the lock that the armings of `arming` and the ends of
    // what armed it hold), and is told whether this arming is still the latest. Whoever holds that lock
    // sees the handler run wholly before it, or runs wholly before the handler judges.
    template <typename Duration, typename Locked, typename Handler>
    void arm_judged_timer(boost::asio::steady_timer& timer, TimerArming& arming, Duration period, Locked locked,
                          Handler handler) {
        const uint64_t mine = arming.arm();
        arm_timer(timer, period, [&arming, mine, locked, handler](const boost::system::error_code& ec) {
            locked([&] { handler(ec, arming.current(mine)); });
        });
    }
    // The same under the mode's state lock, which every start and stop holds.
    template <typename Duration, typename Handler>
    void arm_state_timer(boost::asio::steady_timer& timer, TimerArming& arming, Duration period, Handler handler) {
        arm_judged_timer(timer, arming, period, [this](const std::function<void()>& step) { state_locked(step); },
                         handler);
    }
    // Runs `step` under the mode's state-machine lock, at once on the thread that holds it; a mode
    // without a state machine (the basic mode) runs it as it is. Not virtual: a handler may run it while
    // a retiring mode's destructors run.
    void state_locked(const std::function<void()>& step);
    EndNotices& end_notices() { return end_notices_; }
    TestRun& test_run() { return test_run_; }
    const TestRun& test_run() const { return test_run_; }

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

    // Copies the whole block under the block lock, so the copy is never torn.
    void copy_work_data(QBMS_F_Data_t& out);
    std::mutex& work_data_mutex();

    // --- communication supervision -----------------------------------------------------------------
    int DeviceCommCheck();
    static bool IsCommunicationExitState(E_DEVICE_RUN_STATE state);
    int DispatchCommunicationExit(E_DEVICE_RUN_STATE state, uint32_t mask);
    void ProbeCommunication(uint32_t& mask, uint32_t data_id, uint32_t limit_s, uint32_t bit);
    void CheckRelayCommunication(uint32_t& mask, uint8_t enable);
    void CheckGroupCommunication(uint32_t& mask, bool second_board, uint8_t enable);
    void CheckBatteryCommunication(uint32_t& mask, bool discharge_side, bool charge_side, uint8_t enable);
    void CheckDischargerCommunication(uint32_t& mask, bool low_voltage, bool high_voltage, uint8_t enable);
    void CheckChargerCommunication(uint32_t& mask, uint8_t enable);
    static int LegacyReasonFromOfflineMask(uint32_t mask);
    void LogOfflineDevices(uint32_t mask);
    void PublishCommunicationResult(uint32_t mask);
    uint32_t GetDeviceOfflineMask() const;
    bool IsDeviceCommunicationReady() const;

    // Seconds after which a queued module-loss exit that has not ended the test is queued again.
    static constexpr int kExitRetrySeconds = 10;

    // The text of a QNR discharge unit's fault code (":配置无效" ...), for its stop report.
    static const char* QnrFaultText(int code);

protected:
    // How a mode takes its frames: the phases it routes discharge-unit and charger frames to and the
    // cell limit that scales the cell readings (null: the readings are taken as they come).
    struct FramePlan {
        DischargePhase* discharge = nullptr;
        ChargePhase* charge = nullptr;
        float DischargerCore::*cell_scale_limit = &DischargerCore::min_battery_v;
        bool warn_bad_cell_frame = true;
    };
    // The mode's frame plan; each mode's constructor fills it.
    FramePlan frames_;
    // Decodes a group-board frame (block lock held): the first voltage/current pair of the record, in
    // every mode (the second pair is not used), lands for board 1 in group entry 0 and channel 1, for
    // board 2 in group entry 1 and channel 2, scaled by its board's ratios and calibrated. 0 when the
    // frame is no group reading, else 1.
    int DecodeGroupBoards(uint32_t data_id, const uint8_t* data, int length);
    // After a decoded group-board frame (block lock held): what a mode derives from the channels.
    virtual void group_frame_decoded() {}
    // After a cell-monitor frame (block lock held): what a mode derives from the cells.
    virtual void cell_frame_decoded() {}
    // Decodes a cell-monitor frame (block lock held); the readings the frame wrote (of the first
    // getTotalBatteryNumber cells) are scaled by 10 for a scaling limit of 10 V and more or a battery
    // type 2, in the modes that have a scaling limit.
    int DecodeCellFrame(const uint8_t* data, int length);

    // The communication probes of a mode (Part of DeviceCommCheck).
    struct ProbePlan {
        bool relay = true;
        bool board1 = false;
        bool board2 = false;
        bool cells_discharge = false;
        bool cells_charge = false;
        bool units = false;
        bool chargers = false;
    };
    uint32_t Probe(const ProbePlan& plan);
    // True when the run state is no running state, or has been the same running state for 30 s
    // (`module_watch_`; the first check that saw it counts); only the tick thread calls it.
    bool RunSettled(E_DEVICE_RUN_STATE state);

    // Takes the mode down: its timers' handlers and the work thread stop; each mode's destructor calls
    // it first (idempotent).
    void Retire();

    // Starts the work thread; called last by each mode's constructor.
    void StartWorkThread();
    // Stops and joins the work thread; each mode's destructor calls it first (idempotent).
    void StopWorkThread();
    // Waits up to `ms`; false when the work thread is being stopped.
    bool work_wait(int ms);

    std::unique_ptr<DischargerCore> core_owner;
    // The mode's state machine, whose lock state_locked takes; each mode that has one names it in its
    // constructor.
    void set_state_machine(ModeStateMachine& machine) { state_machine_ = &machine; }

public:
    // References into the core, bound at construction.
    QBMS_F_Data_t& work_data;
    DischargerCore& core;
    uint8_t& device_model;
    uint8_t (&history_area)[CORE_HISTORY_ROW_MAX];
    uint32_t& relay_data_id;
    int16_t& cell_monitor_info_word;
    int16_t& cell_monitor_frequency_word;
    uint32_t (&dsg_data_id)[CORE_DSG_UNITS];
    uint32_t (&dsg_version)[CORE_DSG_UNITS];
    uint32_t (&chg_data_id)[CORE_CHARGERS];
    uint32_t (&battery_data_id)[CORE_BATTERY_IDS];
    uint32_t (&group_data_id)[CORE_GROUP_BOARDS];
    uint8_t (&dsg_unit_flags)[CORE_DSG_UNITS];
    uint8_t (&chg_unit_flags)[CORE_CHARGERS];
    int32_t& dsg_cell_check;
    int32_t& chg_cell_check;
    std::atomic<int32_t>& chg_phase;
    int32_t& last_command;
    // The same code as an unsigned word (the charge page record carries its low 16 bits).
    uint32_t& last_action_code;
    uint8_t& mode_byte;
    uint8_t& model_change_requested;
    int32_t& requested_model;
    uint8_t& lv_dsg_num;
    uint8_t& hv_dsg_num;
    uint32_t& lv_upper_limit_voltage;
    int32_t& chg_unit_count;
    int32_t& chg_unit_max_current;
    int32_t& lv_dsg_unit_count;
    int32_t& lv_dsg_unit_max_current;
    int32_t& hv_dsg_unit_count;
    int32_t& hv_dsg_unit_max_current;
    int32_t (&group_param1)[CORE_GROUP_BOARDS];
    int32_t (&group_param2)[CORE_GROUP_BOARDS];
    uint8_t& dsg_unit_index_base;
    uint32_t& mode_word;
    MonoTime& history_save_time;
    MonoTime& mode_time_stamp;
    std::string& dsg_model;
    std::string& chg_model;
    std::string& relay_model;
    // The relay driver as the device list gave it (null when the instrument has no relay board).
    RelayBase* relay;

private:
    std::shared_ptr<TimerGate> timer_gate_;
    TimerArming fan_stop_arming_;
    ModeStateMachine* state_machine_ = nullptr;
    TestRun test_run_;
    EndNotices end_notices_;
    std::atomic<bool> step_timing_{false};
    mutable std::mutex step_mutex_;
    StepTimes step_times_;
    int polled_state_ = 0;
    MonoTime state_entry_time_;
    // How long a running phase settles before its units or chargers are supervised, and how long a
    // supervised unit or charger may stay silent (30 s; CORVANE_MODULE_WATCH_MS, 1000-30000, in
    // whole seconds, for simulation runs and tests).
    const std::chrono::seconds module_watch_;
    MonoTime comm_exit_time_;
    // When the cell monitor was last laid out (block lock; the far future while a settings sync and its
    // layout run): a cell frame received before it may carry the old layout's cells, so it is decoded
    // and shown but not judged.
    MonoTime cell_layout_at_{};
    std::mutex work_stop_mutex_;
    std::condition_variable work_stop_cond_;
    bool work_stop_ = false;
};

extern Discharger* gControlDischarger;
