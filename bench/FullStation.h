// The instrument of the benchmarks at its full module count: the relay board, two voltage/current
// boards, a cell monitor of 480 cells, 20 discharge units of 50 A and 4 chargers of 20 A, with the
// station databases that hold their rows and the host's device records.
#pragma once
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <sqlite3.h>

#include "KRV3rdController.h"
#include "platform/host/api/StationDb.h"
#include "platform/sim/SimConfig.h"
#include "platform/sim/SimInstrument.h"

inline std::string full_station_params(int addr, int p1, int p2, int p3) {
    return "{\"addr\":" + std::to_string(addr) + ",\"param1\":" + std::to_string(p1) +
           ",\"param2\":" + std::to_string(p2) + ",\"param3\":" + std::to_string(p3) + "}";
}

inline std::vector<SimDeviceRow> full_station_rows() {
    std::vector<SimDeviceRow> rows;
    rows.push_back({101, "relay", "qnrkd", full_station_params(1, 0, 0, 0)});
    // The boards divide the string voltage by their ratio (param1) to stay within their 655 V range.
    rows.push_back({102, "board 1", "qnrvolcur", full_station_params(2, 2, 1, 0)});
    rows.push_back({104, "board 2", "qnrvolcur", full_station_params(3, 2, 1, 0)});
    rows.push_back({103, "cells", "qnrmcc", full_station_params(1, 0, 0, 0)});
    for (int u = 1; u <= 20; ++u)
        rows.push_back({static_cast<uint32_t>(110 + u), "unit", "qnrchargerdsg", full_station_params(u, 50, 0, 0)});
    for (int c = 1; c <= 4; ++c)
        rows.push_back({static_cast<uint32_t>(140 + c), "charger", "qnrchargerdsg", full_station_params(c, 20, 1, 0)});
    return rows;
}

// The station's databases with the module rows; false when they cannot be made.
inline bool full_station_databases(const std::string& dir, const std::vector<SimDeviceRow>& rows) {
    if (!ensure_station_databases(dir)) return false;
    std::vector<StationDeviceRow> db_rows;
    for (const SimDeviceRow& r : rows) db_rows.push_back({r.data_id, r.name, r.protocol, r.params});
    store_station_devices(dir, db_rows);
    // One group of 480 cells in the settings and in every discharge and charge template: the display's
    // start-up lays the cell monitor out from template 0, and a test started with another count than
    // the layout's would judge cells the monitor was never told to report.
    sqlite3* db = nullptr;
    bool ok = sqlite3_open((dir + "/KRVDevice_history.db").c_str(), &db) == SQLITE_OK;
    ok = ok && sqlite3_exec(db,
                            "UPDATE qnr_setting SET bat_num = 1, bat_unit_num = 480;"
                            "UPDATE qnr_dsg_event SET bat_num = 480; UPDATE qnr_chg_event SET bat_num = 480;",
                            nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// 480 lead-acid cells of 100 Ah, every module sending a frame a second.
inline SimConfig full_station_sim() {
    SimConfig config;
    config.battery.cells = 480;
    config.battery.capacity_ah = 100.0;
    config.battery.resistance_ohm = 0.002;
    config.battery.cell_spread = 0.03;
    config.frame_period_s = 1.0;
    config.cells_per_module = 480;
    return config;
}

// The host's device records of the rows.
inline std::vector<boost::shared_ptr<device>> full_station_devices(const std::vector<SimDeviceRow>& rows) {
    std::vector<boost::shared_ptr<device>> devices;
    for (const SimDeviceRow& r : rows) {
        boost::shared_ptr<device> d(new device);
        d->data_id = r.data_id;
        d->name = r.name;
        d->protocol = r.protocol;
        d->params = r.params;
        devices.push_back(d);
    }
    return devices;
}

// The start parameters of a 20 A discharge of the string, storing a history row every `save_s`.
inline std::string full_station_discharge(int save_s) {
    return "{\"device_model\":0,\"discharge_tmp_index\":0,\"battery_number\":480,\"battery_series_num\":1,"
           "\"battery_module_num\":1,\"discharge_current\":20,\"discharge_voltage\":800,\"min_battery_v\":1.8,"
           "\"discharge_duration\":6000,\"discharge_capacity\":90,\"discharge_battery_number\":10,"
           "\"discharge_module_type\":0,\"discharge_module_num\":10,\"discharge_module_max_current\":50,"
           "\"device_start_min_group_voltage\":900,\"device_start_max_group_voltage\":1100,"
           "\"discharge_start_max_group_current\":200,\"discharge_battery_check_switch\":0,"
           "\"discharge_battery_voltage_diff\":0.5,\"device_voltage_protect\":1100,\"device_current_protect\":300,"
           "\"discharge_mode_type\":0,\"temperature_threshold\":60,\"data_save_time\":" +
           std::to_string(save_s) +
           ",\"relay_dsg_index\":4,\"relay_fan_index\":5,\"relay_dsg_channel\":1,\"relay_chg_index\":6}";
}
