// A discharge of the full station (FullStation.h) driven in this process by the discharge mode over
// a host service that keeps the cache and the published block in memory as the board's host does.
// The station is a temporary folder (board root, log file, databases with the module rows), removed
// at the end.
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
#include "bench/FullStation.h"
#include "app/records/app_manage_continue.h"
#include "database/Sqlite_db.h"
#include "platform/host/api/StationDb.h"
#include "platform/sim/SimInstrument.h"
#include "workmode/Discharger.h"
#include "workmode/DischargerDsg.h"

namespace bench {

// The board's host as far as module commands go: they go to the simulated instrument; busy marks and
// events are taken.
class SimCommandHost : public KRVDeviceIoControl {
public:
    explicit SimCommandHost(SimInstrument& sim) : sim_(sim) {}
    int WriteDeviceCommand(uint32_t data_id, int code, std::string payload, int n) override {
        return sim_.command(data_id, code, payload, n);
    }
    int SetDeviceBusy(uint32_t, int) override { return 0; }
    int ReportDeviceEvent(uint32_t, const std::string&, const std::string&) override { return 0; }

protected:
    SimInstrument& sim_;
};

// The host's device-command service as the board's host keeps it: the cache and the published block
// in memory; module commands go to the simulated instrument.
class MemoryHost final : public SimCommandHost {
public:
    explicit MemoryHost(SimInstrument& sim) : SimCommandHost(sim) {}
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
    std::mutex mutex_;
    std::map<std::string, std::string> cache_;
    std::string block_;
};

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

        rows_ = full_station_rows();
        if (!full_station_databases(dir_, rows_)) return;
        SqliteDbHolder::Instance().Init(dir_);
        manage_set_continue_test_id(0);
        sim_.reset(new SimInstrument(full_station_sim(), rows_));
        host_ = std::make_shared<MemoryHost>(*sim_);
        std::vector<boost::shared_ptr<device>> devices = full_station_devices(rows_);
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

    // Starts the 20 A discharge with a history row every second; true when it runs, else the reason
    // on standard error.
    bool start() {
        const int started = mode_->DeviceIoControl(0, 1, full_station_discharge(1));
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
