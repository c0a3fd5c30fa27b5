// The gate a work mode's timer handlers pass on the I/O thread. Closing it (when the mode is retired)
// refuses every handler from then on and waits for the ones already past it, so that no handler still
// runs while the mode is torn down.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class TimerGate {
public:
    // True when the handler may run; it then calls leave() when done.
    bool enter() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return false;
        ++running_;
        return true;
    }
    void leave() {
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        if (running_ == 0) done_.notify_all();
    }
    // Refuses every later handler and returns once none runs. Never called from a handler.
    void close() {
        std::unique_lock<std::mutex> lock(mutex_);
        closed_ = true;
        done_.wait(lock, [this] { return running_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool closed_ = false;
    int running_ = 0;
};

// Which arming of a timer is the latest. Cancelling a timer does not stop a handler that the I/O thread
// has already taken up (it then sees no cancellation), so a handler that acts for what armed it asks,
// under the lock that the armings and the ends of that hold, whether its arming is still the latest: a
// later arming, or an end of what armed it (outdate), leaves it nothing to do.
class TimerArming {
public:
    uint64_t arm() { return ++latest_; }
    void outdate() { ++latest_; }
    bool current(uint64_t arming) const { return latest_.load() == arming; }

private:
    std::atomic<uint64_t> latest_{0};
};
