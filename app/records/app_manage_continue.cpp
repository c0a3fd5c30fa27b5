/*
 * Keeps one work id behind a mutex, so that getter and setter calls from different threads never
 * overlap inside the access.
 */
#include "app/records/app_manage_continue.h"

uint32_t manage_continue_test_id = 0;
std::mutex manage_continue_test_id_mutex;

uint32_t manage_get_continue_test_id() {
    std::lock_guard<std::mutex> lock(manage_continue_test_id_mutex);
    return manage_continue_test_id;
}

void manage_set_continue_test_id(uint32_t work_id) {
    std::lock_guard<std::mutex> lock(manage_continue_test_id_mutex);
    manage_continue_test_id = work_id;
}
