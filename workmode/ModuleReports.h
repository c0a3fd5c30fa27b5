// Which power modules in use (a phase's discharge units or its chargers) have reported since the run
// of the phase started, by bit of their position among those in use. Until each has, the modules'
// current in the block holds a value from before the start, which the phase's checks do not judge.
#pragma once
#include <atomic>
#include <cstdint>

#include "workmode/DischargerCore.h"

class ModuleReports {
public:
    // The mask of the modules in use: the first `count` of `data_ids` that name a module.
    static uint32_t in_use(const uint32_t* data_ids, int count) {
        uint32_t mask = 0;
        for (int k = 0; k < count; ++k)
            if (data_ids[k] != 0) mask |= 1u << k;
        return mask;
    }
    // A run that started at `since`: no module has reported yet; with none in use, all have.
    // Block lock held.
    void restart(MonoTime since, uint32_t in_use) {
        seen_ = 0;
        since_ = since;
        all_.store(in_use == 0);
    }
    // A frame of the module at `position` among those in use, received at `received` (on the core's
    // clock); `in_use` the mask of the modules in use. Only a frame received at or after the start is
    // the module's report of the run: one it sent before it took the start may have waited in the
    // controller's queue and be decoded after the start. Block lock held.
    void heard(int position, MonoTime received, uint32_t in_use) {
        if (of_run(received)) seen_ |= 1u << position;
        if ((seen_ & in_use) == in_use) all_.store(true);
    }
    // Whether a frame received at `received` is one of the run (block lock held): a fault word in a
    // frame sent before the start is not the run's.
    bool of_run(MonoTime received) const { return received >= since_; }
    // Every module in use has reported since the start (read without the lock).
    bool all() const { return all_.load(); }

private:
    uint32_t seen_ = 0;
    MonoTime since_{};
    std::atomic<bool> all_{false};
};
