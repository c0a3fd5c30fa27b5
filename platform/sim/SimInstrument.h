// The simulated instrument behind the host stand-in: a battery string and the QNR modules around it
// (relay board, voltage/current boards, cell monitor, discharge units and chargers). It answers the
// module commands that the controller writes through the host's device-command service and produces
// each module's frames at its period; the relay outputs switch the string onto the discharge units
// and the chargers.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <json/value.h>

#include "BatteryString.h"
#include "SimConfig.h"
#include "SimOnline.h"

// One configured module as the host's device list gives it.
struct SimDeviceRow {
    uint32_t data_id = 0;
    std::string name;
    std::string protocol;
    std::string params;  // {"addr":..,"param1":..,"param2":..,"param3":..}
};

enum class ModuleKind { Relay, Meter, CellMonitor, DischargeUnit, Charger };
const char* module_kind_name(ModuleKind kind);

struct SimModule {
    uint32_t data_id = 0;
    std::string name, protocol;
    ModuleKind kind = ModuleKind::Relay;
    int addr = 0, param1 = 0, param2 = 0, param3 = 0;
    double period_s = 1.0;
    double next_due_s = 0;
    uint32_t frames = 0;  // frames produced so far (also the header's sequence number)
    bool silent = false;  // produces no frames
    bool offline = false; // produces no frames and refuses commands
    // relay board
    uint16_t output_word = 0;
    // discharge unit / charger
    bool on = false;
    // The power stage charges the string: a QNR unit is one stage for both directions, switched on by the
    // discharge power-on (56) or by the charge power-on (58), whichever role its device row gives it
    // (a KWO drives its first discharge unit as its charger too).
    bool charging = false;
    double set_current = 0;   // A
    double current = 0;       // A actually flowing
    double capacity_ah = 0;   // since the last power-on
    uint32_t fault_word = 0;  // reported by the operator's fault command
    // cell monitor
    unsigned monitor_modules = 1, monitor_section = 0, direction = 0, numbering = 0;
    uint8_t radio_channel = 80;
    uint16_t address = 0;

    // The error word the module reports now.
    uint32_t error_word() const;
    bool power_stage() const { return kind == ModuleKind::DischargeUnit || kind == ModuleKind::Charger; }
    // Whether the module's current charges the string, or is drawn from it.
    bool charges() const { return power_stage() && charging; }
    bool discharges() const { return power_stage() && !charging; }
    uint8_t status_byte() const;
};

class SimInstrument {
public:
    using FrameSink = std::function<void(uint32_t data_id, const std::vector<uint8_t>& frame)>;

    SimInstrument(const SimConfig& config, const std::vector<SimDeviceRow>& devices);
    ~SimInstrument();
    SimInstrument(const SimInstrument&) = delete;
    SimInstrument& operator=(const SimInstrument&) = delete;

    // Lines about configured devices that are not simulated.
    const std::vector<std::string>& notes() const { return notes_; }
    bool simulates(uint32_t data_id) const;

    // One module command: 0 (or the value read) when the module took it, -1 when it refused it or is
    // offline. Commands to configured devices that are not simulated are taken (0); commands to data
    // ids that are not configured are refused.
    int command(uint32_t data_id, int code, const std::string& payload, int n);
    // Moves the simulation on by dt seconds.
    void advance(double dt_s);
    // The module's frame as it would send it now (counts as a sent frame); empty for an unknown id.
    std::vector<uint8_t> frame(uint32_t data_id);
    // The frames due by `now_s` (seconds on the simulation's clock) of the modules that are not silent.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> due_frames(double now_s);
    // Operator controls: "silent", "offline", "resume", "fault" (with the word; 0 clears it).
    // 0 done; -2 no such simulated module; -3 not possible for this module; -4 unknown operation.
    int control(uint32_t data_id, const std::string& op, uint32_t word, std::string& error);
    // Controls of the UPS side: "outage" or "short", on or off. 0 done; -3 the station has no UPS side.
    int online_control(const std::string& op, bool on, std::string& error);
    Json::Value status();

    // Runs the simulation on its own thread, handing every due frame to the sink (outside the lock).
    void start(FrameSink sink);
    void stop();

    // Inspection (tests).
    BatteryString battery();
    SimModule module(uint32_t data_id);
    bool discharge_path_closed();
    bool charge_path_closed();

private:
    SimModule* find(uint32_t data_id);
    bool discharge_path_locked() const;
    bool charge_path_locked() const;
    double charger_limit_locked() const;
    OnlineFlow online_flow_locked() const;
    std::vector<uint8_t> frame_locked(SimModule& m);
    int command_locked(SimModule& m, int code, const std::string& payload);
    void run();

    SimConfig config_;
    std::mutex mutex_;
    BatteryString battery_;
    std::vector<SimModule> modules_;
    int relay_index_ = -1;  // the relay board that switches the string (the last one configured)
    std::set<uint32_t> configured_;
    std::vector<std::string> notes_;
    OnlineSide online_;
    double bypass_a_ = 0;  // what a short on the charge path drives into the string now

    FrameSink sink_;
    // Frames and commands share the modules' line: the frames made in one round are all handed over
    // before a command is taken, so a frame a module made before a command never reaches the
    // controller after the command's answer. Taken before mutex_.
    std::mutex wire_mutex_;
    std::thread thread_;
    std::mutex run_mutex_;
    std::condition_variable run_cv_;
    bool running_ = false;
};
