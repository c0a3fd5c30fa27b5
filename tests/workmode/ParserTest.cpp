/*
 * Feeds JSON texts to the parameter readers of one DischargerCore and checks what they leave in
 * the core's fields and in its work_data block. A reader returns 0 for a document it took and 3
 * for one it refused, except the reason reader, which returns the reason code itself. The
 * calibration sets are not part of the core, so the fixture clears them around each test. Many
 * checks depend on values left by an earlier call on the same core, so the order of the calls
 * within a test matters.
 */
#include "WorkmodeFixture.h"
#include "workmode/cal_kb_data.h"
#include "support/Packed.h"

namespace {
class Parser : public WorkmodeTest {
protected:
    void SetUp() override {
        core = make_core();
        for (int i = 0; i < CAL_SET_COUNT; ++i) cal_parm_store(i, cal_kb_data{});
    }
    // The sets outlive the core. Without this a set stored by one test would still calibrate the
    // currents read by the next one.
    void TearDown() override {
        for (int i = 0; i < CAL_SET_COUNT; ++i) cal_parm_store(i, cal_kb_data{});
    }
    std::unique_ptr<DischargerCore> core;
};
}  // namespace

// Each field starts with a value other than 0, so a reader that merely skipped missing keys would
// fail here. A missing key has to read as 0 and not as "leave unchanged".
TEST_F(Parser, EmptyObjectClearsTheDischargeSettings) {
    core->discharge_current = 77;
    core->min_battery_v = 1.8f;
    core->work_data.cell_count = 24;
    core->work_data.save_interval = 10;
    core->work_data.storage_location = 1;
    core->work_model = 2;
    EXPECT_EQ(0, core->DsgParameterSync("{}"));
    EXPECT_EQ(0, core->discharge_current);
    EXPECT_EQ(0.0f, core->min_battery_v);
    EXPECT_EQ(0u, core->work_data.cell_count);
    EXPECT_EQ(0.0f, core->work_data.cell_low_limit);
    EXPECT_EQ(0u, core->work_data.save_interval);
    EXPECT_EQ(0u, core->work_data.storage_location);
    // The missing device_model reads as 0, which differs from the work_model of 2, so a change to
    // model 0 is requested.
    EXPECT_EQ(1, core->model_change_requested);
    EXPECT_EQ(0, core->requested_model);
}

TEST_F(Parser, ValueTextForms) {
    struct Case {
        const char* json;
        uint16_t current;   // discharge_current (real, truncated)
        int32_t duration;   // discharge_duration (int)
    };
    // Numbers in quotes are read like bare ones, up to the first character that does not fit: "7A"
    // gives 7. Booleans, null and text without a number give 0. Values out of range stop at the
    // limit of the field and do not wrap: -5 becomes 0 in the unsigned current but stays -5 in the
    // signed duration, and 1e12 becomes 65535 and 2147483647.
    const Case cases[] = {
        {"{\"discharge_current\":12.9,\"discharge_duration\":30}", 12, 30},
        {"{\"discharge_current\":\"12.9\",\"discharge_duration\":\"30\"}", 12, 30},
        {"{\"discharge_current\":true,\"discharge_duration\":false}", 0, 0},
        {"{\"discharge_current\":null,\"discharge_duration\":\"abc\"}", 0, 0},
        {"{\"discharge_current\":\"7A\",\"discharge_duration\":\"12.7\"}", 7, 12},
        {"{\"discharge_current\":-5,\"discharge_duration\":-5}", 0, -5},
        {"{\"discharge_current\":1e12,\"discharge_duration\":1e12}", 65535, 2147483647},
        {"{\"discharge_current\":\"nan\",\"discharge_duration\":99999999999}", 0, 2147483647},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(0, core->DsgParameterSync(k.json)) << k.json;
        EXPECT_EQ(k.current, core->discharge_current) << k.json;
        EXPECT_EQ(k.duration, core->discharge_duration) << k.json;
    }
}

TEST_F(Parser, RefusedDocuments) {
    // Nested deep enough to reach the reader's nesting limit. It is used both as a whole document
    // and under a key, since the limit must hold in both places.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    // Besides broken text the list holds valid JSON that is not an object, and objects with an
    // array or an object under a key that a reader uses.
    const std::string bad[] = {"not json", "", "[1,2]", "42", "\"text\"", "{\"battery_number\":[24]}",
                               "{\"min_battery_v\":{\"v\":1}}", "{\"charge_current\":", deep,
                               "{\"a\":" + deep + "}"};
    for (const std::string& json : bad) {
        // Set again in each round, because the charge reader clears repeat_set and cycle_total
        // before it parses, while charge_voltage must survive a refused document.
        core->charge_voltage = 56.4f;
        core->repeat_set = 3;
        core->work_data.cycle_total = 3;
        EXPECT_EQ(3, core->ChgParameterSync(json)) << json;
        EXPECT_FLOAT_EQ(56.4f, core->charge_voltage) << json;
        EXPECT_EQ(0, core->repeat_set) << json;
        EXPECT_EQ(0, by_value(core->work_data.cycle_total)) << json;
        EXPECT_EQ(3, core->DsgParameterSync(json)) << json;
        EXPECT_EQ(3, core->UpsParameterSync(json)) << json;
        // The charge reader above has set this to 0, so it needs a new value to show that the
        // cycle reader leaves it alone.
        core->repeat_set = 3;
        EXPECT_EQ(3, core->CycleParameterSync(json)) << json;
        EXPECT_EQ(3, core->repeat_set) << json;  // the cycle reader resets nothing before parsing
        core->reason_code = 9;
        // A refused reason document gives 0 and not 3, and the old code 9 is cleared, so a caller
        // cannot tell it from a document without a reason.
        EXPECT_EQ(0, core->ReasonParameterSync(json)) << json;
        EXPECT_EQ(0, core->reason_code);
    }
    EXPECT_TRUE(logged("ChgParameterSync 解析失败"));
    EXPECT_TRUE(logged("CycleParameterSync 解析失败"));
    EXPECT_TRUE(logged("json parse refused"));  // the nesting limit is an exception of the reader
    // An array under a key no reader uses does not spoil the document.
    EXPECT_EQ(0, core->DsgParameterSync("{\"comment\":[1],\"discharge_current\":5}"));
    EXPECT_EQ(5, core->discharge_current);
}

TEST_F(Parser, DischargeCurrentIsCalibratedWithSetFourteen) {
    cal_kb_data set = {};
    // Between 0 and 100 this set turns x into 1.1 * x + 0.5.
    set.start[0] = 0, set.end[0] = 100, set.k[0] = 1.1f, set.b[0] = 0.5f;
    cal_parm_store(CAL_SET_DISCHARGE_SETTING, set);
    cal_parm_store(CAL_SET_CHARGE_SETTING, set);
    EXPECT_EQ(0, core->DsgParameterSync("{\"discharge_current\":\"20.9\"}"));
    EXPECT_EQ(22, core->discharge_current);  // 20 -> 22.5 -> 22
    // The charge current is real and keeps its fraction: 10 * 1.1 + 0.5 = 11.5.
    EXPECT_EQ(0, core->ChgParameterSync("{\"charge_current\":10}"));
    EXPECT_FLOAT_EQ(11.5f, core->charge_current);
    // The online reader takes the same key into a field of its own. A calibrated 20 would be 22.5,
    // so that value in either field would show a mix-up.
    EXPECT_EQ(0, core->UpsParameterSync("{\"charge_current\":20}"));
    EXPECT_FLOAT_EQ(11.5f, core->charge_current);  // untouched
    EXPECT_FLOAT_EQ(20.0f, core->online_charge_current);  // not calibrated
}

TEST_F(Parser, CycleAndOnlineReaders) {
    EXPECT_EQ(0, core->ChgParameterSync("{\"max_battery_v\":2.4}"));
    EXPECT_FLOAT_EQ(2.4f, core->work_data.cell_high_limit);
    EXPECT_EQ(0, core->CycleParameterSync("{\"device_model\":1,\"transfer_interval\":5,\"repeat_set\":3,"
                                          "\"operateOrder\":2,\"max_battery_v\":2.5,\"discharge_module_type\":1}"));
    // The interval in the document is multiplied by 60: 5 becomes 300, in the core and in the
    // block alike.
    EXPECT_EQ(300, core->transfer_interval);
    EXPECT_EQ(300, by_value(core->work_data.cycle_rest_seconds));
    EXPECT_EQ(3, by_value(core->work_data.cycle_total));
    EXPECT_EQ(2, by_value(core->work_data.cycle_mode));
    EXPECT_FLOAT_EQ(2.5f, core->max_battery_v);
    EXPECT_FLOAT_EQ(2.4f, core->work_data.cell_high_limit);  // not echoed by the cycle reader
    // Module type 1 moves the base to 10, the index of the first high-voltage slot (address 11).
    EXPECT_EQ(10, core->dsg_unit_index_base);
    // Both switches are sent as 0 and end as 1, and the repeat count of 4 is not taken over: the
    // online reader leaves repeat_set at 0.
    EXPECT_EQ(0, core->UpsParameterSync("{\"charge_work_mode\":0,\"charge_battery_check_switch\":0,"
                                        "\"discharge_module_type\":2,\"repeat_set\":4}"));
    EXPECT_EQ(1, core->charge_work_mode);
    EXPECT_EQ(1, core->charge_battery_check_switch);
    EXPECT_EQ(1, core->chg_cell_check);
    EXPECT_EQ(10, core->dsg_unit_index_base);  // type 2 leaves the base
    EXPECT_EQ(0, core->repeat_set);
    EXPECT_EQ(0, core->UpsParameterSync("{\"battery_number\":1000}"));
    EXPECT_EQ(1000, core->battery_number);
    EXPECT_EQ(480u, core->work_data.cell_count);  // the block's cell count is bounded
}

// The request flag is set when device_model differs from work_model. A later document that names
// the current model again does not take it back, so whoever serves the request has to clear it.
TEST_F(Parser, ModelChangeRequestStaysOnceSet) {
    core->work_model = 2;
    EXPECT_EQ(0, core->ChgParameterSync("{\"device_model\":2}"));
    EXPECT_EQ(0, core->model_change_requested);
    EXPECT_EQ(0, core->ChgParameterSync("{\"device_model\":0}"));
    EXPECT_EQ(1, core->model_change_requested);
    EXPECT_EQ(0, core->requested_model);
    EXPECT_EQ(0, core->ChgParameterSync("{\"device_model\":2}"));
    EXPECT_EQ(1, core->model_change_requested);
    EXPECT_EQ(2, core->work_data.device_model);
}

TEST_F(Parser, ReasonDocument) {
    // The line break at the end is accepted; the exit commands queued by the communication check
    // end in one too.
    EXPECT_EQ(15, core->ReasonParameterSync("{\"reason_code\":15}\n"));
    EXPECT_EQ(15, core->reason_code);
    EXPECT_EQ(0, core->ReasonParameterSync("{}"));
    EXPECT_EQ(14, core->ReasonParameterSync("{\"reason_code\":\"14\"}"));
}
