/*
 * Prepares a station directory and its databases, then drives the running host through display
 * commands and reads results back from display, log, history database and simulator. Construction
 * must come first, then any history_sql, then start(), and only then keys and reads. The host
 * answers asynchronously, so the checks poll with a time limit rather than look once. Later calls
 * find the station through the directory it was built in.
 */
#include "testpagestation/PagesStation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

PagesStation::PagesStation(const PagesSim& s) : Station(false) {
    const std::string folder = std::string(CORVANE_SOURCE_DIR) + "/platform/" + s.station + "/";
    Json::Value sim = parse_json(read_file(folder + "sim.json"));
    sim["capacity_ah"] = s.capacity_ah;
    sim["initial_soc"] = s.initial_soc;
    sim["frame_period_s"] = 0.25;
    const Json::Value devices = parse_json(read_file(folder + "devices.json"));
    // The ids are kept as decimal text, the form in which start() hands them to modules_reported.
    for (const Json::Value& d : devices) modules_.push_back(std::to_string(d["data_id"].asUInt()));
    write_files(devices, "log_level=4\nlog_to_console=1\nlog_to_file=0\n", sim);
    // A constructor cannot use gtest's ASSERT macros, which return a value-less return, so a
    // failure here throws.
    if (!make_databases()) throw std::runtime_error("station databases");
    // There is no WHERE, so every row gets the device type; the table has to exist, hence after
    // make_databases.
    history_sql("UPDATE qnr_backend_event SET dev_type = " + std::to_string(s.device_model) + ";");
}

void PagesStation::history_sql(const std::string& sql) {
    std::string err;
    EXPECT_TRUE(history_exec(sql, &err)) << err << " in " << sql;
}

void PagesStation::start() {
    // A failed ASSERT leaves only start() itself; the calling test carries on unless it checks for
    // fatal failures.
    start_host("300");
    ASSERT_TRUE(wait_until(20000, [&] { return page() == 1; })) << read_file(dir().file("err.txt"));
    ASSERT_TRUE(wait_until(15000, [&] { return modules_reported(modules_); }));
    // The controller's one-second check runs once the modules are known to it.
    ASSERT_TRUE(ready_for_start()) << log();
}

void PagesStation::key(unsigned vp, long long value) const {
    // Addresses go out in decimal: 0x51FF is sent as 20991.
    const ProcessResult r = display({"key", std::to_string(vp), std::to_string(value)});
    ASSERT_EQ(0, r.exit_code) << r.err;
}

void PagesStation::key_to(unsigned vp, long long value, int page_after) const {
    key(vp, value);
    ASSERT_TRUE(wait_until(15000, [&] { return page() == page_after; }))
        << "0x" << std::hex << vp << " " << std::dec << value << " -> " << page() << " not " << page_after;
}

void PagesStation::input(unsigned vp, const std::string& utf8) const {
    const ProcessResult r = display({"input", std::to_string(vp), utf8});
    ASSERT_EQ(0, r.exit_code) << r.err;
}

unsigned PagesStation::word(unsigned vp) const {
    const std::vector<unsigned> w = read(vp, 1);
    return w.empty() ? 0xFFFFFFFFu : w[0];
}

::testing::AssertionResult PagesStation::window_shows(const std::string& expected) const {
    std::string seen;
    // The lambda stores each polled text in seen, so a timeout reports the last one read.
    if (wait_until(15000, [&] { return (seen = display_window_text()) == expected; }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the window shows \"" << seen << "\", not \"" << expected << "\"";
}

::testing::AssertionResult PagesStation::text_shows(unsigned vp, const std::string& expected) const {
    std::string seen;
    if (wait_until(15000, [&] { return (seen = text(vp)) == expected; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "0x" << std::hex << vp << " shows \"" << seen << "\", not \"" << expected
                                         << "\"";
}

::testing::AssertionResult PagesStation::state_becomes(unsigned state, int timeout_ms) const {
    if (wait_until(timeout_ms, [&] { return device_state() == state; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the device state is " << device_state() << ", not " << state;
}

std::string PagesStation::log() const { return read_file(dir().file("out.txt")); }

std::vector<int> PagesStation::actions_run(int data_id) const {
    std::vector<int> out;
    std::istringstream in(log());
    // The " action=" after the id keeps 200 from matching a line for 2000; atoi then reads the
    // digits that follow, so "action=12" gives 12.
    const std::string mark = "控制命令正在运行: data_id=" + std::to_string(data_id) + " action=";
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(mark);
        if (at != std::string::npos) out.push_back(std::atoi(line.c_str() + at + mark.size()));
    }
    return out;
}

std::string PagesStation::history_value(const std::string& sql) const {
    const std::vector<std::vector<std::string>> rows = history_rows(sql, "<null>");
    // Only the first column of the first row counts.
    return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
}

size_t PagesStation::monitor_layouts() const {
    size_t n = 0;
    for (const Json::Value& rec : journal_records("WriteDeviceCommand"))
        if (rec["data_id"].asUInt() == 103 && rec["code"].asInt() == 68) ++n;
    return n;
}

double PagesStation::module_set_current(unsigned data_id) const {
    const ProcessResult r = run_process({KRV_HOST_PATH, "sim", "--station", dir().path(), "status"});
    // A failed query and an unlisted module both give -1, which matches no positive current, so a
    // polling caller simply tries again.
    if (r.exit_code != 0) return -1.0;
    const Json::Value status = parse_json(r.out);
    for (const Json::Value& m : status["modules"])
        if (m["data_id"].asUInt() == data_id) return m["set_current"].asDouble();
    return -1.0;
}
