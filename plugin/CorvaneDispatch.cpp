// The host's command entry: remote JSON commands (data id 0, actions 200-245) are checked and turned
// into the command entry points; every other action of data id 0 goes straight to the work mode.
#include <climits>
#include <cstdlib>
#include <json/json.h>

#include "app/commands/app_ctrl.h"
#include "app/online/app_ups_ctrl.h"
#include "ground/JsonText.h"
#include "ground/LogText.h"
#include "ground/WorkCommands.h"
#include "ground/cc_log.h"
#include "plugin/Corvane.h"
#include "workmode/Discharger.h"

namespace {

// A member read through its text (a number or a string) as a leading decimal number; a missing
// member, null, boolean or text without leading digits gives 0, a text beyond the long long range
// that range's end.
long long json_leading_number(const Json::Value& root, const char* key) {
    if (!root.isObject() || !root.isMember(key)) return 0;
    const Json::Value& v = root[key];
    std::string text;
    if (v.isString()) text = v.asString();
    else if (v.isInt64()) text = std::to_string(v.asInt64());
    else if (v.isUInt64()) text = std::to_string(v.asUInt64());
    else if (v.isDouble()) text = v.asString();
    else return 0;
    return std::strtoll(text.c_str(), nullptr, 10);
}

int clamped(long long n, long long lo, long long hi) { return static_cast<int>(n < lo ? lo : n > hi ? hi : n); }

// A template number, cycle order, rest or repeat count: clamped to +-2^30, so that no value
// overflows on its way to the checks (a template number minus one stays an int).
int json_number(const Json::Value& root, const char* key) {
    const long long bound = 1LL << 30;
    return clamped(json_leading_number(root, key), -bound, bound);
}

// A device or station id: kept whole over the int's range (a text beyond it gives that range's end).
int json_id(const Json::Value& root, const char* key) {
    return clamped(json_leading_number(root, key), INT_MIN, INT_MAX);
}

bool plain_member(const Json::Value& root, const char* key) {
    if (!root.isObject() || !root.isMember(key)) return true;
    const Json::Value& v = root[key];
    return !v.isArray() && !v.isObject();
}

bool in(int action, int lo, int hi) { return action >= lo && action <= hi; }

}  // namespace

int Corvane::DeviceIoControl(int64_t data_id, int action, const std::string& text) {
    LOG_INFO("Corvane::DeviceIoControl,data_id:%lld action:%d str:%s", static_cast<long long>(data_id), action,
             log_text_head(text).c_str());
    if (data_id != 0) {
        LOG_ERROR("下发的设备ID:%lld", static_cast<long long>(data_id));
        return 2;
    }
    if (action < STATUS_REMOTE_FIRST || action > STATUS_REMOTE_LAST) {
        LOG_INFO("...... 本地下发命令 %d ......", action);
        return gControlDischarger->DeviceIoControl(data_id, action, text);
    }
    return remote_command(action, text);
}

int Corvane::remote_command(int action, const std::string& text) {
    static const char* const keys[] = {"dsg_template_id", "chg_template_id",  "ups_template_id", "operate_order",
                                       "transfer_interval", "repeat_set", "device_id", "station_id"};
    // A remote text is outside input: bounded and never able to throw out of here (a text nested
    // past the reader's depth limit is refused like any unreadable one).
    Json::Value root;
    bool ok = json_parse_bounded(text, root) && (root.isObject() || root.isNull());
    for (const char* key : keys) ok = ok && plain_member(root, key);
    if (!ok) {
        LOG_ERROR("远程下发的参数错误");
        return 1;
    }
    const int dsg = json_number(root, "dsg_template_id") - 1;
    const int chg = json_number(root, "chg_template_id") - 1;
    const int ups = json_number(root, "ups_template_id") - 1;
    const int operate_order = json_number(root, "operate_order");
    const int transfer_interval = json_number(root, "transfer_interval");
    const int repeat_set = json_number(root, "repeat_set");
    device_id.store(json_id(root, "device_id"));
    station_id.store(json_id(root, "station_id"));
    LOG_INFO("device_id:%d station_id:%d", device_id.load(), station_id.load());

    if (dsg > 7 || chg > 7 || ups > 7) {
        LOG_ERROR("远程下发的模版编号错误，dsg-id:%d  chg-id:%d ups-id:%d", dsg, chg, ups);
        return 2;
    }
    if (operate_order > 4 || operate_order < 0) {
        LOG_ERROR("远程下发的工作模式错误，%d", operate_order);
        return 3;
    }
    if (transfer_interval > 30 || transfer_interval < 0) {
        LOG_ERROR("远程下发的工作转换时间错误，%d 超过30分钟", transfer_interval);
        return 3;
    }
    if (repeat_set > 30 || repeat_set < 0) {
        LOG_ERROR("远程下发的循环次数错误，%d 超过30次", repeat_set);
        return 3;
    }
    // Every discharge and cycle code needs its discharge template, every charge and cycle code its
    // charge template, operation 0 included.
    const bool cycle = in(action, STATUS_REMOTE_CYCLE, STATUS_REMOTE_CYCLE_EXIT);
    if (dsg < 0 && (in(action, STATUS_REMOTE_DISCHARGE, STATUS_REMOTE_DISCHARGE_EXIT) || cycle)) {
        LOG_ERROR("远程下发的模版错误 小于 0 dsg_temp_id:%d", dsg);
        return 3;
    }
    if (chg < 0 && (in(action, STATUS_REMOTE_CHARGE, STATUS_REMOTE_CHARGE_EXIT) || cycle)) {
        LOG_ERROR("远程下发的模版错误 小于 0 chg_temp_id:%d", chg);
        return 3;
    }
    // The online charge needs no template.
    const bool online = in(action, STATUS_REMOTE_ZEPHON, STATUS_REMOTE_ZEPHON_EXIT) ||
                        in(action, STATUS_REMOTE_KWI, STATUS_REMOTE_KWI_EXIT);
    if (ups < 0 && online && action != STATUS_REMOTE_ZEPHON_CHARGE && action != STATUS_REMOTE_KWI_CHARGE) {
        LOG_ERROR("远程下发的模版错误 小于 0 ups_temp_id:%d", ups);
        return 3;
    }

    if (action % 10 == 0) return 0;
    if (in(action, STATUS_REMOTE_DISCHARGE_START, STATUS_REMOTE_DISCHARGE_EXIT)) {
        if (action == STATUS_REMOTE_DISCHARGE_EXIT) LOG_DEBUG("Corvane::DeviceIoControl STATUS_REMOTE_DISCHARGE_EXIT");
        return discharger_ctrl(action - STATUS_REMOTE_DISCHARGE, static_cast<uint32_t>(dsg), nullptr);
    }
    if (in(action, STATUS_REMOTE_CHARGE_START, STATUS_REMOTE_CHARGE_EXIT))
        return charger_ctrl(action - STATUS_REMOTE_CHARGE, static_cast<uint32_t>(chg), nullptr);
    if (in(action, STATUS_REMOTE_CYCLE_START, STATUS_REMOTE_CYCLE_EXIT))
        return cycle_ctrl(action - STATUS_REMOTE_CYCLE, static_cast<uint32_t>(dsg), static_cast<uint32_t>(chg),
                          static_cast<uint8_t>(operate_order), static_cast<uint16_t>(transfer_interval),
                          static_cast<uint16_t>(repeat_set));
    if (in(action, STATUS_REMOTE_ZEPHON_START, STATUS_REMOTE_ZEPHON_EXIT))
        return zephon_ctrl(action - STATUS_REMOTE_ZEPHON, static_cast<uint32_t>(ups), nullptr);
    if (in(action, STATUS_REMOTE_KWI_START, STATUS_REMOTE_KWI_EXIT))
        return zephon_ctrl(action - STATUS_REMOTE_KWI, static_cast<uint32_t>(ups), nullptr);
    LOG_INFO("...... 远程下发未知命令 %d ......", action);
    return 1;
}
