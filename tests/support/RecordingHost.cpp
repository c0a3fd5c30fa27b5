/*
 * Stands in for the host service: a call is stored with its arguments and the result it was given,
 * in the order of arrival. Results come from what the test set beforehand, and cache reads from a
 * map that SetCache and the test both fill. One mutex guards the record, the results and the
 * cache, so calls may come from several threads while the test reads copies. trace turns the
 * record into lines of text for comparison.
 */
#include "support/RecordingHost.h"

#include <cstdio>

// Picks the result by precedence: the handler, the queue of this data id, the common queue, the
// fixed result of the id, then the default. With {1, 2} queued for an id and {3} in the common
// queue, three writes to that id return 1, 2 and 3, and the fourth its fixed result or the
// default.
int RecordingHost::next_write_result(const Call& call) {
    if (write_handler_) {
        int r = 0;
        // The handler decides only when it returns true; otherwise its r is dropped and the queues
        // are asked. It runs with mutex_ held, so it must not call back into this object.
        if (write_handler_(call, r)) return r;
    }
    auto it = write_script_by_id_.find(call.data_id);
    // A used-up queue stays in the map but empty, and the search goes on as if the id had none.
    if (it != write_script_by_id_.end() && !it->second.empty()) {
        int r = it->second.front();
        it->second.pop_front();
        return r;
    }
    if (!write_script_.empty()) {
        int r = write_script_.front();
        write_script_.pop_front();
        return r;
    }
    auto fixed = write_result_by_id_.find(call.data_id);
    if (fixed != write_result_by_id_.end()) return fixed->second;
    return write_default_;
}

int RecordingHost::WriteDeviceCommand(uint32_t data_id, int code, std::string payload, int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    Call c;
    c.kind = Kind::Write;
    c.data_id = data_id;
    c.code = code;
    c.payload = std::move(payload);
    c.n = n;
    // Asked once the other fields are filled, because the handler sees the whole call; the call
    // itself is not yet in the record then.
    c.result = next_write_result(c);
    calls_.push_back(c);
    return c.result;
}

int RecordingHost::SetDeviceBusy(uint32_t data_id, int flag) {
    std::lock_guard<std::mutex> lock(mutex_);
    Call c;
    c.kind = Kind::Busy;
    c.data_id = data_id;
    c.flag = flag;
    c.result = busy_result_;
    calls_.push_back(c);
    return c.result;
}

int RecordingHost::ReportDeviceEvent(uint32_t data_id, const std::string& title, const std::string& detail) {
    std::lock_guard<std::mutex> lock(mutex_);
    Call c;
    c.kind = Kind::Event;
    c.data_id = data_id;
    c.title = title;
    c.detail = detail;
    c.result = event_result_;
    calls_.push_back(c);
    return c.result;
}

int RecordingHost::PublishDeviceData(uint32_t data_id, uint32_t sub_id, const void* data, int length, int flag) {
    std::lock_guard<std::mutex> lock(mutex_);
    Call c;
    c.kind = Kind::Publish;
    c.data_id = data_id;
    c.sub_id = sub_id;
    // Null data or a length of 0 or less leaves the payload empty, while n still records the
    // length as it was passed.
    if (data != nullptr && length > 0) c.payload.assign(static_cast<const char*>(data), static_cast<size_t>(length));
    c.n = length;
    c.flag = flag;
    c.result = publish_result_;
    calls_.push_back(c);
    return c.result;
}

bool RecordingHost::SetCache(const std::string& key, const char* data, int length, int flag) {
    std::lock_guard<std::mutex> lock(mutex_);
    Call c;
    c.kind = Kind::SetCache;
    c.key = key;
    if (data != nullptr && length > 0) c.payload.assign(data, static_cast<size_t>(length));
    c.n = length;
    c.flag = flag;
    c.result = setcache_result_ ? 1 : 0;
    calls_.push_back(c);
    // A refused call is recorded too, but the cache keeps its earlier value.
    if (setcache_result_) cache_[key] = c.payload;
    return setcache_result_;
}

bool RecordingHost::GetCache(const std::string& key, std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    Call c;
    c.kind = Kind::GetCache;
    c.key = key;
    auto it = cache_.find(key);
    c.result = it != cache_.end() ? 1 : 0;
    // On a miss the caller's value is left untouched, and the call is recorded with result 0.
    if (it != cache_.end()) value = it->second;
    calls_.push_back(c);
    return c.result != 0;
}

void RecordingHost::script_writes(const std::vector<int>& results) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Adds behind the results still waiting, so several calls build one sequence.
    write_script_.insert(write_script_.end(), results.begin(), results.end());
}

void RecordingHost::script_writes_to(uint32_t data_id, const std::vector<int>& results) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& q = write_script_by_id_[data_id];
    q.insert(q.end(), results.begin(), results.end());
}

void RecordingHost::set_write_result_for(uint32_t data_id, int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Unlike a queued result this one is not used up; it answers until it is set again.
    write_result_by_id_[data_id] = result;
}

void RecordingHost::set_write_default(int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    write_default_ = result;
}

void RecordingHost::set_write_handler(std::function<bool(const Call&, int&)> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    write_handler_ = std::move(handler);
}

void RecordingHost::set_busy_result(int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_result_ = result;
}

void RecordingHost::set_event_result(int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    event_result_ = result;
}

void RecordingHost::set_publish_result(int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    publish_result_ = result;
}

void RecordingHost::set_setcache_result(bool result) {
    std::lock_guard<std::mutex> lock(mutex_);
    setcache_result_ = result;
}

void RecordingHost::set_cache(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Fills the cache without leaving a call in the record, and regardless of setcache_result_.
    cache_[key] = value;
}

void RecordingHost::erase_cache(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    cache_.erase(key);
}

std::vector<RecordingHost::Call> RecordingHost::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so the test can walk through it while other threads go on recording.
    return calls_;
}

std::vector<RecordingHost::Call> RecordingHost::calls_of(Kind kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Call> out;
    for (const auto& c : calls_)
        if (c.kind == kind) out.push_back(c);
    return out;
}

std::vector<RecordingHost::Call> RecordingHost::writes_to(uint32_t data_id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Call> out;
    for (const auto& c : calls_)
        if (c.kind == Kind::Write && c.data_id == data_id) out.push_back(c);
    return out;
}

size_t RecordingHost::call_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
}

void RecordingHost::clear_calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

std::string RecordingHost::hex(const std::string& bytes) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The cast through unsigned char prevents sign extension: where char is signed, byte AB
        // would otherwise print as FFFFFFAB, cut to FFF by the buffer. The bytes 01 AB give "01
        // AB".
        std::snprintf(buf, sizeof(buf), "%02X", static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
        if (i) out += ' ';
        out += buf;
    }
    return out;
}

namespace {

// Printable ASCII, line feeds and well-formed UTF-8 sequences only.
bool looks_like_text(const std::string& s) {
    // Empty input counts as not text, so payload_text shows it as "[]".
    if (s.empty()) return false;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Other control characters, the tab and carriage return among them, fall through to the
        // lead-byte test and make the payload binary.
        if (c == '\n' || (c >= 0x20 && c < 0x7F)) {
            ++i;
            continue;
        }
        // The high bits of the lead byte give the number of bytes that follow: C3 A9 has lead C3,
        // so one follows, and A9 passes as 10xxxxxx. A stray continuation byte gives 0 and is
        // rejected.
        size_t extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
        if (extra == 0) return false;
        for (size_t k = 1; k <= extra; ++k) {
            // A sequence cut off by the end of the payload is not text.
            if (i + k >= s.size()) return false;
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace

std::string RecordingHost::payload_text(const std::string& payload) {
    if (!looks_like_text(payload)) return "[" + hex(payload) + "]";
    std::string out;
    for (char ch : payload) {
        // Line feeds are written as a backslash and an n, which keeps a payload on one trace line.
        if (ch == '\n')
            out += "\\n";
        else
            out += ch;
    }
    return out;
}

// Gives one line for a call, in recorded order. Writes, busy flags and events are always listed;
// publishes and cache calls only when all is true. Results are not shown.
std::vector<std::string> RecordingHost::trace(bool all) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& c : calls_) {
        switch (c.kind) {
            case Kind::Write:
                out.push_back("write " + std::to_string(c.data_id) + " " + std::to_string(c.code) + " " +
                              payload_text(c.payload) + " n=" + std::to_string(c.n));
                break;
            case Kind::Busy:
                out.push_back("busy " + std::to_string(c.data_id) + " " + std::to_string(c.flag));
                break;
            case Kind::Event:
                out.push_back("event " + std::to_string(c.data_id) + " " + c.title + "|" + c.detail);
                break;
            case Kind::Publish:
                // Shows the length in place of the published bytes.
                if (all)
                    out.push_back("publish " + std::to_string(c.data_id) + " " + std::to_string(c.sub_id) + " len=" +
                                  std::to_string(c.n) + " flag=" + std::to_string(c.flag));
                break;
            case Kind::SetCache:
                if (all) out.push_back("setcache " + c.key + " " + c.payload);
                break;
            case Kind::GetCache:
                if (all) out.push_back("getcache " + c.key);
                break;
        }
    }
    return out;
}
