/*
 * Chooses between resuming a stored test and starting fresh, falling back to the requested
 * template when the record cannot be used.
 */
#include "app/commands/app_resume.h"

#include <cstring>

#include "app/records/app_manage_continue.h"
#include "ground/cc_log.h"

int resume_or_sync(uint32_t work_id, unsigned template_count, uint8_t index, const std::function<int(uint8_t)>& sync,
                   manage_data* rec, const char* dropped) {
    if (work_id == 0) return RESUME_NONE;
    std::memset(rec, 0, sizeof(*rec));
    // The range test comes before the sync, so an out-of-range `temp_id` never reaches it.
    if (manage_db_read_work_id(static_cast<int>(work_id), rec) == 0 && rec->temp_id < template_count &&
        sync(rec->temp_id) == 0)
        return RESUME_RECORD;
    LOG_WARN(dropped, work_id);
    manage_set_continue_test_id(0);
    return sync(index) == 0 ? RESUME_NONE : RESUME_FAILED;
}
