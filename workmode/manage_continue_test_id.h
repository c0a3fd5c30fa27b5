// The continued-test id: the work id of the test record that the next start resumes (0 none).
#pragma once
#include <cstdint>

uint32_t manage_get_continue_test_id();
void manage_set_continue_test_id(uint32_t work_id);
