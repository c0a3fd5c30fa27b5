/*
 * Sends a module command through the host and repeats a refused one while the caller's budget
 * lasts; a data id of 0 is stopped before the loop and uses up no try.
 */
#include "drivers/DriverRetry.h"

#include "ground/cc_log.h"

bool addresses_module(uint32_t id, int code) {
    if (id != 0) return true;
    LOG_WARN("命令:%d 未下发: 数据ID为0, 模块未配置", code);
    return false;
}

bool send_counting_tries(KRVDeviceIoControl& host, uint32_t id, int code, const std::string& payload,
                         const std::string& success_text, const std::string& failure_text, int& tries_left) {
    if (!addresses_module(id, code)) return false;
    while (tries_left > 0) {
        host.SetDeviceBusy(id, 1);
        const int ret = host.WriteDeviceCommand(id, code, payload, 5);
        host.SetDeviceBusy(id, 0);
        // A successful try counts too: from a budget of 3, a command taken on its second try
        // leaves 1.
        --tries_left;
        if (ret >= 0) {
            LOG_INFO("%s,返回码为:%d", success_text, ret);
            return true;
        }
        LOG_ERROR("%s,返回码为:%d", failure_text, ret);
    }
    return false;
}
