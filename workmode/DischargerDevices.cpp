// The channel map of the history database, and the drivers of the group boards and the cell monitor.
#include "workmode/Discharger.h"

#include <string>

#include "ground/cc_log.h"
#include "workmode/WorkModeServices.h"

namespace {
// The channel-map keys of the history database with their defaults; entry 0 is the beep state.
struct ChannelKey {
    const char* key;
    unsigned default_value;
    int voltage_selector;  // index into voltage_channel_select, -1 none
    int current_selector;  // index into current_channel_select, -1 none
};
const ChannelKey kChannelKeys[9] = {
    {"beep_state", 0, -1, -1},  {"chl_dsg_vol", 1, 0, -1}, {"chl_dsg_cur", 3, -1, 0},
    {"chl_chg_vol", 7, 1, -1},  {"chl_chg_cur", 7, -1, 1}, {"chl_bat_vol", 1, 2, -1},
    {"chl_pos_cur", 1, -1, 2},  {"chl_onl_vol", 2, 3, -1}, {"chl_neg_cur", 2, -1, 3},
};
constexpr unsigned kMaxChannel = 12;

// A decimal unsigned number making up the whole text, at most 12.
bool parse_channel(const std::string& text, unsigned& out) {
    if (text.empty()) return false;
    unsigned v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > kMaxChannel) return false;
    }
    out = v;
    return true;
}
}  // namespace

// ====================================================================================================
// Channel map

void Discharger::get_channel_config() {
    std::string values[9];
    for (int k = 0; k < 9; ++k) {
        const ChannelKey& ck = kChannelKeys[k];
        values[k] = wm_services::config_get(ck.key);
        if (values[k].empty()) {
            const std::string def = std::to_string(ck.default_value);
            LOG_ERROR("channel config key is missing or empty, restoring default, key:%s value:%s", ck.key,
                      def.c_str());
            if (!wm_services::config_set(ck.key, def))
                LOG_ERROR("restore channel config failed, key:%s value:%s", ck.key, def.c_str());
            values[k] = def;
        }
    }
    uint8_t selected[9] = {};
    for (int k = 1; k < 9; ++k) {
        const ChannelKey& ck = kChannelKeys[k];
        unsigned value = 0;
        if (!parse_channel(values[k], value)) {
            const std::string def = std::to_string(ck.default_value);
            LOG_ERROR("invalid channel config, key:%s value:%s, restoring default:%s", ck.key, values[k].c_str(),
                      def.c_str());
            if (!wm_services::config_set(ck.key, def))
                LOG_ERROR("restore invalid channel config failed, key:%s value:%s", ck.key, def.c_str());
            value = ck.default_value;
        }
        LOG_INFO("%s:%u", ck.key, value);
        selected[k] = static_cast<uint8_t>(value);
    }
    std::lock_guard<std::mutex> lock(core.work_data_mutex());
    for (int k = 1; k < 9; ++k) {
        const ChannelKey& ck = kChannelKeys[k];
        if (ck.voltage_selector >= 0) work_data.voltage_channel_select[ck.voltage_selector] = selected[k];
        if (ck.current_selector >= 0) work_data.current_channel_select[ck.current_selector] = selected[k];
    }
}

// ====================================================================================================
// Driver access

GroupBase* Discharger::getGroupDevice() {
    if (!core.group_driver) return nullptr;
    if (!core.group_ready) {
        LOG_ERROR("GroupBase::group_init 失败");
        return nullptr;
    }
    return core.group_driver.get();
}

BatteryBase* Discharger::getBatteryDevice() { return core.battery_driver.get(); }

bool Discharger::acquireGroupProtocolData(uint32_t data_id, const uint8_t* data, int length, GroupData& out) {
    GroupBase* group = getGroupDevice();
    return group != nullptr && group->group_get_data(data_id, data, length, out) == 0;
}

float Discharger::applyGroupRatio(float value, int ratio) const {
    if (core.group_driver && core.group_driver->get_model() == "GROUP-TEST") return value;
    return static_cast<float>(ratio) * value;
}
