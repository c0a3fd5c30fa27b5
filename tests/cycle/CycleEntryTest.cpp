// The cycle command entry's start parameters: one discharge and one charge template, each giving the
// limits of its own battery group, and the refusal of a template outside 0-7.
#include <gtest/gtest.h>

#include <cstring>

#include <sqlite3.h>

#include "app/commands/app_ctrl.h"
#include "app/cycle/app_cycle_ctrl.h"
#include "app/discharge/app_dsg_temp.h"
#include "database/Sqlite_db.h"
#include "platform/host/api/StationDb.h"
#include "support/TempDir.h"

namespace {
class CycleEntry : public ::testing::Test {
public:
    CycleEntry() {
        EXPECT_TRUE(ensure_station_databases(dir.path()));
        // Discharge template 1 serves group 2 (130 V string), charge template 2 group 1 (48 V string),
        // whose charge limit differs from group 2's.
        sql("update qnr_dsg_event set bat_group_type=1, pre_val=1085, pre_cur=105, pre_size=12, bat_low=1750, "
            "bat_pd=150 where id=1");
        sql("update qnr_chg_event set bat_group_type=0, cha_val=564, cha_cur=55, cha_size=7, equ_cha_val=540, "
            "bat_high=2400, char_ratio=12 where id=2");
        sql("update qnr_backend_event set dev_type=1, ch1_max_chg=15, ch2_max_chg=25, ch2_dis_ctl=2");
        SqliteDbHolder::Instance().Init(dir.path());
    }
    void sql(const std::string& text) {
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(dir.file("KRVDevice_history.db").c_str(), &db));
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr)) << text;
        sqlite3_close(db);
    }
    TempDir dir;
};
}  // namespace

TEST_F(CycleEntry, DischargeLimitsFromTheDischargeTemplateChargeLimitFromTheChargeTemplate) {
    cycle_start_parm p;
    std::memset(&p, 0, sizeof(p));
    p.operateOrder = 2;
    p.transfer_interval = 5;
    p.repeat_set = 4;
    ASSERT_EQ(0, cycle_data_sync(0, 1, &p));
    // Order, rest and rounds are the caller's.
    EXPECT_EQ(2, p.operateOrder);
    EXPECT_EQ(5, p.transfer_interval);
    EXPECT_EQ(4, p.repeat_set);
    EXPECT_EQ(1, p.device_model);
    EXPECT_FLOAT_EQ(108.5f, p.discharge_voltage);
    EXPECT_FLOAT_EQ(10.5f, p.discharge_current);
    EXPECT_FLOAT_EQ(1.2f, p.discharge_capacity);
    EXPECT_FLOAT_EQ(1.75f, p.min_battery_v);
    EXPECT_FLOAT_EQ(0.15f, p.discharge_battery_voltage_diff);
    EXPECT_FLOAT_EQ(56.4f, p.charge_voltage);
    EXPECT_FLOAT_EQ(5.5f, p.charge_current);
    EXPECT_FLOAT_EQ(0.7f, p.charge_capacity);
    EXPECT_FLOAT_EQ(54.0f, p.charge_floating_voltage);
    EXPECT_FLOAT_EQ(2.4f, p.max_battery_v);
    EXPECT_EQ(12, p.charge_ratio);
    // Group 2 (the discharge template's): 90-130 V, 50 A discharge, relay channel 2.
    EXPECT_FLOAT_EQ(130.0f, p.device_start_max_group_voltage);
    EXPECT_FLOAT_EQ(90.0f, p.device_start_min_group_voltage);
    EXPECT_FLOAT_EQ(50.0f, p.discharge_start_max_group_current);
    EXPECT_EQ(2u, p.relay_dsg_channel);
    // Group 1 (the charge template's): 15 A charge.
    EXPECT_FLOAT_EQ(15.0f, p.charge_start_max_group_current);
    EXPECT_EQ(4u, p.relay_dsg_index);
    EXPECT_EQ(5u, p.relay_fan_index);
    EXPECT_EQ(6u, p.relay_chg_index);
    EXPECT_FLOAT_EQ(0.0f, p.dsg_total_capacity);
    EXPECT_EQ(0u, p.chg_total_time);
}

TEST_F(CycleEntry, ATemplateOutsideZeroToSevenIsRefused) {
    cycle_start_parm p;
    std::memset(&p, 0xAB, sizeof(p));
    const cycle_start_parm before = p;
    EXPECT_EQ(1, cycle_data_sync(8, 0, &p));
    EXPECT_EQ(1, cycle_data_sync(0, 8, &p));
    EXPECT_EQ(0, std::memcmp(&before, &p, sizeof(p)));
    // The entry refuses a start and a continue without templates and fills nothing.
    EXPECT_EQ(1, cycle_ctrl(1, 0xFFFFFFFFu, 0, 2, 0, 1));
    EXPECT_EQ(0, cycle_start_data.operateOrder);
    EXPECT_EQ(1, cycle_ctrl(3, 0, 0xFFFFFFFFu, 2, 0, 1));
    EXPECT_EQ(0, cycle_start_data.operateOrder);
    EXPECT_EQ(1, cycle_ctrl(5, 0, 0, 2, 0, 1));
    EXPECT_EQ(0, cycle_ctrl(0, 0, 0, 2, 0, 1));
}

TEST_F(CycleEntry, AGroupThatNoDischargeModuleLevelReachesIsRefused) {
    // A 300 V group after an unused one: the module levels reach the leading groups' 130 V only.
    sql("update qnr_backend_event set ch3_vol_max=0, ch4_vol_max=300, ch4_vol_min=200, ch4_max_dis=50");
    sql("update qnr_dsg_event set bat_group_type=3 where id=1");
    cycle_start_parm p;
    std::memset(&p, 0xAB, sizeof(p));
    const cycle_start_parm before = p;
    EXPECT_EQ(DSG_SYNC_NO_MODULES, cycle_data_sync(0, 1, &p));
    EXPECT_EQ(0, std::memcmp(&before, &p, sizeof(p))) << "nothing may be sent with it";
    EXPECT_EQ(1, cycle_ctrl(1, 0, 1, 2, 0, 1));
    EXPECT_EQ(1, cycle_ctrl(3, 0, 1, 2, 0, 1));
}
