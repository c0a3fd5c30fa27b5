// A station of the cycle instrument (device model 1) run by krv-host with its simulated instrument:
// the example modules in front of a small battery, so that each phase of a cycle ends in seconds.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "app/common/app_start_parm.h"
#include "support/Station.h"


// Cycle settings whose discharge phase ends at `dsg_ah` and whose charge phase ends at `chg_ah`.
cycle_start_parm cycle_settings(int order, int rest_minutes, int repeats, float dsg_ah = 0.004f,
                                float chg_ah = 0.004f);

struct TestRecordRow {
    long long work_id = 0;
    int data_type = 0;
    int stop_reason = 0;
    long long capacity = 0;
    long long test_time = 0;
};

class CycleStation : public Station {
public:
    // Writes the station (devices, settings of device model 1, simulation) and starts krv-host for at
    // most `run_for_s` seconds.
    explicit CycleStation(int run_for_s, double initial_soc = 0.6);

    // One DeviceIoControl call of the host (data id 0); the printed result, or -100 when the call failed.
    int ctl(int action, const std::string& text);
    // The same with the settings written as the cycle builder writes them.
    int ctl(int action, const cycle_start_parm& settings);
    // Sends the command, once the display's start-up sync of the cycle settings has run, until the
    // communication check lets it through (result neither 14 nor 4); its last result (-100 also when the
    // start-up sync never ran).
    int ctl_when_ready(int action, const std::string& text);
    // The same, sent as soon as the station takes commands, before the display's start-up sync.
    int ctl_before_startup_sync(int action, const std::string& text);

    std::string log() const;
    std::string journal() const;
    // The states the cycle state machine moved to, in order ("DSG_RUN", "WAIT", ...).
    std::vector<std::string> states() const;
    // Waits until the state machine has entered `state` `count` times (false at once when krv-host has
    // ended its run before).
    bool wait_state(const std::string& state, int count, int timeout_ms) const;
    // Journal records of one call ("ReportDeviceEvent", "HttpGet").
    std::vector<Json::Value> records(const std::string& call) const;
    // The end-of-test notices (URLs) in order.
    std::vector<std::string> notices() const;
    std::vector<TestRecordRow> test_records() const;
    int stop();
};
