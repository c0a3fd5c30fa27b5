// A discharge at the full module count for the benchmarks: 20 discharge units (10 low- and 10
// high-voltage), 2 voltage/current boards, the relay board, a cell monitor of 480 cells and 4 chargers
// in front of the simulated instrument, driven in this process by the discharge mode over a host
// service that keeps the cache and the published block in memory as the board's host does. The
// station is a temporary folder (board root, log file, databases with the module rows), removed at
// the end.
//
// The including program compiles the simulated instrument's sources (platform/sim/*.cpp) itself.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/filesystem.hpp>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "KRVDeviceIoControl.h"
#include "app/app_manage_continue.h"
#include "database/Sqlite_db.h"
#include "platform/host/api/StationDb.h"
#include "platform/sim/SimInstrument.h"
#include "workmode/Discharger.h"
#include "workmode/DischargerDsg.h"

namespace bench {

// The host's device-command service as the board's host keeps it: the cache and the published block
// in memory; module commands go to the simulated instrument.
class MemoryHost final : public KRVDeviceIoControl {
public:
    explicit MemoryHost(SimInstrument& sim) : sim_(sim) {}
    int WriteDeviceCommand(uint32_t data_id, int code, std::string payload, int n) override {
        return sim_.command(data_id, code, payload, n);
    }
    int SetDeviceBusy(uint32_t, int) override { return 0; }
    int ReportDeviceEvent(uint32_t, const std::string&, const std::string&) override { return 0; }
    int PublishDeviceData(uint32_t, uint32_t, const void* data, int length, int) override {
        std::lock_guard<std::mutex> lock(mutex_);
        block_.assign(static_cast<const char*>(data), static_cast<size_t>(length));
        return 0;
    }
    bool SetCache(const std::string& key, const char* data, int length, int) override {
        std::lock_guard<std::mutex> lock(mutex_);
        cache_[key].assign(data, static_cast<size_t>(length));
        return true;
    }
    bool GetCache(const std::string& key, std::string& value) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = cache_.find(key);
        if (it == cache_.end()) return false;
        value = it->second;
        return true;
    }

private:
    SimInstrument& sim_;
    std::mutex mutex_;
    std::map<std::string, std::string> cache_;
    std::string block_;
};

inline std::string module_params(int addr, int p1, int p2, int p3) {
    return "{\"addr\":" + std::to_string(addr) + ",\"param1\":" + std::to_string(p1) +
           ",\"param2\":" + std::to_string(p2) + ",\"param3\":" + std::to_string(p3) + "}";
}

// A 20 A discharge of the 480-cell string on 10 low-voltage units.
constexpr const char* kFullDischargeSettings =
    "{\"device_model\":0,\"discharge_tmp_index\":0,\"battery_number\":480,\"battery_series_num\":1,"
    "\"battery_module_num\":1,\"discharge_current\":20,\"discharge_voltage\":800,\"min_battery_v\":1.8,"
    "\"discharge_duration\":6000,\"discharge_capacity\":90,\"discharge_battery_number\":10,"
    "\"discharge_module_type\":0,\"discharge_module_num\":10,\"discharge_module_max_current\":50,"
    "\"device_start_min_group_voltage\":900,\"device_start_max_group_voltage\":1100,"
    "\"discharge_start_max_group_current\":200,\"discharge_battery_check_switch\":0,"
    "\"discharge_battery_voltage_diff\":0.5,\"device_voltage_protect\":1100,\"device_current_protect\":300,"
    "\"discharge_mode_type\":0,\"temperature_threshold\":60,\"data_save_time\":1,\"relay_dsg_index\":4,"
    "\"relay_fan_index\":5,\"relay_dsg_channel\":1,\"relay_chg_index\":6}";

class FullDischarge {
public:
    // `name` names the temporary folder ("corvane-bench-<name>-XXXXXX").
    explicit FullDischarge(const std::string& name) {
        namespace fs = boost::filesystem;
        dir_ = (fs::temp_directory_path() / ("corvane-bench-" + name + "-XXXXXX")).string();
        if (!mkdtemp(&dir_[0])) {
            dir_.clear();
            return;
        }
        ::setenv("CORVANE_BOARD_ROOT", dir_.c_str(), 1);
        // The board logs to a file at the example station's level.
        auto logger = spdlog::basic_logger_mt("bench", dir_ + "/log.log");
        logger->set_level(spdlog::level::info);
        spdlog::set_default_logger(logger);

        rows_.push_back({101, "relay", "qnrkd", module_params(1, 0, 0, 0)});
        // The boards divide the string voltage by their ratio (param1) to stay within their 655 V range.
        rows_.push_back({102, "board 1", "qnrvolcur", module_params(2, 2, 1, 0)});
        rows_.push_back({104, "board 2", "qnrvolcur", module_params(3, 2, 1, 0)});
        rows_.push_back({103, "cells", "qnrmcc", module_params(1, 0, 0, 0)});
        for (int u = 1; u <= 20; ++u)
            rows_.push_back({static_cast<uint32_t>(110 + u), "unit", "qnrchargerdsg", module_params(u, 50, 0, 0)});
        for (int c = 1; c <= 4; ++c)
            rows_.push_back({static_cast<uint32_t>(140 + c), "charger", "qnrchargerdsg", module_params(c, 20, 1, 0)});

        if (!ensure_station_databases(dir_)) return;
        std::vector<StationDeviceRow> db_rows;
        for (const SimDeviceRow& r : rows_) db_rows.push_back({r.data_id, r.name, r.protocol, r.params});
        store_station_devices(dir_, db_rows);
        SqliteDbHolder::Instance().Init(dir_);
        manage_set_continue_test_id(0);

        SimConfig config;
        config.battery.cells = 480;
        config.battery.capacity_ah = 100.0;
        config.battery.resistance_ohm = 0.002;
        config.battery.cell_spread = 0.03;
        config.frame_period_s = 1.0;
        config.cells_per_module = 480;
        sim_.reset(new SimInstrument(config, rows_));
        host_ = std::make_shared<MemoryHost>(*sim_);
        std::vector<boost::shared_ptr<device>> devices;
        for (const SimDeviceRow& r : rows_) {
            boost::shared_ptr<device> d(new device);
            d->data_id = r.data_id;
            d->name = r.name;
            d->protocol = r.protocol;
            d->params = r.params;
            devices.push_back(d);
        }
        made_ = Discharger::Create(0, host_, ctx_, devices);
        mode_ = dynamic_cast<DischargerDsg*>(made_.get());
        if (mode_ != nullptr) mode_->core.pause = [](std::chrono::milliseconds) {};
    }

    ~FullDischarge() {
        made_.reset();
        if (dir_.empty()) return;
        boost::system::error_code ec;
        boost::filesystem::remove_all(dir_, ec);
    }

    bool ok() const { return mode_ != nullptr; }
    const std::string& dir() const { return dir_; }
    const std::vector<SimDeviceRow>& rows() const { return rows_; }
    SimInstrument& sim() { return *sim_; }
    DischargerDsg* mode() { return mode_; }

    // Starts the discharge; true when it runs, else the reason on standard error.
    bool start() {
        const int started = mode_->DeviceIoControl(0, 1, kFullDischargeSettings);
        if (started == 0 && mode_->GetDeviceState() == DSG_RUN) return true;
        std::fprintf(stderr, "the discharge did not start (result %d, V %f, select %d, unit V %f)\n", started,
                     mode_->work_data.voltage_channel[mode_->work_data.voltage_channel_select[0]],
                     mode_->work_data.voltage_channel_select[0], mode_->work_data.dsg_module_voltage[0]);
        return false;
    }

private:
    std::string dir_;
    std::vector<SimDeviceRow> rows_;
    std::unique_ptr<SimInstrument> sim_;
    std::shared_ptr<MemoryHost> host_;
    boost::asio::io_context ctx_;
    std::unique_ptr<Discharger> made_;
    DischargerDsg* mode_ = nullptr;
};

}  // namespace bench
