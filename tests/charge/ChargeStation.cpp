/*
 * Builds a charge-only station on disk, runs the host against it and reads back what the run left
 * behind. The constructor writes the files and makes the databases, so history_sql can still
 * change stored rows before start launches the host. A test then calls wait_ready before it sends
 * remote commands, and reads results from the journal, the output file and the history database.
 */
#include "charge/ChargeStation.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

// ---- station -------------------------------------------------------------------------------------

ChargeStation::ChargeStation(const ChargeSim& s) : Station(true) {
    Json::Value sim = example("sim.json");
    sim["cells"] = s.cells;
    sim["capacity_ah"] = s.capacity_ah;
    sim["initial_soc"] = s.initial_soc;
    sim["frame_period_s"] = s.frame_period_s;
    write_files(example("devices.json"), "log_level=4\nlog_to_console=1\nlog_to_file=0\n", sim);
    // The databases must exist before the update below. A throw ends the test here, as gtest's
    // ASSERT macros cannot be used in a constructor.
    if (!make_databases()) throw std::runtime_error("station databases");
    // The charge-only instrument.
    history_sql("UPDATE qnr_backend_event SET dev_type = 2;");
}

void ChargeStation::history_sql(const std::string& sql) {
    std::string err;
    EXPECT_TRUE(history_exec(sql, &err)) << err << " in " << sql;
}

void ChargeStation::start(int check_period_ms) {
    // Done before the host starts; the unset branch clears a period that an earlier start left in
    // this process's environment.
    if (check_period_ms > 0)
        ::setenv("CORVANE_CHG_CHECK_PERIOD_MS", std::to_string(check_period_ms).c_str(), 1);
    else
        ::unsetenv("CORVANE_CHG_CHECK_PERIOD_MS");
    start_host("240");
}

bool ChargeStation::wait_ready() {
    const bool reported = wait_until(10000, [&] {
        return modules_reported({"101", "102", "103", "121", "122"}) &&
               ::access(dir().file("work-data.bin").c_str(), F_OK) == 0;
    });
    if (!reported) return false;
    // The controller's one-second check runs once the modules are known to it.
    return ready_for_start();
}

int ChargeStation::remote(int action, const std::string& json) {
    ProcessResult r = run_ctl(action, json);
    EXPECT_EQ(0, r.exit_code) << r.err;
    // -100 marks a run that printed nothing, which atoi would otherwise turn into 0, the code of
    // an accepted command.
    return r.out.empty() ? -100 : std::atoi(r.out.c_str());
}

std::vector<Json::Value> ChargeStation::journal(const std::string& call) { return journal_records(call); }

std::vector<std::string> ChargeStation::events(const std::string& title) {
    std::vector<std::string> out;
    for (const Json::Value& rec : journal("ReportDeviceEvent"))
        if (rec["title"].asString() == title) out.push_back(rec["detail"].asString());
    return out;
}

std::vector<unsigned> ChargeStation::relay_words() {
    std::vector<unsigned> out;
    for (const Json::Value& rec : journal("WriteDeviceCommand")) {
        if (rec["data_id"].asUInt() != 101 || rec["code"].asInt() != 310) continue;
        // The payload is JSON text held inside a JSON record, so it needs a second parse.
        const Json::Value payload = parse_json(rec["payload_text"].asString());
        out.push_back(payload["SetValue"].asUInt());
    }
    return out;
}

std::string ChargeStation::log() { return read_file(dir().file("out.txt")); }

std::string ChargeStation::history_value(const std::string& sql) {
    const std::vector<std::vector<std::string>> rows = history_rows(sql, "<null>");
    return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
}
