// A recording stand-in for the host's device-command service: every call is kept with its arguments
// in call order, and the results of WriteDeviceCommand (and of the other operations) can be scripted
// call by call, globally or per data id. Thread-safe, so work-mode threads may call it concurrently.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KRVDeviceIoControl.h"

class RecordingHost final : public KRVDeviceIoControl {
public:
    enum class Kind { Write, Busy, Event, Publish, SetCache, GetCache };

    struct Call {
        Kind kind = Kind::Write;
        uint32_t data_id = 0;   // Write, Busy, Event, Publish
        int code = 0;           // Write: command code
        std::string payload;    // Write: payload; Publish/SetCache: the bytes
        int n = 0;              // Write: n; Publish/SetCache: length
        int flag = 0;           // Busy: flag; Publish/SetCache: flag
        uint32_t sub_id = 0;    // Publish
        std::string title;      // Event
        std::string detail;     // Event
        std::string key;        // SetCache/GetCache
        int result = 0;         // what the call returned (bool as 0/1)
    };

    // KRVDeviceIoControl
    int WriteDeviceCommand(uint32_t data_id, int code, std::string payload, int n) override;
    int SetDeviceBusy(uint32_t data_id, int flag) override;
    int ReportDeviceEvent(uint32_t data_id, const std::string& title, const std::string& detail) override;
    int PublishDeviceData(uint32_t data_id, uint32_t sub_id, const void* data, int length, int flag) override;
    bool SetCache(const std::string& key, const char* data, int length, int flag) override;
    bool GetCache(const std::string& key, std::string& value) override;

    // --- scripting -------------------------------------------------------------------------------
    // Results of the next WriteDeviceCommand calls, in order, whatever their data id; once used up the
    // per-id script, then the default result apply.
    void script_writes(const std::vector<int>& results);
    // Results of the next writes to one data id (taken before the global script).
    void script_writes_to(uint32_t data_id, const std::vector<int>& results);
    // Result of every write to one data id once its script is used up (e.g. a module that refuses).
    void set_write_result_for(uint32_t data_id, int result);
    // Result of writes without a script (0 at construction).
    void set_write_default(int result);
    // A callback that decides every write's result (runs before the scripts when set; return true
    // and set `result` to use it, false to fall through to the scripts). It runs under the host's lock:
    // it must not call the host itself.
    void set_write_handler(std::function<bool(const Call&, int& result)> handler);
    void set_busy_result(int result);
    void set_event_result(int result);
    void set_publish_result(int result);
    void set_setcache_result(bool result);
    // Cache content seen by GetCache (SetCache also stores into it when it succeeds).
    void set_cache(const std::string& key, const std::string& value);
    void erase_cache(const std::string& key);

    // --- inspection ------------------------------------------------------------------------------
    std::vector<Call> calls() const;
    std::vector<Call> calls_of(Kind kind) const;
    std::vector<Call> writes() const { return calls_of(Kind::Write); }
    std::vector<Call> writes_to(uint32_t data_id) const;
    std::vector<Call> events() const { return calls_of(Kind::Event); }
    size_t call_count() const;
    // One line per recorded call (Write/Busy/Event only unless `all`):
    //   "busy 11 1", "write 11 50 [F4 01] n=5", "write 7 51 {"a":1}\n n=5" (payloads of printable ASCII
    //   and well-formed UTF-8 as
    //   text with "\n" for a line feed), "event 11 <title>|<detail>".
    std::vector<std::string> trace(bool all = false) const;
    // Forgets the recorded calls (the scripts and the cache stay).
    void clear_calls();

    // Payload text of a recorded call in the trace notation.
    static std::string payload_text(const std::string& payload);
    // "F4 01" for the two bytes 0xF4 0x01.
    static std::string hex(const std::string& bytes);

private:
    int next_write_result(const Call& call);

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::deque<int> write_script_;
    std::map<uint32_t, std::deque<int>> write_script_by_id_;
    std::map<uint32_t, int> write_result_by_id_;
    int write_default_ = 0;
    std::function<bool(const Call&, int&)> write_handler_;
    int busy_result_ = 0;
    int event_result_ = 0;
    int publish_result_ = 0;
    bool setcache_result_ = true;
    std::map<std::string, std::string> cache_;
};
