/*
 * Passes byte messages between threads through a deque under a mutex, with a condition variable to
 * wake a waiting receiver; the bytes are copied in before the lock is taken and copied out after
 * it is released.
 */
#include "controller/UtilMsg.h"

#include <chrono>
#include <cstring>

UtilMsg* gUtilMsg = nullptr;

void UtilMsg::send_message(const void* data, uint32_t length) {
    if (data == nullptr || length == 0) return;
    Message msg{std::unique_ptr<uint8_t[]>(new uint8_t[length]), length};
    std::memcpy(msg.data.get(), data, length);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(msg));
    }
    // Notifying after the lock is released lets the woken receiver take the mutex without blocking
    // on the sender.
    cond_.notify_one();
}

int UtilMsg::receive_message(void* buf, uint32_t capacity, uint32_t* length, int timeout_ms) {
    if (length) *length = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    if (timeout_ms < 0) {
        cond_.wait(lock, [this] { return !queue_.empty(); });
    } else if (timeout_ms > 0) {
        if (!cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return !queue_.empty(); }))
            return 0;
    }
    if (queue_.empty()) return 0;
    Message msg = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // The message has already left the queue, so a retry with a larger buffer gets the next one; 0
    // with *length at 0 therefore does not prove that the queue was empty.
    if (buf == nullptr || capacity < msg.length) return 0;
    std::memcpy(buf, msg.data.get(), msg.length);
    if (length) *length = msg.length;
    return 1;
}

bool UtilMsg::is_tick_queue_empty() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.empty();
}

size_t UtilMsg::get_tick_queue_size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}
