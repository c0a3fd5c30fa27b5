// A charge-only station for the end-to-end tests: the example station's modules in front of a small
// simulated battery, databases made by the host's schema code with the device type set to the charge
// model, a local HTTP listener named as the station's web service, and krv-host running the plug-in.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "support/Station.h"

struct ChargeSim {
    int cells = 24;
    double capacity_ah = 2.0;
    double initial_soc = 0.3;
    double frame_period_s = 0.25;
};

class ChargeStation : public Station {
public:
    explicit ChargeStation(const ChargeSim& sim = ChargeSim());

    // SQL run on the history database before the host starts (templates, settings).
    void history_sql(const std::string& sql);
    // Starts krv-host; `check_period_ms` shortens the float-transfer check period (0 keeps 60 s).
    void start(int check_period_ms = 0);
    // Waits until every module has reported and the controller has checked them.
    bool wait_ready();

    // A remote command through krv-host ctl (data id 0); returns the printed result code.
    int remote(int action, const std::string& json);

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
};
