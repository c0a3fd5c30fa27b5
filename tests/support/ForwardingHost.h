// A host service that passes every call on to a RecordingHost, which keeps the record; a test derives
// from it to change one call (hold it, slow it down) and leaves the rest as they are.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "support/RecordingHost.h"

class ForwardingHost : public KRVDeviceIoControl {
public:
    explicit ForwardingHost(std::shared_ptr<RecordingHost> record) : record_(std::move(record)) {}

    int WriteDeviceCommand(uint32_t data_id, int code, std::string payload, int n) override {
        return record_->WriteDeviceCommand(data_id, code, std::move(payload), n);
    }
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

protected:
    std::shared_ptr<RecordingHost> record_;
};
