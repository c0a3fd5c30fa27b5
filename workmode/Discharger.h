// The work mode: the abstract base of the discharge, charge, cycle and online modes. It owns the
// work-mode core, runs the work thread (driver start-up report and temperature guard), reads the
// channel map, keeps the fan-stop timing and carries the communication supervision.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include "KRV3rdController.h"
#include "drivers/group/GroupData.h"
#include "services/StatusCache.h"
#include "workmode/DischargerCore.h"
#include "ground/QBMS_F_Data_t.h"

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

    int SendDeviceData(uint32_t data_id, int kind, int extra, const uint8_t* data, int length) override;
    // DeviceIoControl and start stay pure: every mode provides them.
    virtual ~Discharger();
    virtual int GetDeviceModel() = 0;
    virtual E_DEVICE_RUN_STATE GetDeviceState() = 0;
    virtual int FinishDischarge(uint8_t stop_reason);
    virtual int FinishCharge(uint8_t stop_reason);
    virtual uint32_t CheckDeviceCommunication() = 0;
    // Work id of the test record the running (or paused) test writes into; 0 when the mode keeps none.
    virtual uint32_t run_work_id() const { return 0; }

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
    void ChgStartFlag(const boost::system::error_code& ec);
    std::string DeviceStateName();
    uint16_t getTotalBatteryNumber();
    void TransferStateTo(Discharger& other);
    void SyncTestTimeFiles() {}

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
    // The start checks of a discharge phase, in their order, shared by the discharge and cycle modes.
    // The offline check refuses (14) a start while a module is lost and reports why (a lost cell
    // monitor is ignored while discharge_battery_check_switch is 1); the condition check refuses a start by the
    // group voltage v, the current setting, the board temperature, the driver of the module type and
    // the discharge mode's setting, and marks a refused start in the block. Each keeps a refusal it is
    // given (any result but 0) and returns the result. The caller holds no block lock.
    int DischargeStartOfflineCheck(int result);
    int DischargeStartConditionCheck(int result, float v, DischargerBase* driver);
    // Decodes a group-board frame for the discharge and cycle modes (block lock held): board 1's
    // first voltage/current pair lands in group entry 0 and channel 1, board 2's second pair in group
    // entry 1 and channel 2, each scaled by its board's ratios and calibrated. 0 when the frame is no
    // group reading, else 1.
    int DecodeGroupBoards(uint32_t data_id, const uint8_t* data, int length);
    // (Re)starts the 90 s fan-stop delay and records it; its end runs StopToShutDO unless the mode
    // that armed it (its `alive` token cleared) is gone by then.
    void ArmFanStopTimer(const std::shared_ptr<std::atomic<bool>>& alive);

    // Starts the work thread; called last by each mode's constructor.
    void StartWorkThread();
    // Stops and joins the work thread; each mode's destructor calls it first (idempotent).
    void StopWorkThread();
    // Waits up to `ms`; false when the work thread is being stopped.
    bool work_wait(int ms);

    std::unique_ptr<DischargerCore> core_owner;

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
    int32_t& chg_phase;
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
    MonoTime comm_exit_time_;
    std::mutex work_stop_mutex_;
    std::condition_variable work_stop_cond_;
    bool work_stop_ = false;
};

extern Discharger* gControlDischarger;
