// A work-mode core on the recording host for the rule tables of the phases: the station databases in a
// temporary folder, a relay board, a discharge unit and a charger registered (so the drivers exist),
// and the captured log.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/RecordingHost.h"
#include "support/TempDir.h"
#include "workmode/DischargerCore.h"
#include "workmode/StartRules.h"
#include "workmode/StopRules.h"

class PhaseRules : public ::testing::Test {
public:
    PhaseRules();

    // A fresh core (its settings all 0) and no recorded calls.
    void renew();
    // The details of the host events with a title, in order.
    std::vector<std::string> reports(const std::string& title) const;
    bool logged(const std::string& part) const { return capture.logged(part); }

    LogCapture capture{"phase_rules", 4096};
    TempDir dir;
    std::shared_ptr<RecordingHost> host;
    boost::asio::io_context ctx;
    std::vector<boost::shared_ptr<device>> devices;
    std::unique_ptr<DischargerCore> core;
};

// One case of a stop-rule table: the limits, one sample of the block, and what the pass gives.
struct StopCase {
    const char* name;
    std::function<void(DischargerCore&)> limits;
    std::function<void(CheckSample&)> sample;
    uint16_t reason;  // STOP_REASON_NONE: no stop
    StopClass event;
    std::vector<std::string> texts;        // the automatic-stop reports of the pass
    std::vector<std::string> cycle_texts;  // the reports in the cycle mode, where its texts differ
    const char* log;                       // a line the pass logs, or null
};

// A sample of a discharge-unit frame: `saved` seconds of the test before this run, the current `i` of
// units set to 10 A, the decoder's `result`, and whether every unit has reported since the start.
std::function<void(CheckSample&)> unit_sample(uint32_t saved, float i, int result, bool reported = true);

// Runs every case against the table on a fresh core and checks the verdict, the automatic-stop reports
// of the side and the log line; `cycle` takes the cycle's texts where a case has them.
void expect_stops(PhaseRules& t, const StopRuleSet& set, PhaseSide side, const std::vector<StopCase>& cases, bool cycle);
