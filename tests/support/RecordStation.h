// The example station made to leave test records: a curve row every second, exports to the simulated
// USB disk krv-host mounts on its board root, a battery of `capacity_ah` a cell so that a discharge
// ends when the test needs it to.
#pragma once
#include <string>

#include "support/Station.h"

class RecordStation : public Station {
public:
    // Starts krv-host for at most `run_for_s` seconds.
    RecordStation(double capacity_ah, const std::string& run_for_s);
    // Every module has reported, the block is published, the display shows its main page and the
    // first communication check is done.
    bool ready();
};
