/*
 * Builds a zeroed record numbered one above the last work id, so 7 is followed by 8, and adds it;
 * a failed add marks the test failed but still returns the id.
 */
#include "support/TestRecords.h"

#include <cstring>

#include <gtest/gtest.h>

#include "controller/manage_data.h"

uint32_t add_test_record(uint32_t data_id, uint8_t temp_id, float capacity, uint64_t test_time) {
    manage_data last;
    std::memset(&last, 0, sizeof(last));
    manage_db_get_last_data(&last);
    manage_data rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.data_id = data_id;
    rec.work_id = last.work_id + 1;
    rec.temp_id = temp_id;
    rec.capacity = capacity;
    rec.test_time = test_time;
    EXPECT_EQ(0, manage_db_add_data(&rec));
    return rec.work_id;
}
