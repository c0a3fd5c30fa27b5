// The discharge command entry and its templates on the station databases: template checks, hour
// rates, the start parameters of a stored template and the resume through the continued-test id.
// No controller runs here, so the queued command itself is refused; what the entry built and chose
// is what these tests look at.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <spdlog/spdlog.h>

#include "app/commands/app_ctrl.h"
#include "app/discharge/app_dsg_temp.h"
#include "app/records/app_manage_continue.h"
#include "controller/iface_db.h"
#include "controller/manage_data.h"
#include "database/Sqlite_db.h"
#include "platform/host/api/StationDb.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestRecords.h"

namespace {

// The entry under test works on process-wide state: the SqliteDbHolder instance, dsg_start_data,
// dsg_mode_cnt and the continued-test id. The constructor gives each test its own database
// directory, a zeroed dsg_start_data and no continued test. It does not reset dsg_mode_cnt, so a
// test that checks that value first sets it or makes a call that does.
class DsgEntry : public ::testing::Test {
protected:
    // Declared ahead of dir, so it exists before the constructor body opens the databases and is
    // destroyed after the directory.
    LogCapture capture{"entry_test", 4096};

    DsgEntry() {
        EXPECT_TRUE(ensure_station_databases(dir.path()));
        store_station_devices(dir.path(), {{111, "unit 1", "qnrchargerdsg", "{\"addr\":1,\"param1\":50,\"param2\":0}"},
                                           {112, "unit 2", "qnrchargerdsg", "{\"addr\":2,\"param1\":50,\"param2\":0}"}});
        // Init must come after the files exist and the two units are stored, since it is given the
        // directory they are in.
        SqliteDbHolder::Instance().Init(dir.path());
        manage_set_continue_test_id(0);
        std::memset(&dsg_start_data, 0, sizeof(dsg_start_data));
    }
    // The resume test leaves its id set on purpose; clearing it here keeps it from turning a later
    // start into a resume.
    ~DsgEntry() override {
        manage_set_continue_test_id(0);
    }
    // Asking does not use the captured lines up: one call can be checked for several messages, or
    // for one present and another absent.
    bool logged(const std::string& part) {
        return capture.logged(part);
    }
    // Returns the id of the new record, ready for manage_set_continue_test_id. temp_id is a
    // zero-based index, so 2 means template 3.
    uint32_t add_record(uint8_t temp_id, float capacity, uint64_t test_time) {
        return add_test_record(2000, temp_id, capacity, test_time);
    }
    // Takes the one-based template number, unlike dsg_data_sync and discharger_ctrl, which take
    // the zero-based index. The struct is zeroed first so that a failed read does not hand back
    // indeterminate bytes.
    dsg_set_mode stored(uint8_t number) {
        dsg_set_mode t;
        std::memset(&t, 0, sizeof(t));
        EXPECT_EQ(0, iface_db_read_dsg_temp(number, &t));
        return t;
    }

    // Members are initialized before the constructor body runs, so the path is valid there
    // although it is declared down here.
    TempDir dir;
};

}  // namespace

TEST_F(DsgEntry, TemplateChecks) {
    struct Case {
        const char* name;
        void (*change)(dsg_set_mode&);
        // 1 accepts the template and 0 refuses it, the reverse of the database and sync calls,
        // where 0 is success.
        int ok;
        const char* popup;
    };
    // Limits are probed on both sides in the stored units: pre_val and pre_cur count tenths, so
    // 601 is 60.1 V and 501 is 50.1 A. pre_pwr counts hundredths of a kW: 60 V at 50 A is 3.00 kW,
    // which 301 just exceeds.
    const Case cases[] = {
        {"stored template", [](dsg_set_mode&) {}, 1, nullptr},
        {"voltage at 10 x vol_max", [](dsg_set_mode& t) { t.pre_val = 600; }, 1, nullptr},
        {"one tenth more", [](dsg_set_mode& t) { t.pre_val = 601; }, 0, "参数错误 预放电压:60.1V 超过最大额定电压:60V"},
        {"no cells to reach", [](dsg_set_mode& t) { t.bat_to_cn = 0; }, 0, "参数错误 电芯到节数设置不能为0"},
        {"all cells", [](dsg_set_mode& t) { t.bat_to_cn = t.bat_num; }, 1, nullptr},
        {"more than the cells", [](dsg_set_mode& t) { t.bat_to_cn = t.bat_num + 1; }, 0, "参数错误 电芯到节数设置不能大于电芯数"},
        {"current at the maximum", [](dsg_set_mode& t) { t.pre_cur = 500; }, 1, nullptr},
        {"current above", [](dsg_set_mode& t) { t.pre_cur = 501; }, 0, "参数错误 预放电流:50.1 A 超过最大值:50 A"},
        {"no resistance", [](dsg_set_mode& t) { t.dis_mode = 1; t.pre_res = 0; }, 0, "参数错误 预放电阻:0.0 R"},
        {"resistance at 60 V", [](dsg_set_mode& t) { t.dis_mode = 1; t.pre_res = 12; }, 1, nullptr},
        {"power at 60 V", [](dsg_set_mode& t) { t.dis_mode = 2; t.pre_pwr = 301; }, 0, "参数错误 预放功率:3.01 KW"},
        {"mode 3", [](dsg_set_mode& t) { t.dis_mode = 3; }, 0, "参数错误 放电模式错误:3"},
        {"group type 6", [](dsg_set_mode& t) { t.bat_group_type = 6; }, 0, "参数错误 电池组类型错误:6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that one change does not carry into the next.
        dsg_set_mode t = stored(1);
        c.change(t);
        // The result is dropped on purpose: the call clears earlier lines, so a popup found below
        // comes from this case.
        capture.lines();
        EXPECT_EQ(c.ok, check_discharge_template(&t));
        if (c.popup) {
            EXPECT_TRUE(logged(c.popup));
        }
    }
}

TEST_F(DsgEntry, HourRates) {
    struct Case {
        uint8_t rate;
        int result;
        uint16_t size, cur, low, hour_rate;
    };
    // The rate counts tenths of an hour, and size is current times time: rate 5 gives 90.0 A for
    // 0.5 h, which is 45.0 Ah, stored as 900 and 450. Rate 0 succeeds and changes nothing. An
    // unknown rate such as 15 returns 1, keeps the three values and resets hour_rate to 0.
    const Case cases[] = {
        {100, 0, 1000, 100, 1800, 100}, {5, 0, 450, 900, 1700, 5},   {10, 0, 550, 550, 1750, 10},
        {0, 0, 7, 8, 9, 0},             {15, 1, 7, 8, 9, 0},         {110, 1, 7, 8, 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate));
        dsg_set_mode t;
        std::memset(&t, 0, sizeof(t));
        t.bat_size = 100;
        // 7, 8 and 9 are marker values that no computed result equals, so an untouched field can
        // be told from a written one.
        t.pre_size = 7;
        t.pre_cur = 8;
        t.bat_low = 9;
        t.hour_rate = c.rate;
        EXPECT_EQ(c.result, hour_rate_calculate(c.rate, &t));
        EXPECT_EQ(c.size, t.pre_size);
        EXPECT_EQ(c.cur, t.pre_cur);
        EXPECT_EQ(c.low, t.bat_low);
        EXPECT_EQ(c.hour_rate, t.hour_rate);
    }
    EXPECT_EQ(1800, dsg_default_end_voltage(0));
    EXPECT_EQ(10800, dsg_default_end_voltage(2));
    // An argument without a default of its own falls back to the same 1800 as 0.
    EXPECT_EQ(1800, dsg_default_end_voltage(9));
}

TEST_F(DsgEntry, StartParametersOfAStoredTemplate) {
    dsg_start_parm p;
    std::memset(&p, 0, sizeof(p));
    ASSERT_EQ(0, dsg_data_sync(0, &p));
    EXPECT_EQ(0, p.discharge_tmp_index);
    EXPECT_EQ(24u, p.battery_number);
    EXPECT_FLOAT_EQ(10.0f, p.discharge_current);
    // Consistent with the cell limit below: 24 cells at 1.8 V make 43.2 V.
    EXPECT_FLOAT_EQ(43.2f, p.discharge_voltage);
    EXPECT_FLOAT_EQ(1.8f, p.min_battery_v);
    EXPECT_EQ(600u, p.discharge_duration);
    EXPECT_FLOAT_EQ(100.0f, p.discharge_capacity);
    EXPECT_EQ(0, p.discharge_module_type);
    EXPECT_EQ(2u, p.discharge_module_num);
    EXPECT_EQ(50u, p.discharge_module_max_current);
    EXPECT_FLOAT_EQ(40.0f, p.device_start_min_group_voltage);
    EXPECT_FLOAT_EQ(60.0f, p.device_start_max_group_voltage);
    EXPECT_FLOAT_EQ(50.0f, p.discharge_start_max_group_current);
    EXPECT_EQ(1u, p.relay_dsg_channel);
    EXPECT_EQ(4u, p.relay_dsg_index);
    EXPECT_EQ(5u, p.relay_fan_index);
    EXPECT_EQ(6u, p.relay_chg_index);
    EXPECT_FLOAT_EQ(60.0f, p.temperature_threshold);
    EXPECT_EQ(60, p.device_voltage_protect);
    EXPECT_EQ(120, p.device_current_protect);
    EXPECT_FLOAT_EQ(4.8f, p.discharge_resistor);
    EXPECT_FLOAT_EQ(0.5f, p.discharge_power);
    EXPECT_FLOAT_EQ(0.2f, p.discharge_battery_voltage_diff);
    EXPECT_EQ(24u, p.battery_module_num);
    EXPECT_EQ(1u, p.battery_series_num);
    EXPECT_EQ(1, mtmp[0].id) << "the edit copy is refreshed";
    EXPECT_EQ(1, dsg_data_sync(8, &p)) << "there is no template 9";

    // The contactor mask is the low byte of dis_ctl while it names outputs 0-3 only.
    for (const auto& c : {std::make_pair(0x13, 0u), std::make_pair(0x0103, 3u)}) {
        // The whole record is read, one word changed and the record written back, so the other
        // backend settings stay as they were. 0x13 has bit 4 set, outside outputs 0-3, and gives
        // mask 0; 0x0103 has low byte 0x03 and gives 3, its high byte ignored.
        set_backend_param b;
        ASSERT_EQ(0, iface_db_read_backend(&b));
        backend_word_set(b, 0, BACKEND_DIS_CTL, static_cast<uint16_t>(c.first));
        ASSERT_EQ(0, iface_db_update_backend(&b));
        ASSERT_EQ(0, dsg_data_sync(0, &p));
        EXPECT_EQ(c.second, p.relay_dsg_channel) << c.first;
    }
}

TEST_F(DsgEntry, OperationsAndTemplateSelection) {
    // A value that neither call below asks for, so a changed selection would show.
    dsg_mode_cnt = 3;
    EXPECT_EQ(1, discharger_ctrl(5, 1, nullptr));
    EXPECT_TRUE(logged("discharger_ctrl CMD:5 is error..."));
    EXPECT_EQ(3, dsg_mode_cnt) << "op 5 leaves the selection";
    EXPECT_EQ(1, discharger_ctrl(0, 6, nullptr));
    EXPECT_EQ(6, dsg_mode_cnt) << "op 0 selects and does nothing else";
    // A start from a template that is not stored is refused.
    SqliteDbHolder::Instance().DSGRemoveEvent();
    // Index 0 is reported as template 1. The return value is also 1 when the queue refuses a
    // command, so only the log tells the two refusals apart.
    EXPECT_EQ(1, discharger_ctrl(1, 0, nullptr));
    EXPECT_TRUE(logged("放电模版1不存在"));
    EXPECT_FALSE(logged("开始放电失败,设备繁忙")) << "nothing was queued";
}

TEST_F(DsgEntry, ResumeThroughTheContinuedTestId) {
    // A stored test of template 3 (index 2) with 125 s and 3.5 Ah: a start of template 1 resumes it.
    const uint32_t id = add_record(2, 3.5f, 125);
    // 125 s appears in the message below as 2 minutes 5 seconds.
    manage_set_continue_test_id(id);
    EXPECT_EQ(1, discharger_ctrl(1, 0, nullptr));  // refused only because no controller runs here
    EXPECT_TRUE(logged("接续放电,模版ID:2,接续时间:2分5秒，接续容量3.500000Ah"));
    EXPECT_TRUE(logged("接续放电失败,设备繁忙"));
    EXPECT_EQ(2, dsg_start_data.discharge_tmp_index) << "the parameters follow the stored test's template";
    EXPECT_EQ(0, dsg_mode_cnt) << "the selection is the requested one";
    EXPECT_FLOAT_EQ(3.5f, dsg_start_data.dsg_total_capacity);
    EXPECT_EQ(125u, dsg_start_data.dsg_total_time);
    EXPECT_EQ(id, manage_get_continue_test_id()) << "the work mode clears it when the test ends";
}

TEST_F(DsgEntry, AResumeThatCannotBeMadeStartsAFreshTest) {
    struct Case {
        const char* name;
        bool record;
        uint8_t temp_id;
    };
    // Both cases must drop the continued id and start the requested template: id 99 has no record,
    // and index 9 names no usable template.
    for (const Case& c : {Case{"record gone", false, 0}, Case{"template index out of range", true, 9}}) {
        SCOPED_TRACE(c.name);
        const uint32_t id = c.record ? add_record(c.temp_id, 1.0f, 60) : 99;
        manage_set_continue_test_id(id);
        capture.lines();
        EXPECT_EQ(1, discharger_ctrl(1, 1, nullptr));
        EXPECT_EQ(0u, manage_get_continue_test_id());
        EXPECT_TRUE(logged("开始放电失败,设备繁忙")) << "a fresh start was sent";
        EXPECT_FALSE(logged("接续放电,"));
        // The requested index, not the 9 of the stored record.
        EXPECT_EQ(1, dsg_start_data.discharge_tmp_index);
        // dsg_start_data outlives each call, so this also shows that the record's 60 s were not
        // carried into the fresh test.
        EXPECT_EQ(0u, dsg_start_data.dsg_total_time);
    }
}
