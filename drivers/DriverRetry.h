// The retried, busy-marked command of the drivers that talk JSON to their first data id.
#pragma once
#include <cstdint>
#include <string>

#include "KRVDeviceIoControl.h"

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
