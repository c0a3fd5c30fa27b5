// The entry points in their least form: they check the operation, fill what they know of the block and
// reach the command builder. Rebuilding the block from the stored template, the resume of a continued
// test and the pop-ups belong to the operator pages and replace the marked steps there.
#include "app/app_ctrl.h"

#include <cstring>
#include <string>

#include "controller/Corvane.h"
#include "controller/cc_log.h"
#include "controller/iface_control.h"
#include "controller/iface_process.h"
#include "workmode/Discharger.h"

dsg_start_parm dsg_start_data;
chg_start_parm chg_start_data;
cycle_start_parm cycle_start_data;

std::mutex& app_start_parm_mutex() {
    static std::mutex m;
    return m;
}

namespace {
// Until the pop-up windows exist the busy texts go to the log.
void busy_popup(const char* text) { LOG_WARN("%s", text); }
}  // namespace

int discharger_ctrl(int cmd, uint32_t tmp_index, dsg_start_parm* parm) {
    if (cmd < 1) return 1;
    if (cmd >= 5) {
        LOG_ERROR("discharger_ctrl CMD:%d is error...", cmd);
        return 1;
    }
    static const char* const busy[] = {"", "开始放电失败,设备繁忙", "停止放电失败,设备繁忙", "继续放电失败,设备繁忙",
                                       "退出放电失败,设备繁忙"};
    std::lock_guard<std::mutex> lock(app_start_parm_mutex());
    dsg_start_parm* block = parm != nullptr ? parm : &dsg_start_data;
    if (cmd == 1) {
        // Start: the block is rebuilt from the template (least form: the template index).
        block->device_model = static_cast<uint8_t>(g_device_model);
        block->discharge_tmp_index = static_cast<uint8_t>(tmp_index);
    }
    if (discharger_control(static_cast<uint8_t>(cmd), block) == 1) {
        busy_popup(busy[cmd]);
        return 1;
    }
    return 0;
}

int charger_ctrl(int cmd, uint32_t tmp_index, chg_start_parm* parm) {
    if (cmd < 1) return 1;
    if (cmd >= 5) {
        LOG_ERROR("charger_ctrl CMD:%d is error...", cmd);
        return 1;
    }
    static const char* const busy[] = {"", "开始充电失败,设备繁忙", "停止充电失败,设备繁忙", "继续充电失败,设备繁忙",
                                       "退出充电失败,设备繁忙"};
    std::lock_guard<std::mutex> lock(app_start_parm_mutex());
    chg_start_parm* block = parm != nullptr ? parm : &chg_start_data;
    if (cmd == 1) {
        block->device_model = static_cast<uint8_t>(g_device_model);
        block->charge_tmp_index = static_cast<uint8_t>(tmp_index);
    }
    if (charger_control(static_cast<uint8_t>(10 + cmd), block) == 1) {
        busy_popup(busy[cmd]);
        return 1;
    }
    return 0;
}

int cycle_ctrl(int cmd, uint32_t dsg_index, uint32_t chg_index, uint8_t order, uint16_t interval,
               uint16_t repeat) {
    (void)dsg_index;
    (void)chg_index;
    if (cmd > 4) {
        LOG_ERROR("cycle_ctrl CMD:%d is error...", cmd);
        return 1;
    }
    if (cmd < 1) return 0;
    std::lock_guard<std::mutex> lock(app_start_parm_mutex());
    std::memset(&cycle_start_data, 0, sizeof(cycle_start_data));
    cycle_start_data.operateOrder = order;
    cycle_start_data.transfer_interval = interval;
    cycle_start_data.repeat_set = order == 3 ? 3 : repeat;
    if (cmd == 1 || cmd == 3) {
        // Start and continue rebuild the rest from both templates (least form: the device model).
        cycle_start_data.device_model = static_cast<uint8_t>(g_device_model);
    }
    return cycle_control(static_cast<uint8_t>(20 + cmd), &cycle_start_data) == 1 ? 1 : 0;
}

int zephon_ctrl(int cmd, uint32_t tmp_index, void* parm) {
    (void)tmp_index;
    (void)parm;
    if (cmd > 5) {
        LOG_ERROR("zephon_ctrl CMD:%d is error...", cmd);
        return 1;
    }
    // Online actions: 31 start, 32 stop, 33 continue, 36 online charge, 34 exit.
    static const int action[] = {0, 31, 32, 33, 36, 34};
    static const char* const busy[] = {"", "开始放电失败,设备繁忙", "停止放电失败,设备繁忙", "继续放电失败,设备繁忙",
                                       "开始充电失败,设备繁忙", "退出放充电失败,设备繁忙"};
    if (cmd < 1) return 1;
    std::lock_guard<std::mutex> lock(app_start_parm_mutex());
    if (gCorvane == nullptr || gCorvane->submit_async_cmd(DATA_ID_ONLINE, action[cmd], "null\n") != 1) {
        busy_popup(busy[cmd]);
        return 1;
    }
    return 0;
}
