// The host stand-in's device-command service: journals every call, keeps the key/value cache and the
// newest published work-data block, and hands module commands to the attached instrument (if any).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KRVDeviceIoControl.h"

class HostService : public KRVDeviceIoControl {
public:
    // Receives every module command; returns the command's result.
    using CommandSink = std::function<int(uint32_t data_id, int code, const std::string& payload, int n)>;

    explicit HostService(const std::string& station_dir);
    ~HostService();

    int WriteDeviceCommand(uint32_t data_id, int code, std::string payload, int n) override;
    int SetDeviceBusy(uint32_t data_id, int flag) override;
    int ReportDeviceEvent(uint32_t data_id, const std::string& title, const std::string& detail) override;
    int PublishDeviceData(uint32_t data_id, uint32_t sub_id, const void* data, int length, int flag) override;
    bool SetCache(const std::string& key, const char* data, int length, int flag) override;
    bool GetCache(const std::string& key, std::string& value) override;

    void set_command_sink(CommandSink sink);
    // Stamps the "<data id>:time" last-communication entry of a module.
    void stamp_communication(uint32_t data_id, long long epoch_seconds);
    // The newest published block (empty before the first publication).
    std::vector<uint8_t> last_block();
    // Writes the cache and the block files now, when they changed.
    void flush();

private:
    void flusher();

    std::string dir_;
    std::mutex mutex_;
    std::map<std::string, std::string> cache_;
    bool cache_dirty_ = false;
    std::vector<uint8_t> block_;
    bool block_dirty_ = false;
    CommandSink sink_;
    std::atomic<bool> running_{true};
    std::thread flusher_;
};
