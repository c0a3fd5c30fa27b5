// A recording stand-in for the host's device-command service: it keeps every cache write in call
// order and answers cache reads from what was written. Writes to keys listed in fail_keys are refused.
#pragma once
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "KRVDeviceIoControl.h"

class CacheRecordingHost final : public KRVDeviceIoControl {
public:
    struct CacheWrite {
        std::string key;
        std::string bytes;
        int flag;
    };

    int WriteDeviceCommand(uint32_t, int, std::string, int) override { return 0; }
    int SetDeviceBusy(uint32_t, int) override { return 0; }
    int ReportDeviceEvent(uint32_t, const std::string&, const std::string&) override { return 0; }
    int PublishDeviceData(uint32_t, uint32_t, const void*, int, int) override { return 0; }
    bool SetCache(const std::string& key, const char* data, int length, int flag) override {
        std::lock_guard<std::mutex> lock(mutex_);
        writes.push_back({key, std::string(data, static_cast<size_t>(length)), flag});
        if (fail_keys.count(key)) return false;
        cache[key] = writes.back().bytes;
        return true;
    }
    bool GetCache(const std::string& key, std::string& value) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++reads;
        auto it = cache.find(key);
        if (it == cache.end()) return false;
        value = it->second;
        return true;
    }

    std::vector<CacheWrite> writes;
    std::map<std::string, std::string> cache;
    std::set<std::string> fail_keys;
    int reads = 0;

private:
    std::mutex mutex_;
};
