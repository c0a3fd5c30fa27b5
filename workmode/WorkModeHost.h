// What the work modes need of the layers above them: the settings they read, the test records and the
// continued-test id, the controller's remote ids and board sensor and command queue, the display and
// the status-cache publisher. The work-mode layer includes none of those layers; the plug-in that
// composes them implements this interface and hands it in (install_work_mode_host). Until one is
// handed in the work modes run as on a bench without the rest of the system: no settings records, no
// test records, no display, no status documents, the continued-test id kept here.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "KRVDeviceIoControl.h"
#include "ground/QBMS_F_Data_t.h"
#include "ground/WorkModeState.h"

namespace wm_services {
struct TestRecord;
}

// The fields of the stored system settings that the work modes use.
struct WorkSystemSettings {
    uint32_t single_type_from = 0;
    uint32_t bat_num = 0;
    uint32_t bat_unit_num = 0;
    uint32_t single_num_seq = 0;
    uint32_t set_band = 0;
    uint32_t set_addr = 0;
};

class WorkModeHost {
public:
    virtual ~WorkModeHost() = default;

    // --- settings ----------------------------------------------------------------------------------
    // The system settings: with `live` the display's live copy when it has one, else the stored
    // record; false when there is none.
    virtual bool system_settings(WorkSystemSettings& out, bool live) = 0;
    virtual uint16_t backend_device_type() = 0;

    // --- test records and the continued-test id ------------------------------------------------------
    virtual bool record_last(wm_services::TestRecord& out) = 0;
    virtual bool record_by_work_id(uint32_t work_id, wm_services::TestRecord& out) = 0;
    virtual int record_add(const wm_services::TestRecord& rec) = 0;
    virtual int record_update(const wm_services::TestRecord& rec) = 0;
    virtual uint32_t continue_test_id() = 0;
    virtual void set_continue_test_id(uint32_t work_id) = 0;

    // --- the controller ----------------------------------------------------------------------------
    // The remote device and station ids of the last remote command, cleared as they are taken (the
    // end-of-test notice carries them once).
    virtual void take_remote_ids(int& device_id, int& station_id) = 0;
    virtual bool board_sensor(float& temperature, float& humidity) = 0;
    // Queues a command for the command thread: 1 queued, 0 refused.
    virtual int submit_command(int64_t family, int action, const std::string& text) = 0;
    // 1 when the module's last communication is older than `limit_s`, 0 when recent, 5 when none recorded.
    virtual int device_comm_status(const std::shared_ptr<KRVDeviceIoControl>& io, int data_id, unsigned limit_s) = 0;

    // --- display and status documents ----------------------------------------------------------------
    // A record for the display thread on an interface pseudo-address; 0 posted.
    virtual int post_display_record(uint16_t address, uint16_t type, const void* data, uint16_t length) = 0;
    // The stop notice of a finished test on the display's command-result interface; 0 posted.
    virtual int post_stop_notice(uint16_t reason, uint16_t kind) = 0;
    // A work command's result on the display's command-result interface, as the command thread posts it
    // (a command whose refusal comes after it returned); 0 posted.
    virtual int post_command_result(int64_t family, int action, int result) = 0;
    // The status documents of the block (once per processed frame, block lock held).
    virtual void publish_status(const std::shared_ptr<KRVDeviceIoControl>& io, QBMS_F_Data_t& block,
                                const cache_work_mode_state& state) = 0;
};

// The host handed in, or the bench stand-in when none was. Never null.
WorkModeHost& work_mode_host();
// Hands in the host (null: back to the bench stand-in); returns the previous one (null for the stand-in).
WorkModeHost* install_work_mode_host(WorkModeHost* host);
