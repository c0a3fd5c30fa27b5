/*
 * Judges tables of stop rules against a core built on a recording host. The constructor prepares
 * the databases and devices once per test. For each case, expect_stops then takes a new core,
 * applies the limits and the sample, runs the rules and compares the verdict with the host's
 * reports and the log.
 */
#include "phases/PhaseFixture.h"

#include "StationDb.h"
#include "app/records/app_manage_continue.h"
#include "database/Sqlite_db.h"
#include "support/ModeFolder.h"

PhaseRules::PhaseRules() : host(std::make_shared<RecordingHost>()) {
    EXPECT_TRUE(ensure_station_databases(dir.path()));
    SqliteDbHolder::Instance().Init(dir.path());
    manage_set_continue_test_id(0);
    add_device(devices, 101, "qnrkd", "{\"addr\":1}");
    add_device(devices, 111, "qnrchargerdsg", "{\"addr\":1,\"param1\":50,\"param2\":0}");
    add_device(devices, 121, "qnrchargerdsg", "{\"addr\":1,\"param1\":20,\"param2\":1}");
    renew();
}

void PhaseRules::renew() {
    // The new core is built before the old one is destroyed, so clearing the calls last drops what
    // either recorded.
    core.reset(new DischargerCore(host, ctx, devices));
    host->clear_calls();
}

std::vector<std::string> PhaseRules::reports(const std::string& title) const {
    std::vector<std::string> out;
    for (const auto& c : host->events())
        if (c.title == title) out.push_back(c.detail);
    return out;
}

void expect_stops(PhaseRules& t, const StopRuleSet& set, PhaseSide side, const std::vector<StopCase>& cases,
                  bool cycle) {
    const std::string title = side == PhaseSide::Discharge ? "自动停止放电" : "自动停止充电";
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        t.renew();
        const size_t mark = t.capture.mark();
        DischargerCore& core = *t.core;
        if (c.limits) c.limits(core);
        CheckSample s;
        if (c.sample) c.sample(s);
        const StopVerdict v = run_stop_rules(set, s, core, side);
        EXPECT_EQ(c.reason != STOP_REASON_NONE, v.stop);
        EXPECT_EQ(c.reason, v.reason);
        if (v.stop) {
            EXPECT_EQ(c.event, v.event);
        }
        // The lists must match in order and length, so empty texts assert that nothing was
        // reported; a cycle run without cycle_texts falls back to texts.
        EXPECT_EQ(cycle && !c.cycle_texts.empty() ? c.cycle_texts : c.texts, t.reports(title));
        if (c.log) {
            EXPECT_TRUE(t.capture.logged(c.log, mark)) << c.log;
        }
    }
}

std::function<void(CheckSample&)> unit_sample(uint32_t saved, float i, int result, bool reported) {
    return [=](CheckSample& s) {
        s.totals.saved_time = saved;
        s.current = i;
        s.unit_result = result;
        s.units_reported = reported;
        // Fixed at 10 A, so a current of 8 reads as 20 % low.
        s.set_current = 10;
    };
}
