// The resume of a continued test by a start command: the continued-test id names the stored record
// whose template, capacity and time a start carries instead of starting a fresh test.
#pragma once
#include <cstdint>
#include <functional>

#include "controller/manage_data.h"

enum { RESUME_FAILED = -1, RESUME_NONE = 0, RESUME_RECORD = 1 };

// With `work_id` 0 nothing is done (RESUME_NONE). Otherwise the record is read into `rec` and its
// template synced with `sync`: RESUME_RECORD when both worked. A record that is gone, or whose template
// is outside 0..template_count-1 or cannot be synced, cannot be resumed: `dropped` is logged with the
// work id, the pending id is cleared and the requested template `index` is synced again (RESUME_NONE,
// or RESUME_FAILED when that sync fails too).
int resume_or_sync(uint32_t work_id, unsigned template_count, uint8_t index, const std::function<int(uint8_t)>& sync,
                   manage_data* rec, const char* dropped);
