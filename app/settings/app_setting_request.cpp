// The hand-over of a network request of the settings pages to the process thread: one request at a
// time, until the display thread has handled the next record on 0xF200 or the request has waited too
// long.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "app/settings/app_setting.h"
#include "controller/UtilMsg.h"
#include "ground/cc_log.h"
#include "services/NetTiming.h"

std::atomic<bool> g_process_thread_busy_flag{false};

namespace {

// The request the pending hand-over waits for, and when it was handed over (steady milliseconds).
std::atomic<uint32_t> awaited_request{0};
std::atomic<int64_t> awaited_since_ms{0};

int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int ui_task_send_message(const void* data, int len) {
    if (data == nullptr || len <= 0) return 0;
    bool expected = false;
    if (!g_process_thread_busy_flag.compare_exchange_strong(expected, true)) {
        // A request whose reply never came does not hold the page for ever (the bound shrinks with the
        // network managers' waits in simulation runs).
        const int bound_ms = NetTiming::from_environment().scaled(kNetRequestTimeoutS * 1000);
        if (steady_ms() - awaited_since_ms.load() < bound_ms) {
            LOG_WARN("ui_task_send_message: process thread is busy");
            return 0;
        }
        LOG_WARN("ui_task_send_message: no reply to request %u within %d s, the next request is taken",
                 awaited_request.load(), kNetRequestTimeoutS);
    }
    msg_process_data request;
    std::memset(&request, 0, sizeof(request));
    std::memcpy(&request, data, std::min<size_t>(static_cast<size_t>(len), sizeof(request)));
    awaited_request.store(request.code);
    awaited_since_ms.store(steady_ms());
    if (gUtilMsg != nullptr) gUtilMsg->send_message(data, static_cast<uint32_t>(len));
    return 1;
}

void ui_task_record_handled() { g_process_thread_busy_flag.store(false); }
