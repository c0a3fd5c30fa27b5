// A blocking queue with a stop operation: after stop it refuses pushes and drains what it holds.
#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>

template <typename T>
class UtilsQueue {
public:
    void push(T&& item) {
        bool taken = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!stopped_) {
                items_.push_back(std::move(item));
                taken = true;
            }
        }
        if (taken) cond_.notify_one();
    }

    // Waits for an item; false only once the queue is stopped and empty.
    bool pop(T& item) {
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait(lock, [this] { return stopped_ || !items_.empty(); });
        if (items_.empty()) return false;
        item = std::move(items_.front());
        items_.pop_front();
        return true;
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        cond_.notify_all();
    }

private:
    std::deque<T> items_;
    std::mutex mutex_;
    std::condition_variable cond_;
    bool stopped_ = false;
};
