// A station of the example instrument run by krv-host with the simulated instrument and the real
// databases, with a local HTTP listener as the web service that receives the end-of-test notices.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <json/value.h>

#include "support/Station.h"
#include "ground/QBMS_F_Data_t.h"

// One journal record of the host service.
struct HostCall {
    Json::Value rec;
    std::string call() const { return rec["call"].asString(); }
    double time() const { return rec["time"].asDouble(); }
};

struct SimSettings {
    double capacity_ah = 0.02;
    double frame_period_s = 0.2;
    int unit_rating_a = 50;  // param1 of the discharge units
    bool cell_monitor = true;  // the example's cell monitor 103 (else none is configured)
    bool second_board = false;  // a second voltage/current board 104 (addr 3) on the string
};

class DischargeStation : public Station {
public:
    explicit DischargeStation(const SimSettings& sim = SimSettings(), double run_for_s = 150);

    // Waits until the controller publishes its block and every module has been seen by the
    // communication check (the block's start status carries no offline reason).
    bool wait_ready(int timeout_ms = 15000);
    // DeviceIoControl through the control socket; the printed result, or -1000 when the call failed.
    int ctl(int action, const std::string& text);
    // krv-host sim DATA_ID OP [WORD]; the exit code.
    int sim(uint32_t data_id, const std::string& op, const std::string& word = "");

    // The newest published block; false while none was written.
    bool block(QBMS_F_Data_t& out);
    uint32_t device_state();
    bool wait_state(uint32_t state, int timeout_ms);

    std::vector<HostCall> journal();
    // The calls made from the nth DeviceIoControl call with `action` on (its record follows them).
    std::vector<HostCall> calls_after_action(int action, size_t nth = 0);
    size_t journal_size() { return journal().size(); }
    // The calls journaled after the first `mark` records (a mark taken before a command also catches
    // what the command did before its own record was written).
    std::vector<HostCall> calls_since(size_t mark);

    // Sqlite reads of the history database.
    std::vector<std::vector<std::string>> query(const std::string& sql);

    std::string log();  // the controller's log file

private:
    std::vector<std::string> modules_;  // the data ids wait_ready waits for
};

// The start-parameter document of template 1 of the example station, as the command entry builds it.
Json::Value example_settings();
// Commands of the journal that go to modules (WriteDeviceCommand), in order.
std::vector<HostCall> writes(const std::vector<HostCall>& calls);
// The relay word of a relay-board write ("SetValue"), -1 for another record.
int relay_word(const HostCall& c);

template <typename T>
T field(const QBMS_F_Data_t& b, size_t offset) {
    T v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&b) + offset, sizeof(v));
    return v;
}
