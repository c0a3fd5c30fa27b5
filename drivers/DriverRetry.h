// The retried, busy-marked command of the drivers that talk JSON to their first data id, and the
// check every driver makes before it addresses a module.
#pragma once
#include <cstdint>
#include <string>

#include "KRVDeviceIoControl.h"

// Whether data id `id` names a module. Data id 0 is no module (a kind that is not configured, such as
// the cell monitor the work mode stands in with when none is, or a position without a module): a
// command to it is not sent, neither marked busy, and the line "命令:<code> 未下发: 数据ID为0, 模块未配置"
// says so.
bool addresses_module(uint32_t id, int code);

// Tries one command to one data id until the host takes it (result 0 or more), each try counted off
// `tries_left`, so that several commands can share one budget. The device is marked busy around every
// write; each try logs "<success_text>,返回码为:N" or "<failure_text>,返回码为:N". True when one was taken.
bool send_counting_tries(KRVDeviceIoControl& host, uint32_t id, int code, const std::string& payload,
                         const std::string& success_text, const std::string& failure_text, int& tries_left);

// The same with a budget of its own of three tries.
inline bool send_with_three_tries(KRVDeviceIoControl& host, uint32_t id, int code, const std::string& payload,
                                  const std::string& success_text, const std::string& failure_text) {
    int tries = 3;
    return send_counting_tries(host, id, code, payload, success_text, failure_text, tries);
}
