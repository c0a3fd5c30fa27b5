// A charge-only station for the end-to-end tests: the example station's modules in front of a small
// simulated battery, databases made by the host's schema code with the device type set to the charge
// model, a local HTTP listener named as the station's web service, and krv-host running the plug-in.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "support/Process.h"
#include "support/TempDir.h"

// Receives the end-of-test notices: answers every GET with 200 and keeps the request targets.
class HttpListener {
public:
    HttpListener();
    ~HttpListener();
    int port() const { return port_; }
    std::vector<std::string> targets();

private:
    void serve();
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> targets_;
    std::thread thread_;
};

struct ChargeSim {
    int cells = 24;
    double capacity_ah = 2.0;
    double initial_soc = 0.3;
    double frame_period_s = 0.25;
};

class ChargeStation {
public:
    explicit ChargeStation(const ChargeSim& sim = ChargeSim());
    ~ChargeStation();

    // SQL run on the history database before the host starts (templates, settings).
    void history_sql(const std::string& sql);
    // Starts krv-host; `check_period_ms` shortens the float-transfer check period (0 keeps 60 s).
    void start(int check_period_ms = 0);
    // Waits until every module has reported and the controller has checked them.
    bool wait_ready();

    // A remote command through krv-host ctl (data id 0); returns the printed result code.
    int remote(int action, const std::string& json);
    // krv-host sim operator control; returns its exit code.
    int sim(const std::vector<std::string>& args);

    // The newest published block's value at a byte offset.
    uint32_t block_u32(size_t offset);
    float block_f32(size_t offset);
    uint8_t block_u8(size_t offset);
    uint32_t device_state() { return block_u32(5376); }
    uint32_t chg_stop_reason() { return block_u32(5364); }

    // Journal records of one call kind ("ReportDeviceEvent", "WriteDeviceCommand", "HttpGet", ...).
    std::vector<Json::Value> journal(const std::string& call);
    // Events reported with a title.
    std::vector<std::string> events(const std::string& title);
    // The relay output words written, in order.
    std::vector<unsigned> relay_words();
    std::string log();

    // A value of the history database ("<none>" without a row).
    std::string history_value(const std::string& sql);

    const TempDir& dir() const { return dir_; }
    HttpListener& web() { return web_; }

private:
    TempDir dir_;
    HttpListener web_;
    std::unique_ptr<BackgroundProcess> host_;
};

bool contains(const std::string& text, const std::string& part);
