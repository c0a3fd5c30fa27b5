// The one serialised facade in front of the two database files "KRVDevice_history.db" (settings,
// templates, calibration, test records, curve history, work-mode keys) and "KRVDevice.db" (the
// host's device, alert and config tables).
//
// Every operation takes the one lock, runs in its own transaction and catches every database and
// standard exception: a failed read gives an empty pointer, an empty vector, 0 or an empty text, a
// failed write its family's failure result (0 stored / 1 failed where a write has a result). Writes
// of the add, update and clear families make up to four attempts; every connection waits for a
// busy file (see kBusyTimeoutMs) before an attempt fails.
//
// Its definitions lie in a file a table group: Sqlite_db.cpp (the files and the schema),
// SettingsTemplates.cpp, TestRecords.cpp, CurveHistory.cpp and HistoryScan.cpp, ModuleTable.cpp,
// AlertTable.cpp, ConfigKeys.cpp, all over the shared operations of SqliteOps.h.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <loki/Singleton.h>

#include "database/PersistentRecords.h"

namespace odb {
namespace sqlite {
class database;
}
}  // namespace odb

// Discharge-module level: addresses 1-10 are low-voltage units, 11-20 high-voltage units.
enum E_DSG_MODULE_LEVEL {
    E_DSG_MODULE_LEVEL_LOW = 0,
    E_DSG_MODULE_LEVEL_HIGH = 1,
};

// Keys of the main file's "config" table (network settings).
constexpr const char* WIFI_SSID_KEY = "wifi_ssid";
constexpr const char* WIFI_PWD_KEY = "wifi_pwd";
constexpr const char* ETH_IP_KEY = "eth0_ip";
constexpr const char* ETH_MASK_KEY = "eth0_mask";
constexpr const char* ETH_GW_KEY = "eth0_gw";
constexpr const char* ETH_PORT_KEY = "eth0_port";
constexpr const char* ETH00_IP_KEY = "eth00_ip";
constexpr const char* CACHE_TYPE_KEY = "cache_type";

// Keys of the history file's "config" table: the buzzer state followed by the eight channel-map keys.
constexpr const char* DSG_CONFIG_KEYS[9] = {"beep_state",  "chl_dsg_vol", "chl_dsg_cur",
                                            "chl_chg_vol", "chl_chg_cur", "chl_bat_vol",
                                            "chl_pos_cur", "chl_onl_vol", "chl_neg_cur"};
constexpr const char* BEEP_STATE_KEY = DSG_CONFIG_KEYS[0];
constexpr int CHANNEL_NAMES_COUNT = 8;
constexpr const char* CHANNEL_NAMES[CHANNEL_NAMES_COUNT] = {DSG_CONFIG_KEYS[1], DSG_CONFIG_KEYS[2], DSG_CONFIG_KEYS[3],
                                                            DSG_CONFIG_KEYS[4], DSG_CONFIG_KEYS[5], DSG_CONFIG_KEYS[6],
                                                            DSG_CONFIG_KEYS[7], DSG_CONFIG_KEYS[8]};

// What a curve-history save writes into the row's test record: the running totals, when `set`.
struct HistoryRowTotals {
    bool set = false;
    uint32_t capacity_mah = 0;
    uint64_t test_time = 0;
    uint8_t stop_reason = 0;
};

// Results of HistoryVectorSaveRow.
enum E_HISTORY_ROW_RESULT {
    HISTORY_ROW_STORED = 0,     // the row and the totals were committed
    HISTORY_ROW_BUSY = 1,       // another connection or process holds the file: nothing was stored
    HISTORY_ROW_NO_RECORD = 2,  // no test record of that work id (or none at all): nothing was stored
    HISTORY_ROW_FAILED = 3,     // any other error (logged): nothing was stored
};

// One curve-history row as HistoryVectorScanAfter hands it over; `data` is valid during the call only.
struct HistoryRowView {
    uint32_t id;
    const unsigned char* data;
    size_t length;
    boost::posix_time::ptime added;  // not a date-time when the row has none
};

// Told of every committed write of a template row (discharge, charge and online templates, the cycle
// settings), whoever stores it, in the order of the commits: the calls come while the facade's lock is
// held, so a listener only copies what it is handed and never calls the facade.
class TemplateStoreListener {
public:
    virtual void DsgStored(const qnr_dsg_event&) {}
    virtual void ChgStored(const qnr_chg_event&) {}
    virtual void UpsStored(const qnr_ups_event&) {}
    virtual void CycleStored(const qnr_cycle&) {}
    // Every row of one of the four tables was removed.
    virtual void DsgRemoved() {}
    virtual void ChgRemoved() {}
    virtual void UpsRemoved() {}

protected:
    ~TemplateStoreListener() = default;
};

class Sqlite_db {
public:
    // How long one attempt waits for a file that another connection or process has locked.
    static constexpr int kBusyTimeoutMs = 250;

    Sqlite_db();
    ~Sqlite_db();
    Sqlite_db(const Sqlite_db&) = delete;
    Sqlite_db& operator=(const Sqlite_db&) = delete;

    // How many operations of the calling thread have failed so far because another connection or
    // process held their file: a caller that sees it grow during a sequence of operations knows
    // the sequence did not see (or store) what the file holds, and may run it again.
    static unsigned BusyFailures();

    // Opens both files in the working directory (never creating them) and upgrades the schema.
    void Init();
    // The same for the files in `dir` (the station folder); reopens when called again.
    void Init(const std::string& dir);
    // Adds the two late columns of qnr_ups_event when a file lacks them.
    void InitSchema();

    // --- Settings, limits, templates, calibration, cycle (history file) -------------------------
    void SystemAddEvent(qnr_setting& obj);
    int SystemUpdateEvent(qnr_setting& obj);  // 0 stored, 1 every attempt failed
    boost::shared_ptr<qnr_setting> SystemGetEvent(int id);
    bool SystemRemoveEvent();

    void BackendAddEvent(qnr_backend_event& obj);
    int BackendUpdateEvent(qnr_backend_event& obj);  // 0 / 1
    boost::shared_ptr<qnr_backend_event> BackendGetEvent(int id);
    bool BackendRemoveEvent();

    void DSGAddEvent(qnr_dsg_event& obj);
    int DSGUpdateEvent(qnr_dsg_event& obj);  // 0 / 1
    boost::shared_ptr<qnr_dsg_event> DSGGetEvent(int id);
    bool DSGRemoveEvent();

    void CHGAddEvent(qnr_chg_event& obj);
    int CHGUpdateEvent(qnr_chg_event& obj);  // 0 / 1
    boost::shared_ptr<qnr_chg_event> CHGGetEvent(int id);
    bool CHGRemoveEvent();

    void MultiChgAddEvent(qnr_multi_chg& obj);
    int MultiChgUpdateEvent(qnr_multi_chg& obj);  // 0 / 1; stamps update_time first
    boost::shared_ptr<qnr_multi_chg> MultiChgGetEvent(int channel_id, int template_no);
    bool MultiChgRemoveEvent();

    void UPSAddEvent(qnr_ups_event& obj);
    int UPSUpdateEvent(qnr_ups_event& obj);  // 0 / 1
    boost::shared_ptr<qnr_ups_event> UPSGetEvent(int id);
    bool UPSRemoveEvent();

    void CalAddEvent(qnr_cal_event& obj);
    int CalUpdateEvent(qnr_cal_event& obj);  // 0 / 1
    boost::shared_ptr<qnr_cal_event> CalGetEvent(int id);
    bool CalRemoveEvent();

    int CycleAddEvent(qnr_cycle& obj);     // 0 / 1
    int CycleUpdateEvent(qnr_cycle& obj);  // 0 / 1
    boost::shared_ptr<qnr_cycle> CycleGetEvent(int id);

    // Listeners of the template stores; a removal waits for a call in progress.
    void AddTemplateStoreListener(TemplateStoreListener* listener);
    void RemoveTemplateStoreListener(TemplateStoreListener* listener);

    // --- Test records (history file) ---------------------------------------------------------
    int ManageAddEvent(qnr_data_management& obj);     // 0 stored, 1 every attempt failed
    int ManageUpdateEvent(qnr_data_management& obj);  // 0 / 1
    boost::shared_ptr<qnr_data_management> ManageGetEvent(int id);
    boost::shared_ptr<qnr_data_management> ManageGetWorkId(int work_id);
    boost::shared_ptr<qnr_data_management> ManageGetLastEvent();
    std::vector<boost::shared_ptr<qnr_data_management>> ManageGetTempIdAndDataTyoe(int temp_id, int data_type);
    bool ManageRemoveTempIdAndDataTyoe(int temp_id, int data_type);
    bool ManageRemoveID(int id);
    bool ManageRemoveEvent();
    bool ClearDB_QnrDataManagement();
    // Removes the record with row id `id` and every curve-history row of its work id in one
    // transaction, only when that row still holds `work_id`: 1 removed, 0 no such record, -1 failed
    // (nothing removed).
    int ManageRemoveWithHistory(uint32_t id, uint32_t work_id);
    // A number that changes whenever this process adds or removes test records, so that a list of
    // them can tell that it is out of date.
    uint32_t ManageGeneration() const { return manage_generation_.load(); }

    // --- Curve history (history file) --------------------------------------------------------
    // Stores one curve row stamped with the local time; 1 stored, 0 not stored.
    int HistoryVectorSaveData(unsigned data_id, unsigned work_id, const unsigned char* bytes, unsigned length);
    // One page of a work id's rows in ascending id order: skips `offset` rows, at most `count`.
    std::vector<boost::shared_ptr<qnr_device_history_vector>> HistoryVectorGetWorkIdList(int work_id, int offset,
                                                                                         int count);
    // The work id's rows with an id above `after_id`, ascending, at most `count`: the same pages
    // as HistoryVectorGetWorkIdList when `after_id` is the last id of the previous page, without
    // rescanning the rows already read.
    std::vector<boost::shared_ptr<qnr_device_history_vector>> HistoryVectorGetWorkIdListAfter(int work_id,
                                                                                              uint32_t after_id,
                                                                                              int count);
    // A curve row and the totals of its test record in one transaction, with one commit: the record
    // of `work_id` (the newest when 0) gets the totals, the row the record's work id. One attempt
    // (the file's busy wait included); a busy file is no error line, the caller may try again.
    // `record`, when given, receives the record as stored. An E_HISTORY_ROW_RESULT.
    int HistoryVectorSaveRow(unsigned data_id, unsigned work_id, const HistoryRowTotals& totals,
                             const unsigned char* bytes, unsigned length, qnr_data_management* record);
    // The same rows as HistoryVectorGetWorkIdListAfter, handed to `visit` one at a time without
    // building record objects (for reading a whole test's curve quickly); the number of rows visited,
    // or -1 on a failure (written to standard output as the other reads do), which may come after
    // some rows were visited.
    int HistoryVectorScanAfter(int work_id, uint32_t after_id, int count,
                               const std::function<void(const HistoryRowView&)>& visit);
    bool HistoryVectorRemoveWorkId(unsigned work_id);
    int HistoryVectorGetWordIdCount(unsigned work_id);
    void HistoryVectorAddEvent(qnr_device_history_vector& obj);
    void HistoryVectorUpdateEvent(qnr_device_history_vector& obj);
    boost::shared_ptr<qnr_device_history_vector> HistoryVectorGetEvent(int id);
    bool HistoryVectorRemoveEvent();
    bool ClearDB_QnrDeviceVectorHistory();

    // The fixed-blob history table (2048-byte payload); only its clearing is used.
    int HistorySaveData_db(unsigned data_id, unsigned work_id, const unsigned char* bytes, unsigned length);
    std::vector<boost::shared_ptr<qnr_device_history>> HistoryGetWorkIdList(int work_id, int offset, int count);
    bool HistoryRemoveWorkId(unsigned work_id);
    int HistoryGetWordIdCount(unsigned work_id);
    void HistoryAddEvent(qnr_device_history& obj);
    void HistoryUpdateEvent(qnr_device_history& obj);
    boost::shared_ptr<qnr_device_history> HistoryGetEvent(int id);
    bool HistoryRemoveEvent();
    bool ClearDB_QnrDeviceHistory();

    // --- Module table "device" (main file) ---------------------------------------------------
    // The new id (also left in obj.id); 0 when every attempt failed.
    uint64_t ProtocolAddEvent(qnr_device& obj);
    void ProtocolUpdateEvent(qnr_device& obj);
    std::vector<boost::shared_ptr<qnr_device>> ProtocolGetList(int offset, int count);
    bool ProtocolRemoveEvent(unsigned id);
    int ProtocolGetAllNum();
    int ProtocolGetProtoNum(std::string model);
    std::vector<boost::shared_ptr<qnr_device>> ProtocolGetProtoData(std::string model);
    // Queries over the module rows (model beginning with "qnrcharger"); they take no lock of their
    // own and read the table through ProtocolGetList.
    int ProtocolGetDsgNum(E_DSG_MODULE_LEVEL level);
    int ProtocolGetDsgProtocolMaxCur(E_DSG_MODULE_LEVEL level);
    uint16_t ProtocolGetDsgProtocolUpperLimitVoltage(E_DSG_MODULE_LEVEL level);
    int ProtocolGetChgNum();
    int ProtocolGetChgProtocolMaxCur();

    // --- Alerts "alert" (main file; rows written by the host) --------------------------------
    std::vector<boost::shared_ptr<krvdevice_alert>> AlertGetList(int offset, int count);
    int AlertGetAllNum();
    bool AlertDeleteAll();
    bool ClearDB_Alert();
    bool AlertRemoveEvent(unsigned id);
    uint32_t AlertGetLineId(unsigned position);

    // --- Key/value settings "config" -----------------------------------------------------------
    // Main file: the value, or "" (an absent key is then created with an empty value).
    std::string ConfigGetKey(std::string key);
    bool ConfigSetKey(std::string key, std::string value);
    // History file: the same.
    std::string DsgConfigGetKey(std::string key);
    bool DsgConfigSetKey(std::string key, std::string value);

private:
    std::shared_ptr<odb::sqlite::database> history_db;
    std::shared_ptr<odb::sqlite::database> main_db;
    // Calls `tell` on every listener (the caller holds db_mutex).
    void tell_template_listeners(const std::function<void(TemplateStoreListener&)>& tell);

    std::mutex db_mutex;
    std::atomic<uint32_t> manage_generation_{0};
    std::mutex listener_mutex_;
    std::vector<TemplateStoreListener*> template_listeners_;
};

using SqliteDbHolder = Loki::SingletonHolder<Sqlite_db, Loki::CreateUsingNew, Loki::PhoenixSingleton,
                                             Loki::SingleThreaded, Loki::Mutex>;
