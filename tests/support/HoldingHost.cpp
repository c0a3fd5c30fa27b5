/*
 * Parks one matched call on its caller's thread while calls from other threads go on. An
 * overridden call is first described as a record entry, then goes through arrive, the forward to
 * the record and, when it matched the release, released. The flags and both matchers are shared
 * under mutex_, and changed_ wakes the test in wait_until_held as well as the parked thread.
 */
#include "support/HoldingHost.h"

void HoldingHost::hold_once(Match hold, Match release, std::chrono::milliseconds patience) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = std::move(hold);
    release_ = std::move(release);
    patience_ = patience;
    holding_ = released_ = released_by_match_ = false;
}

bool HoldingHost::wait_until_held(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    // released_ counts too, so a test that asks after the hold has ended gets true at once instead
    // of waiting out the limit.
    return changed_.wait_for(lock, limit, [this] { return holding_ || released_; });
}

bool HoldingHost::released_by_match() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return released_by_match_;
}

bool HoldingHost::arrive(const RecordingHost::Call& call) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (hold_ && !holding_ && !released_ && hold_(call)) {
        holding_ = true;
        changed_.notify_all();
        // The wait gives up mutex_, which lets the releasing thread get through arrive; when
        // patience_ runs out the held call goes on as well.
        changed_.wait_for(lock, patience_, [this] { return released_; });
        holding_ = false;
        released_ = true;
        hold_ = nullptr;
        return false;
    }
    return holding_ && release_ && release_(call);
}

void HoldingHost::released() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = released_by_match_ = true;
    changed_.notify_all();
}

template <typename Forward>
int HoldingHost::pass(const RecordingHost::Call& call, Forward forward) {
    // The matcher is asked before the forward but the wake-up comes after it, so a held call woken
    // this way is recorded behind the releasing one.
    const bool releases = arrive(call);
    const int result = forward();
    if (releases) released();
    return result;
}

int HoldingHost::WriteDeviceCommand(uint32_t data_id, int code, std::string payload, int n) {
    RecordingHost::Call call;
    call.kind = RecordingHost::Kind::Write;
    call.data_id = data_id;
    call.code = code;
    call.payload = payload;
    return pass(call, [&] { return ForwardingHost::WriteDeviceCommand(data_id, code, std::move(payload), n); });
}

int HoldingHost::ReportDeviceEvent(uint32_t data_id, const std::string& title, const std::string& detail) {
    RecordingHost::Call call;
    call.kind = RecordingHost::Kind::Event;
    call.data_id = data_id;
    call.title = title;
    call.detail = detail;
    return pass(call, [&] { return ForwardingHost::ReportDeviceEvent(data_id, title, detail); });
}

HoldingHost::Match write_to(uint32_t data_id, int code, std::function<bool(const std::string&)> payload) {
    return [data_id, code, payload](const RecordingHost::Call& c) {
        return c.kind == RecordingHost::Kind::Write && c.data_id == data_id && c.code == code && payload(c.payload);
    };
}

HoldingHost::Match event_titled(std::function<bool(const std::string&)> title) {
    return [title](const RecordingHost::Call& c) { return c.kind == RecordingHost::Kind::Event && title(c.title); };
}
