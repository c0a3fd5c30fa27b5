// A host service that holds one chosen write on its caller's thread, so that a test can put another
// thread's work (a stop, a timer handler) into the middle of an operation. Every call is passed on to
// a RecordingHost, which keeps the record; the held write is passed on once it is released.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "support/RecordingHost.h"

class HoldingHost final : public KRVDeviceIoControl {
public:
    using Match = std::function<bool(uint32_t data_id, int code, const std::string& payload)>;

    explicit HoldingHost(std::shared_ptr<RecordingHost> record) : record_(std::move(record)) {}

    // The first write that `hold` matches waits, before it reaches the record, until `release` matches
    // a later write of another thread (the other side has gone on past the held point), or until
    // `patience` has passed (the other side waits itself: a lock keeps it from going on).
    void hold_once(Match hold, Match release, std::chrono::milliseconds patience = std::chrono::milliseconds(500));
    // Waits until the held write is waiting (true), or gives up after `limit`.
    bool wait_until_held(std::chrono::milliseconds limit = std::chrono::milliseconds(30000));
    // Whether the held write was let go by a matching release (false: patience ran out).
    bool released_by_match() const;

    int WriteDeviceCommand(uint32_t data_id, int code, std::string payload, int n) override;
    int SetDeviceBusy(uint32_t data_id, int flag) override { return record_->SetDeviceBusy(data_id, flag); }
    int ReportDeviceEvent(uint32_t data_id, const std::string& title, const std::string& detail) override {
        return record_->ReportDeviceEvent(data_id, title, detail);
    }
    int PublishDeviceData(uint32_t data_id, uint32_t sub_id, const void* data, int length, int flag) override {
        return record_->PublishDeviceData(data_id, sub_id, data, length, flag);
    }
    bool SetCache(const std::string& key, const char* data, int length, int flag) override {
        return record_->SetCache(key, data, length, flag);
    }
    bool GetCache(const std::string& key, std::string& value) override { return record_->GetCache(key, value); }

private:
    std::shared_ptr<RecordingHost> record_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Match hold_;
    Match release_;
    std::chrono::milliseconds patience_{500};
    bool holding_ = false;
    bool released_ = false;
    bool released_by_match_ = false;
};
