/*
 * Writes one caller-chosen command code with one 16-bit word to a run of modules, in array order.
 * Both public functions reduce their module numbers to a half-open range of positions, and
 * send_range does the checks, the tries and the logging. A failure ends the run at once, leaving
 * the modules before it with the command already accepted.
 */
#include "drivers/fsb/FsbKwiCommand.h"

#include <string>

#include "ground/cc_log.h"
#include "drivers/DriverRetry.h"
#include "drivers/DriverUtil.h"

namespace {

// Positions [begin, end) of the id array; `addressed` is the count printed in the success line.
int send_range(const std::shared_ptr<KRVDeviceIoControl>& dm, uint32_t* ids, uint32_t code, unsigned begin,
               unsigned end, int addressed, uint32_t param) {
    // Answered before the pointers are checked, so an empty run succeeds even with a null host or
    // a null id list.
    if (begin >= end) {
        LOG_INFO("所有%d个模块命令下发成功", addressed);
        return 0;
    }
    if (!dm || ids == nullptr) {
        LOG_ERROR("send_cmd_to_module: 主机服务或设备ID为空指针 command=%d", code);
        return 1;
    }
    const std::string payload = u16_payload(saturate_u16(param));
    for (unsigned p = begin; p < end; ++p) {
        if (!addresses_module(ids[p], static_cast<int>(code))) {
            LOG_ERROR("模块%d 命令下发失败（无此模块）", p + 1);
            return 1;
        }
        bool accepted = false;
        for (int t = 1; t <= 3; ++t) {
            LOG_INFO("下发命令：command=%d, 模块序号=%d, 设备ID=%d, 参数=%d, 重试次数=%d", code, p + 1, ids[p], param, t);
            // Marked anew for each try and released straight after the write, so no exit from the
            // loop leaves a module busy.
            dm->SetDeviceBusy(ids[p], 1);
            int ret = dm->WriteDeviceCommand(ids[p], static_cast<int>(code), payload, 5);
            dm->SetDeviceBusy(ids[p], 0);
            if (ret == 0) {
                LOG_INFO("模块%d 命令下发成功，返回码:%d", p + 1, ret);
                accepted = true;
                break;
            }
            LOG_ERROR("模块%d 命令下发失败，错误码:%d，当前重试第%d次", p + 1, ret, t);
        }
        if (!accepted) {
            LOG_ERROR("模块%d 命令下发失败（已重试%d次）", p + 1, 3);
            return 1;
        }
    }
    LOG_INFO("所有%d个模块命令下发成功", addressed);
    return 0;
}

}  // namespace

int send_cmd_to_module(std::shared_ptr<KRVDeviceIoControl> driver_manager, uint32_t* ids, uint32_t code,
                       uint8_t count, uint32_t param) {
    return send_range(driver_manager, ids, code, 0, count, count, param);
}

int send_cmd_to_specific_module(std::shared_ptr<KRVDeviceIoControl> driver_manager, uint32_t* ids, uint32_t code,
                                uint8_t first, uint8_t last, uint32_t param) {
    // Module numbers start at 1: a first of 0 addresses nobody rather than reading before the array.
    unsigned begin = first == 0 ? 0u : static_cast<unsigned>(first) - 1u;
    unsigned end = first == 0 ? 0u : static_cast<unsigned>(last);
    // Compared before subtracting because the values are unsigned: first 5, last 3 gives begin 4
    // and end 3, counted as 0 instead of wrapping. Modules 2..4 give 1 and 4, so 3.
    int addressed = end > begin ? static_cast<int>(end - begin) : 0;
    return send_range(driver_manager, ids, code, begin, end, addressed, param);
}
