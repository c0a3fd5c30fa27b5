/*
 * Turns the settings document into a checked SimConfig. load_sim_config() reads the file and hands
 * the document to parse_sim_config(), which passes most keys through small readers that share one
 * convention: a missing key succeeds and leaves the default, a bad value fails with a message
 * naming the key. Parsing stops at the first failure, and the caller's configuration is replaced
 * only after everything has passed.
 */
#include "SimConfig.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <json/reader.h>

#include "platform/sim/JsonFile.h"

namespace {
// Both limits are allowed values. `out` is written only on success, so the caller's default
// survives a missing or refused key.
bool read_number(const Json::Value& root, const char* key, double min, double max, double& out,
                 std::string& error) {
    if (!root.isMember(key)) return true;
    const Json::Value& v = root[key];
    // Booleans are ruled out by name so that true cannot pass as 1.
    if (!v.isNumeric() || v.isBool()) {
        error = std::string("sim.json: \"") + key + "\" must be a number";
        return false;
    }
    const double d = v.asDouble();
    // Written as a negated range test so that NaN fails as well.
    if (!(d >= min && d <= max)) {
        error = std::string("sim.json: \"") + key + "\" must lie between " + std::to_string(min) + " and " +
                std::to_string(max);
        return false;
    }
    out = d;
    return true;
}

bool read_bool(const Json::Value& root, const char* key, bool& out, std::string& error) {
    if (!root.isMember(key)) return true;
    if (!root[key].isBool()) {
        error = std::string("sim.json: \"") + key + "\" must be true or false";
        return false;
    }
    out = root[key].asBool();
    return true;
}

bool read_unsigned(const Json::Value& root, const char* key, unsigned min, unsigned max, unsigned& out,
                   std::string& error) {
    if (!root.isMember(key)) return true;
    const Json::Value& v = root[key];
    // The limits are compared in 64 bits before the cast, so -1 or 4294967296 is refused instead
    // of wrapping to a value in range.
    if (!v.isIntegral() || v.isBool() || v.asLargestInt() < min || v.asLargestInt() > max) {
        error = std::string("sim.json: \"") + key + "\" must be a whole number from " + std::to_string(min) +
                " to " + std::to_string(max);
        return false;
    }
    out = static_cast<unsigned>(v.asLargestInt());
    return true;
}
}  // namespace

const char* chemistry_name(Chemistry c) {
    switch (c) {
        case Chemistry::LeadAcid: return "lead-acid";
        case Chemistry::LiFePO4: return "lifepo4";
        case Chemistry::NMC: return "nmc";
    }
    return "lead-acid";
}

// Matches exactly, including case; an unknown name leaves `out` alone.
bool parse_chemistry(const std::string& name, Chemistry& out) {
    if (name == "lead-acid") {
        out = Chemistry::LeadAcid;
    } else if (name == "lifepo4" || name == "lithium") {
        out = Chemistry::LiFePO4;
    } else if (name == "nmc") {
        out = Chemistry::NMC;
    } else {
        return false;
    }
    return true;
}

bool parse_sim_config(const Json::Value& root, SimConfig& out, std::string& error) {
    if (!root.isObject()) {
        error = "sim.json: not a JSON object";
        return false;
    }
    // Filled in place of `out`, so an error halfway leaves the caller with its old settings, not a
    // mixture.
    SimConfig c;
    BatteryConfig& b = c.battery;
    if (root.isMember("chemistry")) {
        if (!root["chemistry"].isString() || !parse_chemistry(root["chemistry"].asString(), b.chemistry)) {
            error = "sim.json: \"chemistry\" must be \"lead-acid\", \"lifepo4\" (or \"lithium\") or \"nmc\"";
            return false;
        }
    }
    // read_unsigned() writes to a plain unsigned, while the mask's field has 16 bits. These copies
    // start from the defaults, so that missing keys still keep them when they are stored back.
    unsigned seed = b.seed, air = c.air_switch_output, chg = c.charger_output, mask = c.channel_mask;
    // The chain stops at the first key that fails, so `error` describes that one.
    if (!read_unsigned(root, "cells", 1, 480, b.cells, error) ||
        !read_number(root, "capacity_ah", 0.001, 100000, b.capacity_ah, error) ||
        !read_number(root, "internal_resistance_ohm", 0, 10, b.resistance_ohm, error) ||
        !read_number(root, "cell_spread", 0, 0.5, b.cell_spread, error) ||
        !read_number(root, "initial_soc", 0, 1, b.initial_soc, error) ||
        !read_unsigned(root, "seed", 0, 0xFFFFFFFFu, seed, error) ||
        !read_number(root, "frame_period_s", 0.05, 3600, c.frame_period_s, error) ||
        !read_unsigned(root, "cells_per_module", 0, 480, c.cells_per_module, error) ||
        !read_unsigned(root, "air_switch_output", 0, 15, air, error) ||
        !read_unsigned(root, "charger_output", 0, 15, chg, error) ||
        !read_unsigned(root, "channel_mask", 0, 0xFFFF, mask, error) ||
        !read_number(root, "charger_voltage_limit_v", 0, 10000, c.charger_voltage_limit_v, error))
        return false;
    b.seed = seed;
    c.air_switch_output = air;
    c.charger_output = chg;
    // Nothing is lost in the cast: the limit above is 0xFFFF.
    c.channel_mask = static_cast<uint16_t>(mask);
    if (!read_bool(root, "journal_frames", c.journal_frames, error) || !read_bool(root, "display", c.display, error) ||
        !read_bool(root, "usb_disk", c.usb_disk, error))
        return false;
    if (!parse_online_config(root, c.online, error)) return false;
    if (root.isMember("modules")) {
        const Json::Value& mods = root["modules"];
        if (!mods.isObject()) {
            error = "sim.json: \"modules\" must be an object keyed by data id";
            return false;
        }
        for (const auto& key : mods.getMemberNames()) {
            char* end = nullptr;
            errno = 0;
            const unsigned long long id = std::strtoull(key.c_str(), &end, 10);
            // strtoull would accept a leading blank or sign and wrap "-1" to a huge number, so the
            // first character must be a digit. The end check refuses "12a", and errno catches a
            // number too long for 64 bits.
            if (key.empty() || !std::isdigit(static_cast<unsigned char>(key[0])) || *end != 0 || errno != 0 ||
                id > 0xFFFFFFFFull || !mods[key].isObject()) {
                error = "sim.json: \"modules\" entry \"" + key + "\" needs a decimal data id and an object";
                return false;
            }
            // Relies on frame_period_s having been read above. A module entry without "period_s"
            // is still stored, with that common period.
            double period = c.frame_period_s;
            if (!read_number(mods[key], "period_s", 0.05, 3600, period, error)) return false;
            // "7" and "07" name the same id; the one visited later wins.
            c.module_period_s[static_cast<uint32_t>(id)] = period;
        }
    }
    out = c;
    return true;
}

// Failures to read carry the real path, while errors in the contents start with "sim.json"
// whatever the file is called.
bool load_sim_config(const std::string& path, SimConfig& out, std::string& error) {
    Json::Value root;
    if (!read_json_file(path, root, error)) return false;
    return parse_sim_config(root, out, error);
}
