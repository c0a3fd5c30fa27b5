// The UPS side of an online instrument: the DC bus of the UPS that the battery string stands behind.
// While the mains is present the UPS rectifier holds the bus at its voltage and feeds the chargers; in
// an outage the bus is carried by the string through the diode relay (with the UPS load on it), or
// falls to 0 when the diode relay is off. A short circuit on the charge path bypasses the chargers: the
// bus drives the string directly and the chargers deliver nothing. One voltage/current board measures
// the bus; the controller reads it on the online-voltage channel the station selects.
#pragma once
#include <cstdint>
#include <string>

#include <json/value.h>

struct OnlineConfig {
    bool enabled = false;         // the station has a UPS side ("online" in sim.json)
    uint32_t meter_id = 0;        // data id of the voltage/current board on the bus
    double voltage_v = 0;         // bus voltage with the mains present (0: the chargers' voltage limit)
    double load_a = 0;            // UPS load the string carries through the diode in an outage
    unsigned diode_output = 7;    // relay output of the diode relay
    double short_current_a = 30;  // most current the bus drives into the string through a short
};

// Reads the "online" object of sim.json (missing keys keep their defaults); false with a message.
bool parse_online_config(const Json::Value& root, OnlineConfig& out, std::string& error);

// What the bus does in one simulation step.
struct OnlineFlow {
    bool chargers_fed = true;  // the chargers have their supply and an unshorted path
    double bus_v = 0;          // the bus voltage the board measures
    double load_a = 0;         // current the UPS load draws from the string (outage, diode on)
};

class OnlineSide {
public:
    OnlineSide() = default;
    explicit OnlineSide(const OnlineConfig& config) : config_(config) {}

    bool enabled() const { return config_.enabled; }
    const OnlineConfig& config() const { return config_; }
    bool outage() const { return outage_; }
    bool shorted() const { return short_; }
    // Operator controls: "outage" and "short" on or off. False (with a message) without a UPS side.
    bool control(const std::string& op, bool on, std::string& error);

    // The bus with the diode relay as given, the string at `string_v`, the chargers limited to
    // `charger_limit_v` (the bus voltage when none is configured).
    OnlineFlow flow(bool diode_on, double string_v, double charger_limit_v) const;
    // The bus current the board measures: the load in an outage, else what a short drives into the string.
    double bus_current(const OnlineFlow& flow, double bypass_a) const {
        return outage_ ? flow.load_a : bypass_a;
    }
    Json::Value status(const OnlineFlow& flow) const;

private:
    OnlineConfig config_;
    bool outage_ = false;
    bool short_ = false;
};
