// A blocking queue with a stop operation: after stop it refuses pushes and drains what it holds.
//
// The consumer waits on a counting semaphore (one count per item, one for the stop) rather than on a
// condition variable: a condition variable's waiter takes the lock back marked as contended, so that
// every item taken cost the consumer one more system call (a wake-up that nobody waits for) on
// releasing the lock. The frame path takes an item some thirty times a second.
#pragma once
#include <semaphore.h>

#include <cerrno>
#include <deque>
#include <mutex>

template <typename T>
class UtilsQueue {
public:
    UtilsQueue() { ::sem_init(&ready_, 0, 0); }
    ~UtilsQueue() { ::sem_destroy(&ready_); }
    UtilsQueue(const UtilsQueue&) = delete;
    UtilsQueue& operator=(const UtilsQueue&) = delete;

    void push(T&& item) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_) return;
            items_.push_back(std::move(item));
        }
        ::sem_post(&ready_);
    }

    // Waits for an item; false only once the queue is stopped and empty.
    bool pop(T& item) {
        while (::sem_wait(&ready_) != 0 && errno == EINTR) {
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (!items_.empty()) {
            item = std::move(items_.front());
            items_.pop_front();
            return true;
        }
        // Only the stop's count is left: hand it on, so that every later or other waiter ends too.
        ::sem_post(&ready_);
        return false;
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_) return;
            stopped_ = true;
        }
        ::sem_post(&ready_);
    }

private:
    std::deque<T> items_;
    std::mutex mutex_;
    sem_t ready_;
    bool stopped_ = false;
};
