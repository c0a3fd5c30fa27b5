/*
 * Claims a phase's stop for callers not already holding the block lock.
 */
#include "workmode/PhaseStop.h"

#include <mutex>

#include "workmode/DischargerCore.h"

bool PhaseStop::claim(DischargerCore& core) {
    std::lock_guard<std::mutex> lock(core.work_data_mutex());
    return !decided_.exchange(true);
}
