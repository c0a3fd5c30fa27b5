// The host's device-command service: the only way the plug-in reaches the module buses,
// the host's event list, its published-data channel and its key/value cache.
#pragma once
#include <cstdint>
#include <string>

class KRVDeviceIoControl {
public:
    // Writes one command to a module; negative means failed, zero or more that it was taken.
    virtual int WriteDeviceCommand(uint32_t data_id, int code, std::string payload, int n) = 0;
    // Marks a module busy (1) or free (0) around a write.
    virtual int SetDeviceBusy(uint32_t data_id, int flag) = 0;
    // Adds an event to the host's event list.
    virtual int ReportDeviceEvent(uint32_t data_id, const std::string& title, const std::string& detail) = 0;
    // Publishes a data block; the host takes a copy at the call.
    virtual int PublishDeviceData(uint32_t data_id, uint32_t sub_id, const void* data, int length, int flag) = 0;
    // Stores bytes under a key of the host cache.
    virtual bool SetCache(const std::string& key, const char* data, int length, int flag) = 0;
    // Reads a key of the host cache; true when it exists.
    virtual bool GetCache(const std::string& key, std::string& value) = 0;

protected:
    ~KRVDeviceIoControl() = default;
};
