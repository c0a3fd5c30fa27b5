// The gate a work mode's timer handlers pass on the I/O thread. Closing it (when the mode is retired)
// refuses every handler from then on and waits for the ones already past it, so that no handler still
// runs while the mode is torn down.
#pragma once

#include <condition_variable>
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
