// The online command entry and its start-parameter document on the station databases: the document's
// members and form, the start parameters of a stored online template, the operations and the resume
// through the continued-test id. No controller runs here, so a queued command itself is refused (its
// busy text is logged): what the entry built and chose is what these tests look at.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/records/app_manage_continue.h"
#include "app/online/app_ups_ctrl.h"
#include "app/online/app_ups_temp.h"
#include "controller/iface_db.h"
#include "controller/manage_data.h"
#include "database/Sqlite_db.h"
#include "platform/host/api/StationDb.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestRecords.h"

namespace {

class UpsEntry : public ::testing::Test {
protected:
    LogCapture capture{"ups_entry_test", 4096};

    UpsEntry() {
        EXPECT_TRUE(ensure_station_databases(dir.path()));
        store_station_devices(dir.path(),
                              {{111, "unit 1", "qnrchargerdsg", "{\"addr\":1,\"param1\":50,\"param2\":0}"},
                               {112, "unit 2", "qnrchargerdsg", "{\"addr\":2,\"param1\":50,\"param2\":0}"},
                               {121, "charger 1", "qnrchargerdsg", "{\"addr\":1,\"param1\":20,\"param2\":1}"}});
        SqliteDbHolder::Instance().Init(dir.path());
        manage_set_continue_test_id(0);
        std::memset(&ups_start_data, 0, sizeof(ups_start_data));
    }
    ~UpsEntry() override { manage_set_continue_test_id(0); }

    uint32_t add_record(uint8_t temp_id, float capacity, uint64_t test_time) {
        return add_test_record(2003, temp_id, capacity, test_time);
    }
    void set_group_word(int slot, uint16_t value) {
        set_backend_param b;
        ASSERT_EQ(0, iface_db_read_backend(&b));
        backend_word_set(b, 0, slot, value);
        ASSERT_EQ(0, iface_db_update_backend(&b));
    }

    TempDir dir;
};

ups_start_parm sample() {
    ups_start_parm p;
    std::memset(&p, 0, sizeof(p));
    p.device_model = 5;
    p.tmp_index = 2;
    p.battery_number = 24;
    p.discharge_current = 12.5f;
    p.discharge_voltage = 43.2f;
    p.min_battery_v = 1.8f;
    p.discharge_duration = 600;
    p.discharge_capacity = 100.0f;
    p.discharge_battery_number = 3;
    p.discharge_module_type = 0;
    p.discharge_module_num = 2;
    p.discharge_module_max_current = 50;
    p.battery_module_num = 24;
    p.battery_series_num = 1;
    p.device_start_min_group_voltage = 40.0f;
    p.device_start_max_group_voltage = 60.0f;
    p.discharge_start_max_group_current = 50.0f;
    p.discharge_battery_check_switch = 1;
    p.device_voltage_protect = 60;
    p.device_current_protect = 120;
    p.discharge_mode_type = 1;
    p.discharge_resistor = 4.8f;
    p.discharge_power = 0.5f;
    p.discharge_battery_voltage_diff = 0.2f;
    p.temperature_threshold = 60.0f;
    p.data_save_time = 10;
    p.dsg_total_capacity = 3.5f;
    p.dsg_total_time = 7259;
    p.battery_type = 0;
    p.relay_dsg_index = 4;
    p.relay_chg_index = 6;
    p.relay_fan_index = 5;
    p.relay_dsg_channel = 1;
    p.power_outage_flag = 1;
    p.online_threshold = 45.0f;
    p.short_circuit_current = 5.0f;
    p.charge_current = 10.0f;
    p.zephon_work_mode = 0;
    p.charge_start_max_group_current = 20.0f;
    p.charge_module_num = 2;
    p.storage_location = 1;
    return p;
}

}  // namespace

TEST(UpsDocument, HoldsTheFortyTwoMembersInKeyOrderWithWidenedFloats) {
    const ups_start_parm p = sample();
    const std::string golden =
        R"({"battery_module_num":24,"battery_number":24,"battery_series_num":1,"battery_type":0,)"
        R"("charge_current":10.0,"charge_module_num":2,"charge_start_max_group_current":20.0,"charge_tmp_index":2,)"
        R"("data_save_time":10,"device_current_protect":120,"device_model":5,)"
        R"("device_start_max_group_voltage":60.0,"device_start_min_group_voltage":40.0,"device_voltage_protect":60,)"
        R"("discharge_battery_check_switch":1,"discharge_battery_number":3,)"
        R"("discharge_battery_voltage_diff":0.20000000298023224,"discharge_capacity":100.0,)"
        R"("discharge_current":12.5,"discharge_duration":600,"discharge_mode_type":1,)"
        R"("discharge_module_max_current":50,"discharge_module_num":2,"discharge_module_type":0,)"
        R"("discharge_power":0.5,"discharge_resistor":4.8000001907348633,)"
        R"("discharge_start_max_group_current":50.0,"discharge_tmp_index":2,)"
        R"("discharge_voltage":43.200000762939453,"dsg_total_capacity":3.5,"dsg_total_time":7259,)"
        R"("min_battery_v":1.7999999523162842,"online_threshold":45.0,"power_outage_flag":1,)"
        R"("relay_chg_index":6,"relay_dsg_channel":1,"relay_dsg_index":4,"relay_fan_index":5,)"
        R"("short_circuit_current":5.0,"storage_location":1,"temperature_threshold":60.0,"zephon_work_mode":0})"
        "\n";
    for (uint8_t action : {30, 31, 33, 35, 36}) EXPECT_EQ(zephon_control_document(action, &p), golden) << int(action);
    for (uint8_t action : {32, 34, 37, 0}) EXPECT_EQ(zephon_control_document(action, &p), "null\n") << int(action);
    EXPECT_EQ(zephon_control_document(31, nullptr), "null\n");
}

TEST_F(UpsEntry, StartParametersOfAStoredTemplate) {
    ups_start_parm p;
    std::memset(&p, 0, sizeof(p));
    ASSERT_EQ(UPS_SYNC_OK, zephon_data_sync(0, &p));
    // Template 1 of a new station: 43.2 V end, 10.0 A, 600 min, 100.0 Ah, 1800 mV cells, outage policy 1,
    // 45 V online threshold, short-circuit limit 5, 10.0 A online charge, online mode.
    EXPECT_EQ(0, p.tmp_index);
    EXPECT_EQ(24u, p.battery_number);
    EXPECT_FLOAT_EQ(10.0f, p.discharge_current);
    EXPECT_FLOAT_EQ(43.2f, p.discharge_voltage);
    EXPECT_FLOAT_EQ(1.8f, p.min_battery_v);
    EXPECT_EQ(600u, p.discharge_duration);
    EXPECT_FLOAT_EQ(100.0f, p.discharge_capacity);
    EXPECT_EQ(1u, p.discharge_battery_number);
    EXPECT_EQ(0, p.discharge_module_type);
    EXPECT_EQ(2u, p.discharge_module_num);
    EXPECT_EQ(50u, p.discharge_module_max_current);
    EXPECT_EQ(1u, p.charge_module_num);
    EXPECT_FLOAT_EQ(40.0f, p.device_start_min_group_voltage);
    EXPECT_FLOAT_EQ(60.0f, p.device_start_max_group_voltage);
    EXPECT_FLOAT_EQ(50.0f, p.discharge_start_max_group_current);
    EXPECT_FLOAT_EQ(20.0f, p.charge_start_max_group_current);
    EXPECT_EQ(1u, p.relay_dsg_channel);
    EXPECT_EQ(4u, p.relay_dsg_index);
    EXPECT_EQ(5u, p.relay_fan_index);
    EXPECT_EQ(6u, p.relay_chg_index);
    EXPECT_EQ(1, p.power_outage_flag);
    EXPECT_FLOAT_EQ(45.0f, p.online_threshold);
    EXPECT_FLOAT_EQ(5.0f, p.short_circuit_current);
    EXPECT_FLOAT_EQ(10.0f, p.charge_current);
    EXPECT_EQ(0, p.zephon_work_mode);
    EXPECT_FLOAT_EQ(60.0f, p.temperature_threshold);
    EXPECT_EQ(60, p.device_voltage_protect);
    EXPECT_EQ(120, p.device_current_protect);
    EXPECT_EQ(1u, utmp[0].id) << "the edit copy is refreshed from the stored row";

    // The contactor mask is the low byte of dis_ctl while it names outputs 0-3 only.
    for (const auto& c : {std::make_pair(16, 0u), std::make_pair(15, 15u)}) {
        set_group_word(BACKEND_DIS_CTL, static_cast<uint16_t>(c.first));
        ASSERT_EQ(UPS_SYNC_OK, zephon_data_sync(0, &p));
        EXPECT_EQ(c.second, p.relay_dsg_channel) << c.first;
    }

    // Nothing valid to build: the record stays as it was.
    const ups_start_parm before = p;
    EXPECT_EQ(UPS_SYNC_NO_TEMPLATE, zephon_data_sync(8, &p)) << "there is no template 9";
    set_group_word(BACKEND_VOL_MAX, 900);  // above every installed discharge unit
    EXPECT_EQ(UPS_SYNC_NO_MODULES, zephon_data_sync(0, &p));
    EXPECT_EQ(0, std::memcmp(&before, &p, sizeof(p)));
}

TEST_F(UpsEntry, OperationsTemplateSelectionAndRefusedStarts) {
    ups_mode_cnt = 2;
    EXPECT_EQ(1, zephon_ctrl(6, 1, nullptr));
    EXPECT_TRUE(capture.logged("zephon_ctrl CMD:6 is error..."));
    EXPECT_EQ(2, ups_mode_cnt) << "op 6 leaves the selection";
    EXPECT_EQ(1, zephon_ctrl(0, 3, nullptr));
    EXPECT_EQ(3, ups_mode_cnt) << "op 0 selects and does nothing else";
    EXPECT_EQ(1, zephon_ctrl(5, 0xFFFFFFFFu, nullptr));  // refused only because no controller runs here
    EXPECT_EQ(3, ups_mode_cnt) << "a missing template keeps the selection";
    EXPECT_TRUE(capture.logged("退出放充电失败,设备繁忙"));

    // A start whose parameters cannot be built is refused before anything is queued.
    const size_t mark = capture.mark();
    set_group_word(BACKEND_VOL_MAX, 900);
    EXPECT_EQ(1, zephon_ctrl(1, 0, nullptr));
    EXPECT_TRUE(capture.logged("开始放电失败,在线模版1的组电压没有可用的放电模块", mark));
    SqliteDbHolder::Instance().UPSRemoveEvent();
    EXPECT_EQ(1, zephon_ctrl(1, 0, nullptr));
    EXPECT_TRUE(capture.logged("开始放电失败,在线模版1不存在", mark));
    EXPECT_FALSE(capture.logged("开始放电失败,设备繁忙", mark)) << "nothing was queued";
    // Without a work mode the online charge is refused at once.
    EXPECT_EQ(1, zephon_ctrl(4, 0, nullptr));
    EXPECT_FALSE(capture.logged("开始充电失败", mark));
}

TEST_F(UpsEntry, ResumeThroughTheContinuedTestId) {
    // A stored test of template 3 (index 2) with 7259 s and 3.5 Ah: a start of template 1 resumes it.
    const uint32_t id = add_record(2, 3.5f, 7259);
    manage_set_continue_test_id(id);
    EXPECT_EQ(1, zephon_ctrl(1, 0, nullptr));  // refused only because no controller runs here
    EXPECT_TRUE(capture.logged("接续放电失败,设备繁忙")) << "the proceed action was sent";
    EXPECT_EQ(2, ups_start_data.tmp_index) << "the parameters follow the stored test's template";
    EXPECT_EQ(0, ups_mode_cnt) << "the selection is the requested one";
    EXPECT_FLOAT_EQ(3.5f, ups_start_data.dsg_total_capacity);
    EXPECT_EQ(7259u, ups_start_data.dsg_total_time);
    EXPECT_EQ(id, manage_get_continue_test_id()) << "the work mode clears it when the test ends";

    // A record that is gone starts a fresh test of the requested template.
    manage_set_continue_test_id(99);
    const size_t mark = capture.mark();
    EXPECT_EQ(1, zephon_ctrl(1, 1, nullptr));
    EXPECT_EQ(0u, manage_get_continue_test_id());
    EXPECT_TRUE(capture.logged("开始放电失败,设备繁忙", mark));
    EXPECT_EQ(1, ups_start_data.tmp_index);
    EXPECT_EQ(0u, ups_start_data.dsg_total_time);
}
