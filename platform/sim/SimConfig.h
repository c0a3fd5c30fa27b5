// Settings of the simulated instrument, read from "sim.json" of a station folder.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include <json/value.h>

#include "platform/sim/SimOnline.h"

enum class Chemistry { LeadAcid, LiFePO4, NMC };

struct BatteryConfig {
    unsigned cells = 24;                 // cells in series (at most 480)
    Chemistry chemistry = Chemistry::LeadAcid;
    double capacity_ah = 2.0;            // rated capacity of one cell
    double resistance_ohm = 0.004;       // internal resistance of one cell
    double cell_spread = 0.03;           // relative spread of capacity, resistance and voltage between cells
    double initial_soc = 1.0;            // state of charge at start-up, 0..1
    uint32_t seed = 1;                   // seed of the cell spread
};

struct SimConfig {
    BatteryConfig battery;
    double frame_period_s = 1.0;                    // period of every module's frames
    std::map<uint32_t, double> module_period_s;     // per data id, overrides frame_period_s
    unsigned cells_per_module = 0;                  // cell-monitor modules' size before configuration (0: all cells)
    unsigned air_switch_output = 4;                 // relay output whose trip coil opens the air switch
    unsigned charger_output = 6;                    // relay output of the charger supply
    uint16_t channel_mask = 0x0F;                   // contactor outputs of the discharge channel(s)
    double charger_voltage_limit_v = 0;             // chargers' output voltage limit (0: cells x chemistry limit)
    bool journal_frames = false;                    // journal every delivered frame (without its bytes)
    bool display = true;                            // run the simulated display (needs a board root)
    bool usb_disk = false;                          // a USB disk mounted at the board root's /mnt/usbdisk
    OnlineConfig online;                            // the UPS side of an online instrument ("online")
};

const char* chemistry_name(Chemistry c);
// Parses a chemistry name: "lead-acid", "lifepo4" (also "lithium"), "nmc".
bool parse_chemistry(const std::string& name, Chemistry& out);

// Reads sim.json; false with a message when it is unreadable or a value is out of range.
bool load_sim_config(const std::string& path, SimConfig& out, std::string& error);
// The same from a parsed document (keys as in sim.json; missing keys keep their defaults).
bool parse_sim_config(const Json::Value& root, SimConfig& out, std::string& error);
