/*
 * Turns a numbered command into a host code and a 16-bit value, then writes it to a run of modules
 * in array order. Both public senders check their arguments, convert module numbers to array
 * positions and hand over to fsb_send, which stops at the first module that is absent or refuses
 * three times. fsb_current_cal sends nothing; it only works out how many modules to use and the
 * setpoint for each.
 */
#include "drivers/fsb/FsbCommand.h"

#include <string>

#include "ground/cc_log.h"
#include "drivers/DriverRetry.h"
#include "drivers/DriverUtil.h"

namespace {

// Host code and 16-bit value of a numbered command; false for an unknown number.
bool fsb_command(uint8_t cmd, uint32_t param, int& code, uint16_t& value) {
    // Codes 60 and 58 take a fixed value that selects the action, so param counts only for
    // commands 3 and 4, where 70000 goes out as 65535.
    switch (cmd) {
        case 0: code = 60; value = 0; return true;
        case 1: code = 60; value = 1; return true;
        case 2: code = 60; value = 2; return true;
        case 3: code = 50; value = saturate_u16(param); return true;
        case 4: code = 52; value = saturate_u16(param); return true;
        case 5: code = 58; value = 1; return true;
        case 6: code = 58; value = 0; return true;
        default: return false;
    }
}

// Sends to the array positions p = begin, begin+1, ... while p < end, p counted in 8 bits.
int fsb_send(const std::shared_ptr<KRVDeviceIoControl>& dm, uint32_t* device_id, uint8_t cmd, uint8_t begin,
             uint8_t end, int addressed, uint32_t param) {
    int code = 0;
    uint16_t value = 0;
    if (!fsb_command(cmd, param, code, value)) {
        LOG_ERROR("fsb_issue_cmd: 未知命令 CMD:%d", cmd);
        return 1;
    }
    // A missing host matters only when there is something to send; an empty run with a known
    // command returns 0.
    if (!dm && begin < end) {
        LOG_ERROR("fsb_issue_cmd: 主机服务为空指针 CMD:%d", cmd);
        return 1;
    }
    const std::string payload = u16_payload(value);
    // p cannot wrap inside the loop, since end is at most 255 and p stops there.
    for (uint8_t p = begin; p < end; ++p) {
        const int module = p + 1;
        // Modules earlier in the run have already taken the command when a later one fails here or
        // below, and nothing is undone.
        if (!addresses_module(device_id[p], code)) {
            LOG_ERROR("模块%d 命令下发失败（无此模块）", module);
            return 1;
        }
        bool accepted = false;
        for (int t = 1; t <= 3; ++t) {
            LOG_INFO("下发命令：command=%d, 模块序号=%d, 设备ID=%d, 参数=%d, 重试次数=%d", cmd, module, device_id[p], param,
                     t);
            // The busy mark is set and cleared within each try, so it is down again whether the
            // write succeeded or not.
            dm->SetDeviceBusy(device_id[p], 1);
            int ret = dm->WriteDeviceCommand(device_id[p], code, payload, 5);
            dm->SetDeviceBusy(device_id[p], 0);
            if (ret == 0) {
                LOG_INFO("模块%d 命令下发成功，返回码:%d", module, ret);
                accepted = true;
                break;
            }
            LOG_ERROR("模块%d 命令下发失败，错误码:%d，当前重试第%d次", module, ret, t);
        }
        if (!accepted) {
            LOG_ERROR("模块%d 命令下发失败（已重试%d次）", module, 3);
            return 1;
        }
    }
    LOG_INFO("所有%d个模块命令下发成功", addressed);
    return 0;
}

}  // namespace

int fsb_current_cal(uint8_t in_module_num, float current, uint16_t module_max_current, uint8_t* out_module_num,
                    uint16_t* out_setpoint) {
    if (out_module_num == nullptr || out_setpoint == nullptr) {
        LOG_ERROR("fsb_current_cal: 输出参数为空指针");
        return 0;
    }
    if (in_module_num == 0 || module_max_current == 0) {
        LOG_ERROR("fsb_current_cal: 无效参数 in_module_num=%d, module_max_current=%d", in_module_num,
                  module_max_current);
        return 0;
    }
    // For 60 A over 3 modules rated 50 A, base is 60 * 1000 / 50 = 1200 and each module gets 400,
    // or 40 % of its rating. For 10 A, one module alone gets 200.
    const float base = current * 1000.0f / static_cast<float>(module_max_current);
    uint8_t used;
    float setpoint_f;
    // Negative currents also take this branch, and the saturation below turns their setpoint into
    // 0.
    if (current < 20.0f) {
        used = 1;
        setpoint_f = base;
    } else {
        used = in_module_num;
        setpoint_f = base / static_cast<float>(in_module_num);
    }
    const uint16_t setpoint = saturating_cast<uint16_t>(setpoint_f);
    LOG_INFO("当前模块数量:%d 使用模块数:%d 模块电流为:%f A, 设置百分比为：%f‰", in_module_num, used, current,
             setpoint / 10.0f);
    *out_module_num = used;
    *out_setpoint = setpoint;
    return 1;
}

int fsb_issue_cmd(std::shared_ptr<KRVDeviceIoControl> driver_manager, uint32_t* device_id, uint8_t cmd, uint8_t n,
                  uint32_t param) {
    if (device_id == nullptr) {
        LOG_ERROR("fsb_issue_cmd: device_id为空指针");
        return 1;
    }
    if (n == 0) {
        LOG_ERROR("fsb_issue_cmd: 无效模块数 CMD:%d, ModuleNum:%d, Param:%d", cmd, n, param);
        return 1;
    }
    LOG_INFO("fsb_issue_cmd: 开始下发命令 CMD:%d, ModuleNum:%d, Param:%d", cmd, n, param);
    return fsb_send(driver_manager, device_id, cmd, 0, n, n, param);
}

// Modules 2..4 become positions 1 to 3, and the success line counts 4 - 2 + 1 = 3. With first one
// above last the run is empty, and a known command returns 0.
int fsb_issue_specific_cmd(std::shared_ptr<KRVDeviceIoControl> driver_manager, uint32_t* device_id, uint8_t cmd,
                           uint8_t first, uint8_t last, uint32_t param) {
    if (device_id == nullptr) {
        LOG_ERROR("fsb_issue_cmd: device_id为空指针");
        return 1;
    }
    if (last == 0) {
        LOG_ERROR("fsb_issue_cmd: 无效模块数 CMD:%d,", last);
        return 1;
    }
    LOG_INFO("fsb_issue_cmd: 开始下发命令 CMD:%d, BeginAddr:%d, EndAddr:%d, Param:%d", cmd, first, last, param);
    // Positions first-1 .. last-1 in 8 bits: a first of 0 wraps to 255 and addresses nobody.
    return fsb_send(driver_manager, device_id, cmd, static_cast<uint8_t>(first - 1), last,
                    static_cast<int>(last) - static_cast<int>(first) + 1, param);
}
