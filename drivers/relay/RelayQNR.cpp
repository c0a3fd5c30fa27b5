#include "drivers/relay/RelayQNR.h"

#include <chrono>
#include <cstring>
#include <thread>

#include <json/json.h>

#include "ground/cc_log.h"
#include "drivers/DriverRetry.h"

namespace {
constexpr int kRelayCommand = 310;
constexpr int kRelayTries = 3;
constexpr int kRelayFrameMin = 6;  // the output word sits at bytes 4-5
constexpr const char* kRelaySignalId = "150800310010";
}  // namespace

bool RelayQNR::relay_set(uint16_t index, int action) {
    std::lock_guard<std::mutex> serial(set_mutex_);
    if (!dm_) {
        LOG_ERROR("relay_set: driver not initialized, index:%d action:%d", index, action);
        return false;
    }
    uint16_t word;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        word = do_value_;
    }
    if (index < 16) {
        const uint16_t bit = static_cast<uint16_t>(1u << index);
        word = action != 0 ? static_cast<uint16_t>(word | bit) : static_cast<uint16_t>(word & ~bit);
    }

    Json::Value root;
    root["signal_id"] = kRelaySignalId;
    root["SetValue"] = static_cast<Json::UInt>(word);
    Json::FastWriter writer;
    const std::string payload = writer.write(root);

    if (!addresses_module(data_id_, kRelayCommand)) return false;
    int ret = 0;
    for (int attempt = 0; attempt < kRelayTries; ++attempt) {
        LOG_INFO("The: %d relay_set index:%d action:%d do_value:%d", attempt, index, action, word);
        ret = dm_->WriteDeviceCommand(data_id_, kRelayCommand, payload, 3);
        if (ret >= 0) {
            LOG_INFO("RET:%d The:%d relay_set index:%d action:%d success", ret, attempt, index, action);
            std::lock_guard<std::mutex> lock(mutex_);
            do_value_ = word;
            awaiting_report_ = true;
            return true;
        }
        LOG_WARN("relay_set failed, RET:%d, retry %d/%d...", ret, attempt + 1, kRelayTries);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    LOG_ERROR("relay_set failed after %d retries errcode:%d", kRelayTries, ret);
    return false;
}

int RelayQNR::relay_get_data(uint8_t /*id*/, const uint8_t* data, int len) {
    if (len < 1 || data == nullptr) return -1;
    if (cData_ == nullptr) {
        LOG_ERROR("relay_get_data: cData_ is nullptr");
        return -2;
    }
    if (len < kRelayFrameMin) {
        LOG_ERROR("relay_get_data: len:%d too short for the output word", len);
        return -1;
    }
    const uint16_t word = static_cast<uint16_t>(data[4] | (data[5] << 8));
    std::lock_guard<std::mutex> lock(mutex_);
    // A frame may have waited in the queue while a write went out: until the board reports the written
    // word, a frame that shows another one is older than the write and must not take it back (the next
    // write would be built on it). Once the board has caught up, its report is the word again.
    if (!awaiting_report_ || word == do_value_) {
        do_value_ = word;
        awaiting_report_ = false;
    }
    for (int n = 0; n < 8; ++n) cData_->relay_state[n] = static_cast<uint8_t>((word >> n) & 1u);
    cData_->fan_state = cData_->relay_state[5];
    return 0;
}

uint16_t RelayQNR::get_relay_value() {
    std::lock_guard<std::mutex> lock(mutex_);
    return do_value_;
}

std::unique_ptr<RelayBase> create_relay_qnr() { return std::make_unique<RelayQNR>(); }
