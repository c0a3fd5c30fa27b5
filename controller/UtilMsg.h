// Byte-message queue from the display's settings pages to the process thread.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

class UtilMsg {
public:
    UtilMsg() = default;
    UtilMsg(const UtilMsg&) = delete;
    UtilMsg& operator=(const UtilMsg&) = delete;

    // Queues a copy of the bytes; a null pointer or a length of 0 is ignored.
    void send_message(const void* data, uint32_t length);
    // Copies the oldest message into buf. timeout_ms < 0 waits for ever, 0 does not wait, > 0 waits at
    // most that long. Returns 1 when a message was copied; a message longer than the buffer is dropped.
    int receive_message(void* buf, uint32_t capacity, uint32_t* length, int timeout_ms);
    bool is_tick_queue_empty();
    size_t get_tick_queue_size();

private:
    struct Message {
        std::unique_ptr<uint8_t[]> data;
        uint32_t length;
    };
    std::deque<Message> queue_;
    std::mutex mutex_;
    std::condition_variable cond_;
};

// The queue of the network requests from the settings pages to the process thread, made by the
// controller before any thread starts.
extern UtilMsg* gUtilMsg;
