// The stop of a running phase as one step that the frames cannot interleave with. A stop is decided
// once: by the first check whose verdict stops the phase, or by the finish that begins. From then until
// the phase starts again the phase's checks judge no frame and the frames no longer advance its run
// totals (they still decode and publish the measured values); the finish folds the totals once and
// closes the test record with what it folded.
#pragma once
#include <atomic>


class PhaseStop {
public:
    // A verdict that stops the phase claims the stop: false (the verdict is dropped) when a stop is
    // decided already. The caller holds the block lock.
    bool claim_locked() { return !decided_.exchange(true); }
    // The finish begins: the stop is decided, claimed before or not. The caller holds the block lock.
    void decide_locked() { decided_.store(true); }
    // The phase starts: no stop decided. The caller holds the block lock.
    void clear_locked() { decided_.store(false); }
    // Whether a stop is decided. Read under the block lock it is exact for the run totals.
    bool decided() const { return decided_.load(); }

private:
    std::atomic<bool> decided_{false};
};
