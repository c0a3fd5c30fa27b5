/*
 * Fills a SimNetConfig from a JSON file, section by section, with the struct's own defaults
 * standing in for keys that are absent. The typed readers share one template that checks a
 * member's type before converting it, and the first failing read ends the chain and leaves its
 * message in `error`. All values go into a local config that is copied to the caller after the
 * last check, so a refused file leaves the caller's struct as it was.
 */
#include "SimNetConfig.h"

#include <json/value.h>

#include "platform/sim/JsonFile.h"

namespace {

// A member of the expected type is read; an absent one keeps the default.
template <typename T>
bool read_member(const Json::Value& obj, const char* key, bool (Json::Value::*is)() const,
                 T (Json::Value::*as)() const, const char* kind, T& out, std::string& error) {
    // Only a missing key keeps the default: a key that is present with the value null goes on to
    // the type check and is refused.
    if (!obj.isMember(key)) return true;
    if (!(obj[key].*is)()) {
        error = std::string("\"") + key + "\" must be " + kind;
        return false;
    }
    out = (obj[key].*as)();
    return true;
}

bool read_string(const Json::Value& obj, const char* key, std::string& out, std::string& error) {
    return read_member<std::string>(obj, key, &Json::Value::isString, &Json::Value::asString, "a text", out, error);
}

bool read_int(const Json::Value& obj, const char* key, int& out, std::string& error) {
    return read_member<int>(obj, key, &Json::Value::isInt, &Json::Value::asInt, "an integer", out, error);
}

bool read_bool(const Json::Value& obj, const char* key, bool& out, std::string& error) {
    return read_member<bool>(obj, key, &Json::Value::isBool, &Json::Value::asBool, "true or false", out, error);
}

}  // namespace

bool modem_variant_known(const std::string& v) {
    return v == "registered" || v == "roaming" || v == "not-registered" || v == "no-sim" || v == "silent";
}

bool load_sim_net_config(const std::string& path, SimNetConfig& out, std::string& error) {
    Json::Value root;
    if (!read_json_file(path, root, error)) return false;
    if (!root.isObject()) {
        error = path + ": not a JSON object";
        return false;
    }
    SimNetConfig cfg;
    // An absent section is replaced by an empty object, so its reads find no members and leave the
    // defaults in place.
    const Json::Value wifi = root.get("wifi", Json::Value(Json::objectValue));
    const Json::Value modem = root.get("modem", Json::Value(Json::objectValue));
    const Json::Value eth = root.get("eth", Json::Value(Json::objectValue));
    if (!wifi.isObject() || !modem.isObject() || !eth.isObject()) {
        error = path + ": \"wifi\", \"modem\" and \"eth\" must be objects";
        return false;
    }
    // The && chain stops at the first bad value, so a later read cannot overwrite its message.
    bool ok = read_string(wifi, "mac", cfg.wifi.mac, error) && read_string(wifi, "lease", cfg.wifi.lease, error) &&
              read_string(modem, "variant", cfg.modem.variant, error) && read_int(modem, "csq", cfg.modem.csq, error) &&
              read_string(modem, "imei", cfg.modem.imei, error) && read_string(modem, "iccid", cfg.modem.iccid, error) &&
              read_bool(eth, "cable", cfg.eth.cable, error) && read_string(eth, "lease", cfg.eth.lease, error);
    if (ok && wifi.isMember("access_points")) {
        const Json::Value& aps = wifi["access_points"];
        if (!aps.isArray()) {
            error = "\"access_points\" must be a list";
            ok = false;
        }
        for (Json::ArrayIndex i = 0; ok && i < aps.size(); ++i) {
            SimAccessPoint ap;
            ok = aps[i].isObject() && read_string(aps[i], "ssid", ap.ssid, error) &&
                 read_string(aps[i], "psk", ap.psk, error) && read_int(aps[i], "rssi", ap.rssi, error);
            if (ok) cfg.wifi.access_points.push_back(ap);
        }
    }
    if (ok && !modem_variant_known(cfg.modem.variant)) {
        error = "unknown modem variant \"" + cfg.modem.variant + "\"";
        ok = false;
    }
    // The readers name only the key, so the path is put in front here: `"csq" must be an integer`
    // becomes `network.json: "csq" must be an integer`.
    if (!ok) {
        error = path + ": " + error;
        return false;
    }
    out = cfg;
    return true;
}
