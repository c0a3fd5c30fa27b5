// A host service that holds one chosen call (a module command or a host event) on its caller's thread,
// so that a test can put another thread's work (a stop, a timer handler) into the middle of an
// operation. Every call is passed on to a RecordingHost, which keeps the record; the held call is passed
// on once it is released.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "support/ForwardingHost.h"

class HoldingHost final : public ForwardingHost {
public:
    // A call as the record keeps it: kind Write (data id, code, payload) or Event (data id, title, detail).
    using Match = std::function<bool(const RecordingHost::Call&)>;

    using ForwardingHost::ForwardingHost;

    // The first call that `hold` matches waits, before it reaches the record, until `release` matches a
    // later call of another thread (the other side has gone on past the held point; the releasing call
    // is on the record first), or until `patience` has passed (the other side waits itself: a lock
    // keeps it from going on).
    void hold_once(Match hold, Match release, std::chrono::milliseconds patience = std::chrono::milliseconds(500));
    // Waits until the held call is waiting (true), or gives up after `limit`.
    bool wait_until_held(std::chrono::milliseconds limit = std::chrono::milliseconds(30000));
    // Whether the held call was let go by a matching release (false: patience ran out).
    bool released_by_match() const;

    int WriteDeviceCommand(uint32_t data_id, int code, std::string payload, int n) override;
    int ReportDeviceEvent(uint32_t data_id, const std::string& title, const std::string& detail) override;

private:
    // Holds the call when it is the one to hold; true when it releases the held one once recorded.
    bool arrive(const RecordingHost::Call& call);
    // The call through arrive, then `forward` to the record, then the release it makes.
    template <typename Forward>
    int pass(const RecordingHost::Call& call, Forward forward);
    void released();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Match hold_;
    Match release_;
    std::chrono::milliseconds patience_{500};
    bool holding_ = false;
    bool released_ = false;
    bool released_by_match_ = false;
};

// Matchers of the calls that the tests hold or wait for.
HoldingHost::Match write_to(uint32_t data_id, int code, std::function<bool(const std::string& payload)> payload);
HoldingHost::Match event_titled(std::function<bool(const std::string& title)> title);
