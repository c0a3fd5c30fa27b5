/*
 * Matches each accepted module frame by data id against the core's tables, decodes it into the
 * shared block, then hands the block on twice: to the status publisher and, as a copy, to the
 * device I/O. The core's block lock guards each stage separately and is released between them.
 * Settings texts go to the core's parsers without any state change, and the communication check
 * gathers its probes into one mask. The constructor starts the work thread last, once the block
 * names its model, and the destructor retires the mode first.
 */
#include "workmode/DischargerBasic.h"

#include "ground/cc_log.h"
#include "workmode/WorkModeHost.h"

DischargerBasic::DischargerBasic(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                                 std::vector<boost::shared_ptr<device>>& devices, int model)
    : Discharger(std::move(io), ctx, devices) {
    core.work_model = model;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.device_model = static_cast<uint8_t>(model);
    }
    StartWorkThread();
}

DischargerBasic::~DischargerBasic() { Retire(); }

int DischargerBasic::receive_frame(uint32_t data_id, int kind, int, const uint8_t* data, int length, MonoTime) {
    // QBMS_DATA_ID is the id the block itself is published under, so the mode's own output is not
    // taken for a module frame. An id of 0 marks an empty table slot and would otherwise match
    // one.
    if (kind != 2 || data_id == 0 || data_id == QBMS_DATA_ID) return 0;
    if (length < 0 || (length > 0 && data == nullptr)) return 0;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        if (data_id == relay_data_id && core.relay_driver) {
            core.relay_driver->relay_get_data(static_cast<uint8_t>(data_id & 0xFF), data, length);
        } else if (data_id == core.getBatteryDataId(0) && core.battery_driver) {
            core.battery_driver->battery_get_data(0, data, length);
        } else if (data_id == group_data_id[0] || data_id == group_data_id[1]) {
            DecodeGroupBoards(data_id, data, length);
        } else {
            int slot = -1;
            core.dsg_get_data(data_id, data, length, slot);
            // The charger table is searched even after a discharge unit has matched, because
            // register_dsg_unit can enter one data id in both tables.
            for (uint8_t j = 0; j < CORE_CHARGERS; ++j) {
                if (chg_data_id[j] != data_id) continue;
                if (core.charger_driver) core.charger_driver->charge_get_data(j, data, length);
                break;
            }
        }
        core.stamp_block_time();
    }
    {
        const cache_work_mode_state state = CacheModeState();
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_mode_host().publish_status(core.device_io, work_data, state);
    }
    QBMS_F_Data_t snapshot;
    // The copy lets PublishDeviceData run without the block lock.
    copy_work_data(snapshot);
    if (core.device_io) core.device_io->PublishDeviceData(QBMS_DATA_ID, QBMS_DATA_SUB_ID, &snapshot, QBMS_DATA_LEN, 0);
    return 0;
}

int DischargerBasic::DeviceIoControl(int64_t, int action, const std::string& text) {
    last_command = action;
    switch (action) {
        case 0:
        case 1:
        case 3:
        case 5: {
            const int r = core.DsgParameterSync(text);
            // The text is parsed for every code of the family, but only the settings code reports
            // the parse result: action 0 returns r, while action 1 with the same text returns 3.
            return action == 0 ? r : 3;
        }
        case 10:
        case 11:
        case 13:
        case 15: {
            const int r = core.ChgParameterSync(text);
            return action == 10 ? r : 3;
        }
        case 20:
        case 21:
        case 23: {
            const int r = core.CycleParameterSync(text);
            return action == 20 ? r : 3;
        }
        case 30:
        case 31:
        case 33:
        case 35:
        case 36: {
            const int r = core.UpsParameterSync(text);
            return action == 30 ? r : 3;
        }
        case 4:
        case 14:
        case 24:
        case 34:
            core.ReasonParameterSync(text);
            return 3;
        default:
            LOG_WARN("DeviceIoControl: command %d is not supported by this work mode", action);
            return 3;
    }
}

uint32_t DischargerBasic::CheckDeviceCommunication() {
    uint32_t mask = 0;
    CheckRelayCommunication(mask, 1);
    CheckGroupCommunication(mask, true, 1);
    CheckBatteryCommunication(mask, true, true, 1);
    CheckDischargerCommunication(mask, true, true, 1);
    CheckChargerCommunication(mask, 1);
    return mask;
}
