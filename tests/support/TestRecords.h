// Test records in the station databases of an in-process test (the facade opened on them).
#pragma once
#include <cstdint>

// Adds a test record after the newest one, of command family `data_id`, template index `temp_id`, with
// `capacity` Ah and `test_time` s; its work id.
uint32_t add_test_record(uint32_t data_id, uint8_t temp_id, float capacity, uint64_t test_time);
