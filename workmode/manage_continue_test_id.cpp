/*
 * Keeps one id in process memory behind a mutex, so threads can read and replace it without a data
 * race.
 */
#include "workmode/manage_continue_test_id.h"

#include <mutex>

namespace {
std::mutex manage_continue_test_id_mutex;
uint32_t continue_test_id = 0;
}  // namespace

uint32_t manage_get_continue_test_id() {
    std::lock_guard<std::mutex> lock(manage_continue_test_id_mutex);
    return continue_test_id;
}

// The last writer wins; passing 0 clears the id.
void manage_set_continue_test_id(uint32_t work_id) {
    std::lock_guard<std::mutex> lock(manage_continue_test_id_mutex);
    continue_test_id = work_id;
}
