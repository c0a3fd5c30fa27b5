/*
 * Writes the station's files and changes its settings before starting the host, so that the host
 * runs with them from the beginning; ready then polls the running station.
 */
#include "support/RecordStation.h"

#include <gtest/gtest.h>

#include "support/Process.h"

RecordStation::RecordStation(double capacity_ah, const std::string& run_for_s) : Station(true) {
    Json::Value sim = example("sim.json");
    sim["capacity_ah"] = capacity_ah;
    sim["frame_period_s"] = 0.2;
    sim["usb_disk"] = true;
    write_files(example("devices.json"), "log_level=4\nlog_to_console=0\nlog_to_file=1\n", sim);
    EXPECT_TRUE(make_databases());
    std::string err;
    EXPECT_TRUE(history_exec("UPDATE qnr_setting SET data_save_time = 1, storage_location = 1", &err)) << err;
    start_host(run_for_s);
}

bool RecordStation::ready() {
    // The three conditions must hold in the same poll; only then is the last step,
    // ready_for_start, asked.
    if (!wait_until(15000, [&] {
            return modules_reported({"101", "102", "103", "111", "112"}) && block_u32(0) == 1000 &&
                   display_page() == 1;
        }))
        return false;
    return ready_for_start();
}
