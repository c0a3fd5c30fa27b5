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
    return changed_.wait_for(lock, limit, [this] { return holding_ || released_; });
}

bool HoldingHost::released_by_match() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return released_by_match_;
}

int HoldingHost::WriteDeviceCommand(uint32_t data_id, int code, std::string payload, int n) {
    bool releases = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (hold_ && !holding_ && !released_ && hold_(data_id, code, payload)) {
            holding_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, patience_, [this] { return released_; });
            holding_ = false;
            released_ = true;
            hold_ = nullptr;
        } else if (holding_ && release_ && release_(data_id, code, payload)) {
            releases = true;
        }
    }
    const int result = record_->WriteDeviceCommand(data_id, code, std::move(payload), n);
    // The releasing write is on the record before the held one goes on.
    if (releases) {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = released_by_match_ = true;
        changed_.notify_all();
    }
    return result;
}
