// What a start judges and what it refuses: the chargers' real voltage before the first charge settings,
// a power path that cannot be closed, a test that goes on with no stored record, and the current window
// of a resumed test before the units' first frame.
#include <gtest/gtest.h>

#include <string>

#include "phases/PhaseStation.h"
#include "support/SqliteFile.h"
#include "workmode/DischargerCharger.h"
#include "workmode/DischargerDsg.h"

namespace {

// The discharge and the charge mode with their start, proceed and exit commands.
struct ModeCase {
    const char* name;
    int model;
    int start, proceed, exit;
    uint32_t first_module;  // a module the start commands
};
const ModeCase kModes[] = {{"discharge", 0, 1, 5, 4, 111}, {"charge", 2, 11, 15, 14, 121}};

std::unique_ptr<Discharger> make_mode(PhaseStation& st, const ModeCase& m) {
    if (m.model == 2) return st.make<DischargerCharger>(2);
    return st.make<DischargerDsg>(0);
}
std::string settings_of(const ModeCase& m) {
    return m.model == 2 ? charge_settings(2) : long_discharge_settings(0);
}
// The string at `volts` as the board and the chargers have reported it.
void hear_string(Discharger& mode, float volts) {
    send(mode, 102, board_frame(volts, 0.0f));
    send(mode, 121, module_frame(volts, 0.0f));
    send(mode, 122, module_frame(volts, 0.0f));
}

}  // namespace

// Before any charge settings the chargers' frames reach their slots: the first start judges the real
// voltage, refuses one above the window and reports no low voltage for a good one.
TEST(StartStep, TheFirstChargeAfterStartUpJudgesTheChargersVoltage) {
    struct Case {
        float volts;
        int result;
        const char* failure;  // the detail of the start-failure event, or null for none
    };
    const Case cases[] = {{70.0f, 5, "当前电压:70高于额定值：60"}, {50.0f, 0, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volts);
        PhaseStation st;
        auto mode = st.make<DischargerCharger>(2);
        hear_string(*mode, c.volts);
        EXPECT_EQ(c.result, mode->DeviceIoControl(0, 11, charge_settings(2)));
        const auto failures = st.events("启动充电失败");
        if (c.failure == nullptr) {
            EXPECT_TRUE(failures.empty()) << failures.front();
            EXPECT_EQ(CHG_RUN, mode->GetDeviceState());
        } else {
            ASSERT_EQ(1u, failures.size());
            EXPECT_NE(std::string::npos, failures[0].find(c.failure)) << failures[0];
            EXPECT_EQ(STANDBY, mode->GetDeviceState());
        }
        mode->DeviceIoControl(0, 14, "{\"reason_code\":0}");
        mode->end_notices().drain();
    }
}

// A relay module that takes no write: the start is refused with the relay code, nothing is left
// switched on and the modules are never started.
TEST(StartStep, AStartWhosePowerPathCannotBeClosedIsRefused) {
    for (const ModeCase& m : kModes) {
        SCOPED_TRACE(m.name);
        PhaseStation st;
        auto mode = make_mode(st, m);
        hear_string(*mode, 50.0f);
        st.host->set_write_result_for(101, -1);
        EXPECT_EQ(8, mode->DeviceIoControl(0, m.start, settings_of(m)));
        EXPECT_EQ(STANDBY, mode->GetDeviceState());
        EXPECT_TRUE(st.host->writes_to(m.first_module).empty());
        EXPECT_TRUE(st.capture.logged("switching failed code:8"));
        mode->end_notices().drain();
    }
}

// A proceed with an empty history opens a new record and closes it: no record 0 is written.
TEST(StartStep, AProceedWithNoStoredRecordOpensANewOne) {
    for (const ModeCase& m : kModes) {
        SCOPED_TRACE(m.name);
        PhaseStation st;
        auto mode = make_mode(st, m);
        hear_string(*mode, 50.0f);
        ASSERT_EQ(0, mode->DeviceIoControl(0, m.proceed, settings_of(m)));
        EXPECT_EQ(1u, mode->run_work_id());
        EXPECT_EQ(0, mode->DeviceIoControl(0, m.exit, "{\"reason_code\":0}"));
        const auto rows = sqlite_rows(st.dir.file("KRVDevice_history.db"),
                                      "select work_id, stop_reason from qnr_data_management");
        ASSERT_EQ(1u, rows.size());
        EXPECT_EQ("1", rows[0][0]);
        EXPECT_EQ("0", rows[0][1]);
        EXPECT_FALSE(st.capture.logged("object not persistent"));
        mode->end_notices().drain();
    }
}

// A resumed discharge already past ten minutes: a board frame before the units' first frame stops
// nothing; the units' own current is judged as it arrives.
TEST(StartStep, AResumedDischargeJudgesTheWindowOnTheUnitsCurrent) {
    PhaseStation st;
    auto mode = st.make<DischargerDsg>(0);
    send(*mode, 102, board_frame(50.0f, 0.0f));
    std::string settings = long_discharge_settings(0);
    settings.insert(settings.rfind('}'), ",\"dsg_total_time\":1200");
    ASSERT_EQ(0, mode->DeviceIoControl(0, 5, settings));
    send(*mode, 102, board_frame(50.0f, 0.0f));
    EXPECT_EQ(DSG_RUN, mode->GetDeviceState());
    send(*mode, 111, module_frame(50.0f, 5.0f));
    send(*mode, 112, module_frame(50.0f, 5.0f));
    EXPECT_EQ(DSG_RUN, mode->GetDeviceState());
    EXPECT_TRUE(st.events("自动停止放电").empty());
    // The first unit's drop alone takes the sum (2 A + 5 A) out of the window.
    send(*mode, 111, module_frame(50.0f, 2.0f));
    EXPECT_EQ(STANDBY, mode->GetDeviceState());
    const auto stops = st.events("自动停止放电");
    ASSERT_EQ(1u, stops.size());
    EXPECT_NE(std::string::npos, stops[0].find("放10分钟:20 放电电流:7")) << stops[0];
    mode->end_notices().drain();
}
