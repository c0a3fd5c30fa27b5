// The command builders' documents and their queuing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <json/json.h>

#include "ControllerFixture.h"
#include "controller/iface_control.h"
#include "controller/iface_process.h"

namespace {

// One fully filled discharge parameter set, shared by the tests below. It mixes floats that binary
// holds exactly (12.5, 1.25) with ones it does not (0.1, 0.2, 1.8), so the golden text also fixes
// how floats are printed. The memset comes first so that a member not assigned here is zero
// instead of stack content.
dsg_start_parm sample_dsg() {
    dsg_start_parm p;
    std::memset(&p, 0, sizeof(p));
    p.device_model = 0;
    p.discharge_tmp_index = 2;
    p.battery_number = 24;
    p.discharge_current = 12.5f;
    p.discharge_voltage = 48.0f;
    p.min_battery_v = 1.8f;
    p.discharge_duration = 600;
    p.discharge_capacity = 100.0f;
    p.discharge_battery_number = 3;
    p.discharge_module_type = 1;
    p.discharge_module_num = 2;
    p.discharge_module_max_current = 50;
    p.battery_module_num = 2;
    p.battery_series_num = 12;
    p.device_start_min_group_voltage = 40.0f;
    p.device_start_max_group_voltage = 60.0f;
    p.discharge_start_max_group_current = 100.0f;
    p.discharge_battery_check_switch = -1;
    p.device_voltage_protect = 600;
    p.device_current_protect = 120;
    p.discharge_mode_type = 2;
    p.discharge_resistor = 0.1f;
    p.discharge_power = 1.25f;
    p.discharge_battery_voltage_diff = 0.2f;
    p.temperature_threshold = 55.0f;
    p.data_save_time = 60;
    p.dsg_total_capacity = 0.0f;
    // Above the 32-bit limit of 4294967295: a builder that cut it to 32 bits would print
    // 705032704.
    p.dsg_total_time = 5000000000ULL;
    p.battery_type = 4;
    p.relay_dsg_index = 4;
    p.relay_fan_index = 5;
    p.relay_dsg_channel = 3;
    p.relay_chg_index = 6;
    p.storage_location = 1;
    return p;
}

}  // namespace

TEST(Builders, DischargeDocumentGolden) {
    const dsg_start_parm p = sample_dsg();
    // Compared byte for byte: members in alphabetical order, no spaces, one newline at the end.
    // Floats are widened to double before printing, so 0.1f appears as 0.10000000149011612. A new
    // or renamed member has to be entered here at its sorted place.
    const std::string golden =
        R"({"battery_module_num":2,"battery_number":24,"battery_series_num":12,"battery_type":4,)"
        R"("data_save_time":60,"device_current_protect":120,"device_model":0,)"
        R"("device_start_max_group_voltage":60.0,"device_start_min_group_voltage":40.0,)"
        R"("device_voltage_protect":600,"discharge_battery_check_switch":-1,"discharge_battery_number":3,)"
        R"("discharge_battery_voltage_diff":0.20000000298023224,"discharge_capacity":100.0,)"
        R"("discharge_current":12.5,"discharge_duration":600,"discharge_mode_type":2,)"
        R"("discharge_module_max_current":50,"discharge_module_num":2,"discharge_module_type":1,)"
        R"("discharge_power":1.25,"discharge_resistor":0.10000000149011612,)"
        R"("discharge_start_max_group_current":100.0,"discharge_tmp_index":2,"discharge_voltage":48.0,)"
        R"("dsg_total_capacity":0.0,"dsg_total_time":5000000000,"min_battery_v":1.7999999523162842,)"
        R"("relay_chg_index":6,"relay_dsg_channel":3,"relay_dsg_index":4,"relay_fan_index":5,)"
        R"("storage_location":1,"temperature_threshold":55.0})"
        "\n";
    // The action decides whether a document is built but is not part of it, so these four codes
    // must give the same text.
    for (uint8_t action : {0, 1, 3, 5}) EXPECT_EQ(discharger_control_document(action, &p), golden) << int(action);
}

TEST(Builders, DocumentsHoldEveryMemberAndReadBack) {
    dsg_start_parm d = sample_dsg();
    chg_start_parm c;
    std::memset(&c, 0, sizeof(c));
    c.charge_voltage = 0.1f;
    // 2^32 + 7, that is 4294967303; cut to 32 bits it would read back as 7.
    c.chg_total_time = 4294967296ULL + 7;
    c.relay_chg_index = 6;
    cycle_start_parm y;
    std::memset(&y, 0, sizeof(y));
    y.operateOrder = 3;
    y.repeat_set = 3;
    y.min_battery_v = 0.1f;
    struct Case {
        std::string text;
        // The member count catches a member that is dropped or added in a builder, which the spot
        // checks further down would not notice.
        unsigned members;
    } cases[] = {{discharger_control_document(1, &d), 34},
                 {charger_control_document(15, &c), 33},
                 {cycle_control_document(21, &y), 49}};
    for (const Case& k : cases) {
        Json::Value root;
        Json::Reader reader;
        ASSERT_TRUE(reader.parse(k.text, root)) << k.text;
        EXPECT_EQ(root.size(), k.members) << k.text;
        EXPECT_EQ(k.text.back(), '\n');
        // Together with the check of the last character this proves that the document is a single
        // line, with its newline at the end.
        EXPECT_EQ(std::count(k.text.begin(), k.text.end(), '\n'), 1);
    }
    // Floats read back through a decimal conversion narrowed to float; 64-bit times without loss.
    Json::Value chg;
    Json::Reader().parse(cases[1].text, chg);
    // Follows the way a reader gets the float back: the printed 0.10000000149011612 becomes a
    // double, and narrowing that gives exactly 0.1f again. Comparing the double itself with 0.1
    // would fail.
    EXPECT_EQ(static_cast<float>(std::strtod(chg["charge_voltage"].asString().c_str(), nullptr)), 0.1f);
    EXPECT_EQ(chg["chg_total_time"].asUInt64(), 4294967303ULL);
    EXPECT_EQ(chg["relay_chg_index"].asUInt(), 6u);
    Json::Value cyc;
    Json::Reader().parse(cases[2].text, cyc);
    EXPECT_EQ(static_cast<float>(std::strtod(cyc["min_battery_v"].asString().c_str(), nullptr)), 0.1f);
    EXPECT_EQ(cyc["operateOrder"].asInt(), 3);
    EXPECT_FALSE(cyc.isMember("discharge_tmp_index"));
    // The discharge document carries the charger-switch output like the others.
    EXPECT_NE(cases[0].text.find(R"("relay_chg_index":6)"), std::string::npos);
}

TEST(Builders, StopAndExitCarryNull) {
    const dsg_start_parm d = sample_dsg();
    chg_start_parm c;
    // Filled with 0xFF instead of zeros, so that the null result cannot come from an empty
    // parameter set.
    std::memset(&c, 0xFF, sizeof(c));
    cycle_start_parm y;
    std::memset(&y, 0xFF, sizeof(y));
    EXPECT_EQ(discharger_control_document(2, &d), "null\n");
    EXPECT_EQ(discharger_control_document(4, &d), "null\n");
    EXPECT_EQ(discharger_control_document(7, &d), "null\n");
    EXPECT_EQ(charger_control_document(12, &c), "null\n");
    EXPECT_EQ(charger_control_document(14, &c), "null\n");
    EXPECT_EQ(cycle_control_document(22, &y), "null\n");
    EXPECT_EQ(cycle_control_document(24, &y), "null\n");
    EXPECT_EQ(cycle_control_document(25, &y), "null\n");  // the cycle family has no resume
    // Action 1 builds a full document when it has parameters, so here the null comes from the
    // missing pointer.
    EXPECT_EQ(discharger_control_document(1, nullptr), "null\n");
}

TEST(Builders, QueueTheirFamilyAndAction) {
    Controller& ctl = Controller::get();
    // Without the running thread the first command would stay in flight, no record would arrive
    // and the next wait_idle would time out.
    ctl.start_command_thread();
    const dsg_start_parm d = sample_dsg();
    chg_start_parm c;
    std::memset(&c, 0, sizeof(c));
    cycle_start_parm y;
    std::memset(&y, 0, sizeof(y));
    struct Case {
        // The three builders take different parameter types. Lambdas without captures convert to
        // this one pointer type, and each passes on just the argument its family needs.
        int (*send)(const dsg_start_parm*, const chg_start_parm*, const cycle_start_parm*);
        int family;
        int action;
    } cases[] = {
        {[](const dsg_start_parm* p, const chg_start_parm*, const cycle_start_parm*) { return discharger_control(7, p); },
         2000, 7},
        {[](const dsg_start_parm*, const chg_start_parm* p, const cycle_start_parm*) { return charger_control(15, p); },
         2001, 15},
        {[](const dsg_start_parm*, const chg_start_parm*, const cycle_start_parm* p) { return cycle_control(20, p); },
         2002, 20},
    };
    for (const Case& k : cases) {
        // A builder refuses a command while another is in flight, so the previous case has to
        // finish first. Clearing after that keeps its record out of this case's count.
        ASSERT_TRUE(ctl.wait_idle());
        ctl.clear();
        EXPECT_EQ(k.send(&d, &c, &y), 0);
        auto records = ctl.wait_for(IFACE_ADDR_PROCESS);
        ASSERT_EQ(records.size(), 1u);
        // The record posted for the command carries the action in word 3 and the family in word 4,
        // which shows that both went through the queue unchanged.
        EXPECT_EQ(records[0].word(3), k.action);
        EXPECT_EQ(records[0].word(4), k.family);
    }
}
