/*
 * Turns the optional "online" object into a checked configuration and works out what the UPS bus
 * does from the outage and short switches. The switches are the only state that changes
 * afterwards. Each call of flow starts afresh from them, the configuration and the caller's relay
 * state and voltages, and status prints the flow it is handed, so the caller should compute that
 * flow from the current state first.
 */
#include "SimOnline.h"

namespace {
// Zero passes too: for voltage_v it selects the chargers' limit. The range test is negated so that
// NaN fails it.
bool read_positive(const Json::Value& o, const char* key, double max, double& out, std::string& error) {
    if (!o.isMember(key)) return true;
    const Json::Value& v = o[key];
    if (!v.isNumeric() || v.isBool() || !(v.asDouble() >= 0 && v.asDouble() <= max)) {
        error = std::string("sim.json: \"online\".\"") + key + "\" must be a number from 0 to " + std::to_string(max);
        return false;
    }
    out = v.asDouble();
    return true;
}
}  // namespace

bool parse_online_config(const Json::Value& root, OnlineConfig& out, std::string& error) {
    if (!root.isMember("online")) return true;
    const Json::Value& o = root["online"];
    if (!o.isObject()) {
        error = "sim.json: \"online\" must be an object";
        return false;
    }
    // Filled aside, so a failed check leaves the caller's configuration untouched.
    OnlineConfig c;
    c.enabled = true;
    // A missing key reads as null, which is not integral, so meter_id is required.
    const Json::Value& id = o["meter_id"];
    if (!id.isIntegral() || id.isBool() || id.asLargestInt() <= 0 || id.asLargestInt() > 0xFFFFFFFFll) {
        error = "sim.json: \"online\".\"meter_id\" must be the data id of the voltage/current board on the bus";
        return false;
    }
    c.meter_id = static_cast<uint32_t>(id.asLargestInt());
    if (o.isMember("diode_output")) {
        const Json::Value& d = o["diode_output"];
        if (!d.isIntegral() || d.isBool() || d.asLargestInt() < 0 || d.asLargestInt() > 15) {
            error = "sim.json: \"online\".\"diode_output\" must be a relay output 0-15";
            return false;
        }
        c.diode_output = static_cast<unsigned>(d.asLargestInt());
    }
    if (!read_positive(o, "voltage_v", 10000, c.voltage_v, error) || !read_positive(o, "load_a", 10000, c.load_a, error) ||
        !read_positive(o, "short_current_a", 10000, c.short_current_a, error))
        return false;
    out = c;
    return true;
}

bool OnlineSide::control(const std::string& op, bool on, std::string& error) {
    if (!config_.enabled) {
        error = "this station's instrument has no UPS side (no \"online\" in sim.json)";
        return false;
    }
    if (op == "outage") {
        outage_ = on;
    } else if (op == "short") {
        short_ = on;
    } else {
        error = "unknown operation " + op + " (outage, short)";
        return false;
    }
    return true;
}

// An outage takes precedence over a short. With the string at 48 V and a 20 A load, an outage
// gives 48 V and 20 A with the diode on, 0 V and 0 A with it off.
OnlineFlow OnlineSide::flow(bool diode_on, double string_v, double charger_limit_v) const {
    OnlineFlow f;
    if (!config_.enabled) return f;
    const double mains_v = config_.voltage_v > 0 ? config_.voltage_v : charger_limit_v;
    if (outage_) {
        // The rectifier is down: the chargers lose their supply and the string carries the bus.
        f.chargers_fed = false;
        f.bus_v = diode_on ? string_v : 0.0;
        f.load_a = diode_on ? config_.load_a : 0.0;
    } else {
        // A short stops the chargers but leaves the bus at mains voltage; load_a stays 0 because
        // the string carries no load.
        f.chargers_fed = !short_;
        f.bus_v = mains_v;
    }
    return f;
}

Json::Value OnlineSide::status(const OnlineFlow& flow) const {
    Json::Value o(Json::objectValue);
    o["meter_id"] = config_.meter_id;
    o["outage"] = outage_;
    o["short"] = short_;
    o["bus_voltage"] = flow.bus_v;
    o["chargers_fed"] = flow.chargers_fed;
    return o;
}
