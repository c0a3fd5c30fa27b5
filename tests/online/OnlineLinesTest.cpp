// What each path of the online modes logs and tells the host, one table of the three models a path: a
// discharge start by its kind, a discharge start that fails after the switching, the 60 s setpoint, the
// end of a discharge, a charge start refused by its checks or by the chargers, the end of a charge, the
// Zephon's plain charge resumed, and the online charge command.
#include "online/OnlineRig.h"

#include <cstdlib>

namespace {

// A settings document with more keys.
std::string with_keys(const std::string& doc, const std::string& keys) {
    std::string out = doc;
    out.insert(out.rfind('}'), "," + keys);
    return out;
}

const char* model_name(int model) { return model == 5 ? "Zephon" : model == 4 ? "KWI" : "KWO"; }

size_t count_logged(const LogCapture& capture, const std::string& part, size_t from) {
    const std::vector<std::string> lines = capture.lines();
    size_t n = 0;
    for (size_t k = from; k < lines.size(); ++k) n += lines[k].find(part) != std::string::npos ? 1 : 0;
    return n;
}

// The test records (data type, stop reason and the number of curve rows of each), oldest first.
std::vector<std::vector<std::string>> records(const TempDir& dir) {
    return sqlite_rows(dir.file("KRVDevice_history.db"),
                       "select m.data_type, m.stop_reason, (select count(*) from qnr_device_history_vector v "
                       "where v.work_id = m.work_id) from qnr_data_management m order by m.work_id");
}

// The records a step added: `before` the records before it.
std::vector<std::vector<std::string>> added(const TempDir& dir, size_t before) {
    std::vector<std::vector<std::string>> all = records(dir);
    return std::vector<std::vector<std::string>>(all.begin() + static_cast<long>(before < all.size() ? before : all.size()),
                                                 all.end());
}

// After a start of `model` that failed with `code`: the Zephon and the KWO have opened a record of
// `data_type` before the switching (with its first curve row) and closed it with the code (and the row
// of its close); the KWI opened none.
void expect_failed_start_record(const TempDir& dir, size_t before, int model, int data_type, int code) {
    const std::vector<std::vector<std::string>> expected =
        model == 4 ? std::vector<std::vector<std::string>>{}
                   : std::vector<std::vector<std::string>>{{std::to_string(data_type), std::to_string(code & 0xFF), "2"}};
    EXPECT_EQ(expected, added(dir, before));
}

// The Zephon's plain charge: 5 A to 56 V, no limit reached.
const char* const kPlainCharge =
    "{\"device_model\":5,\"charge_current\":5,\"charge_voltage\":56,\"charge_floating_voltage\":54,"
    "\"charge_start_max_group_current\":20,\"device_start_min_group_voltage\":40,\"device_start_max_group_voltage\":60,"
    "\"temperature_threshold\":60,\"charge_module_num\":1,\"charge_work_mode\":0,\"charge_battery_check_switch\":1,"
    "\"charge_duration\":6000,\"charge_capacity\":1000,\"device_voltage_protect\":60,\"device_current_protect\":100,"
    "\"charge_ratio\":10}\n";

}  // namespace

// A good start logs what it starts: a new test, a continue after a pause with what the test has
// discharged so far, a proceed with the totals it takes over. A continue whose settings do not parse
// says so.
TEST_F(OnlineEnds, AGoodDischargeStartLogsItsKind) {
    for (int model : kModels) {
        SCOPED_TRACE(model);
        mode(model);
        size_t mark = capture.mark();
        run_discharge(model);
        EXPECT_TRUE(capture.logged("StartDischarge: 开始放电：开始放电---", mark));
        EXPECT_TRUE(capture.logged("Zephon开始放电成功", mark));
        ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_UPS_STOP, ""));
        ASSERT_EQ(ZEPHON_DSG_PAUSE, online->run_state());
        mark = capture.mark();
        ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_UPS_CONTINUE, online_settings(model)));
        EXPECT_TRUE(capture.logged("StartDischarge: 开始放电：继续放电----", mark));
        EXPECT_TRUE(capture.logged("StartDischarge: 开始放电：已经放了:", mark));
        EXPECT_TRUE(capture.logged("Zephon继续放电成功", mark));
        mark = capture.mark();
        EXPECT_EQ(3, online->DeviceIoControl(0, STATUS_UPS_CONTINUE, "{"));
        EXPECT_TRUE(capture.logged("继续放电失败,参数错误ret=3", mark));
        EXPECT_FALSE(capture.logged("继续放电失败，错误代码：", mark));
        ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_UPS_EXIT, "{\"reason_code\":0}"));
        mark = capture.mark();
        ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_UPS_PROCEED,
                                             with_keys(online_settings(model), "\"dsg_total_time\":125,\"dsg_total_capacity\":2.5")));
        EXPECT_TRUE(capture.logged("StartDischarge: 开始放电：接续放电，接续时间:2 分 5 秒，接续容量:2.500000 AH---", mark));
        online->DeviceIoControl(0, STATUS_UPS_EXIT, "{\"reason_code\":0}");
    }
}

// A start refused by its checks logs the check's line in the online words.
TEST_F(OnlineEnds, ADischargeStartRefusedByItsChecksLogsTheOnlineLines) {
    for (int model : kModels) {
        SCOPED_TRACE(model);
        mode(model);
        hear_string();
        const size_t mark = capture.mark();
        EXPECT_EQ(7, online->DeviceIoControl(0, STATUS_UPS_START, with_keys(online_settings(model), "\"temperature_threshold\":20")));
        EXPECT_TRUE(capture.logged("StartDischarge: 开始放电：当前温度:25.000000 高于温度保护:20.000000", mark));
        EXPECT_TRUE(capture.logged("StartDischarge: 开始放电：参数检查失败 code:7", mark));
        EXPECT_TRUE(capture.logged("开始放电失败，错误代码：7", mark));
    }
}

// A start that fails once the power path is switched on (the units refuse it, or its discharge mode or
// unit type is one they do not serve) runs the whole failure path in every model. The Zephon and the KWO
// have opened the test record with its first curve row before the switching and close it with the code;
// the KWI opens a record only once the units run.
TEST_F(OnlineEnds, ADischargeStartThatFailsAfterTheSwitchingRunsTheFailurePath) {
    struct Case {
        const char* name;
        const char* keys;  // settings changed
        bool units_refuse;
        const char* line;  // a line of this failure, or null
    };
    const Case cases[] = {
        {"the units refuse", "\"discharge_mode_type\":0", true, nullptr},
        {"no such discharge mode", "\"discharge_mode_type\":3", false, "不支持的放电模式..."},
        {"no such unit type", "\"discharge_module_type\":2", false, nullptr},
    };
    for (int model : kModels) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(model) + ": " + c.name);
            mode(model);
            hear_string();
            if (c.units_refuse) host->set_write_result_for(111, -1);
            const size_t before = records(dir).size();
            const size_t mark = capture.mark();
            const int code = online->DeviceIoControl(0, STATUS_UPS_START, with_keys(online_settings(model), c.keys));
            host->set_write_result_for(111, 0);
            ASSERT_NE(0, code);
            if (!c.units_refuse) {
                EXPECT_EQ(1, code);
            }
            EXPECT_EQ(ZEPHON_STANDBY, online->run_state());
            EXPECT_EQ(std::vector<std::string>{"启动放电失败,请检查设备,错误码" + std::to_string(code)}, events("启动放电失败"));
            EXPECT_EQ(std::vector<uint32_t>{111}, event_ids("启动放电失败"));
            if (c.line != nullptr) {
                EXPECT_TRUE(capture.logged(c.line, mark)) << c.line;
            }
            for (const char* line : {"StartDischarge: 开始放电：开通道---", "StartDischarge: 开始放电：下发开机失败---code:",
                                     "StartDischarge: 开始放电：异常处理，关风扇---", "StartDischarge: 开始放电：异常处理，关通道---",
                                     "StartDischarge: 开始放电：异常处理，空开跳闸---"})
                EXPECT_TRUE(capture.logged(line, mark)) << line;
            EXPECT_EQ(model == 5, capture.logged("StartDischarge: 下发模块失败 RET:" + std::to_string(code), mark));
            EXPECT_EQ(256, by_value(online->work_data.dsg_start_status));
            expect_failed_start_record(dir, before, model, 0, code);
        }
    }
}

// A constant-resistance or constant-power start sets the set current from the group voltage and arms the
// 60 s setpoint, whatever the units answer.
TEST_F(OnlineEnds, AResistanceOrPowerStartSetsItsCurrentWhateverTheUnitsAnswer) {
    struct Case {
        const char* keys;
        uint16_t current;  // at the string's 50 V
    };
    const Case cases[] = {{"\"discharge_mode_type\":1,\"discharge_resistor\":2", 25},
                          {"\"discharge_mode_type\":2,\"discharge_power\":1.5", 30}};
    for (int model : kModels) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(model) + ": " + c.keys);
            mode(model);
            hear_string();
            host->set_write_result_for(111, -1);
            EXPECT_NE(0, online->DeviceIoControl(0, STATUS_UPS_START, with_keys(online_settings(model), c.keys)));
            host->set_write_result_for(111, 0);
            EXPECT_EQ(c.current, online->core.discharge_current);
            EXPECT_EQ(1u, online->core.realtime_current_timer.cancel()) << "the 60 s setpoint is armed";
        }
    }
}

// The 60 s setpoint: the KWI and KWO send the set current again in constant current, with their own
// line; a mode it does not serve ends the chain with the model's line.
TEST_F(OnlineEnds, TheSetpointLogsTheModelsLines) {
    ::setenv("CORVANE_REALTIME_PERIOD_MS", "100", 1);
    struct Case {
        int model;
        const char* keys;
        std::string running;  // a line of the running chain
        const char* ended;    // the line of a mode it does not serve
    };
    const Case cases[] = {
        {5, "\"discharge_mode_type\":1,\"discharge_resistor\":5", "timer: CR mode, target R:5.000000",
         "CalculateRealtimeCurrent: non-CR/CP mode error:3"},
        {4, "\"discharge_mode_type\":0", "定时任务：KWI 模式，目标模块电流：10.000000，实时电压：",
         "CalculateRealtimeCurrent: unknown mode:3"},
        {11, "\"discharge_mode_type\":0", "定时任务：KWO 模式，目标模块电流：10.000000，实时电压：",
         "CalculateRealtimeCurrent: unknown mode:3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        mode(c.model);
        hear_string();
        const size_t mark = capture.mark();
        ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_UPS_START, with_keys(online_settings(c.model), c.keys)));
        EXPECT_TRUE(wait_for([&] { return capture.logged(c.running, mark); })) << c.running;
        {
            std::lock_guard<std::mutex> lock(online->work_data_mutex());
            online->core.discharge_mode_type = 3;
        }
        EXPECT_TRUE(wait_for([&] { return capture.logged(c.ended, mark); })) << c.ended;
        online->DeviceIoControl(0, STATUS_UPS_EXIT, "{\"reason_code\":0}");
    }
    ::unsetenv("CORVANE_REALTIME_PERIOD_MS");
}

// The end of a discharge: the units' good stop, the model's totals line, the notice's line with its
// fields and the last line at the model's level; a unit type the finish does not know is logged in the
// model's words; a reached condition in online mode names the model's wait.
TEST_F(OnlineEnds, TheEndOfADischargeLogsItsLines) {
    for (int model : kModels) {
        SCOPED_TRACE(model);
        const std::string name = model_name(model);
        mode(model, 15000);
        run_discharge(model);
        size_t mark = capture.mark();
        ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_UPS_EXIT, "{\"reason_code\":0}"));
        online->end_notices().drain();
        EXPECT_TRUE(capture.logged("FinishDischarge 下发关机命令成功", mark));
        EXPECT_TRUE(capture.logged(name + " 当前结束放电，容量和时间累加，:total_discharge_ah:", mark));
        EXPECT_TRUE(capture.logged("停止放电通知网站成功,work_id:" + std::to_string(online->run_work_id()) +
                                       ",device_id:0,station_id:0,mode:0,reason:0",
                                   mark));
        const std::string last = model == 5 ? "FinishDischarge 退出放电完成" : name + "-FinishDischarge 退出放电完成";
        const spdlog::level::level_enum level = model == 5 ? spdlog::level::info : spdlog::level::debug;
        EXPECT_TRUE(capture.logged_at(level, last, mark)) << last;

        run_discharge(model);
        online->core.discharge_module_type = 2;
        mark = capture.mark();
        ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_UPS_EXIT, "{\"reason_code\":0}"));
        EXPECT_TRUE(capture.logged(std::string(model == 5 ? "FinishDischarge: " : "FinishDischarge ") + "未知的放电模块类型:2", mark));

        run_discharge(model);
        mark = capture.mark();
        ASSERT_EQ(0, online->FsmOnEvent(ZEPHON_EV_DSG_LIMIT, STOP_REASON_CAPACITY, 1));
        EXPECT_TRUE(capture.logged(name + "设备，在线模式，模式：继续放电 等待一段时间进入充电 ++++++++++++++", mark));
        online->DeviceIoControl(0, STATUS_UPS_EXIT, "{\"reason_code\":0}");
    }
}

// A charge start refused by its checks reports its findings in the model's words and logs the model's
// refusal and the start status; it opens no record.
TEST_F(OnlineEnds, AChargeStartRefusedByItsChecksUsesTheModelsTexts) {
    for (int model : kModels) {
        SCOPED_TRACE(model);
        mode(model);
        hear_string();
        ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_UPS_PARAM,
                                             with_keys(online_settings(model), "\"device_start_min_group_voltage\":52.5,"
                                                                               "\"temperature_threshold\":20")));
        const size_t before = records(dir).size();
        const size_t mark = capture.mark();
        EXPECT_EQ(7, online->FsmOnEvent(ZEPHON_EV_CHG_START, 0, CHG_START_ONLINE));
        const std::vector<std::string> reports = events("启动充电失败");
        ASSERT_EQ(2u, reports.size());
        const std::string low = model == 5 ? " 低于额定电压最小值:52.5" : " 低于额定电压最小值52.5";
        const std::string warm = model == 5 ? "当前温度值:25 高于保护值:20" : "current temp:25 高于保护值:20";
        EXPECT_NE(std::string::npos, reports[0].find(low)) << reports[0];
        EXPECT_EQ(reports[0] + warm, reports[1]);
        EXPECT_TRUE(capture.logged(std::string(model == 5 ? "StartCharge：" : "StartCharge:") + "开始充电：参数检查失败 code:7", mark));
        EXPECT_TRUE(capture.logged("FinishCharge stop_type = 256 ", mark));
        EXPECT_TRUE(added(dir, before).empty());
    }
}

// A charge start: the model's first switching line; the online charge starts whatever the online
// current, which the start does not judge. A start the chargers refuse logs the model's lines; the
// Zephon and the KWO have opened its record with its first curve row and close it with the code.
TEST_F(OnlineEnds, AChargeStartLogsTheModelsLinesAndARefusedOneClosesItsRecord) {
    for (int model : kModels) {
        SCOPED_TRACE(model);
        const uint32_t charger = model == 11 ? 111 : 121;
        const std::string first = model == 5 ? "StartCharge: Zephon 关接触器 + 开二极管 + 开充电机---"
                                             : std::string("StartCharge: ") + model_name(model) + "充电时候：开通道，开二极管---";
        mode(model);
        hear_string();
        // An online current above the start maximum of the charge current.
        ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_UPS_PARAM,
                                             with_keys(online_settings(model), "\"charge_current\":25")));
        size_t mark = capture.mark();
        ASSERT_EQ(0, online->FsmOnEvent(ZEPHON_EV_CHG_START, 0, CHG_START_ONLINE));
        EXPECT_EQ(ZEPHON_CHG_RUN, online->run_state());
        EXPECT_TRUE(capture.logged(first, mark)) << first;
        online->DeviceIoControl(0, STATUS_UPS_EXIT, "{\"reason_code\":0}");

        mode(model);
        hear_string();
        ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_UPS_PARAM, online_settings(model)));
        host->set_write_result_for(charger, -1);
        const size_t before = records(dir).size();
        mark = capture.mark();
        const int code = online->FsmOnEvent(ZEPHON_EV_CHG_START, 0, CHG_START_ONLINE);
        host->set_write_result_for(charger, 0);
        ASSERT_NE(0, code);
        EXPECT_EQ(ZEPHON_STANDBY, online->run_state());
        EXPECT_TRUE(capture.logged("StartCharge:开始充电：Zephon模式失败---", mark));
        const std::string failed =
            model == 5 ? "StartCharge: 开始充电失败,参数错误 code:" : "StartCharge:开始充电：参数检查失败 code:";
        EXPECT_TRUE(capture.logged(failed + std::to_string(code), mark)) << failed;
        EXPECT_TRUE(capture.logged("FinishCharge stop_type = 256 ", mark));
        EXPECT_EQ(256, by_value(online->work_data.chg_start_status));
        expect_failed_start_record(dir, before, model, 1, code);
    }
}

// The end of a charge: the notice's line with its fields and the model's totals line. The KWI and KWO
// open the contactor once more after the charge path is off, on a pause too; the Zephon leaves it.
TEST_F(OnlineEnds, TheEndOfAChargeLogsItsLinesAndTheKwiAndKwoOpenTheContactorAgain) {
    for (int model : kModels) {
        SCOPED_TRACE(model);
        const std::string name = model_name(model);
        mode(model);
        hear_string();
        ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_UPS_PARAM, with_keys(online_settings(model), "\"relay_dsg_channel\":1")));
        ASSERT_EQ(0, online->FsmOnEvent(ZEPHON_EV_CHG_START, 0, CHG_START_ONLINE));
        // The KWI's and KWO's charger frames log the work kind and the run time.
        size_t mark = capture.mark();
        send(model == 11 ? 111 : 121, module_frame(52.0f, 5.0f));
        EXPECT_EQ(model != 5, capture.logged_at(spdlog::level::debug, "battery_state:4", mark));
        EXPECT_EQ(model != 5, capture.logged_at(spdlog::level::debug, "模块:0 充电时间:", mark));

        mark = capture.mark();
        ASSERT_EQ(0, online->FsmOnEvent(ZEPHON_EV_CHG_STOP, 0, 1));
        ASSERT_EQ(ZEPHON_CHG_PAUSE, online->run_state());
        EXPECT_EQ(model == 5 ? 0u : 2u, count_logged(capture, "接触器切换充放通道:0", mark));
        const std::string path = model == 5 ? "FinishCharge: Zephon 关二极管" : "FinishCharge: " + name + " 关二极管 + 关接触器";
        EXPECT_TRUE(capture.logged(path, mark)) << path;
        online->end_notices().drain();
        EXPECT_TRUE(capture.logged("停止充电通知网站成功,work_id:" + std::to_string(online->run_work_id()) +
                                       ",device_id:0,station_id:0,mode:1,reason:1",
                                   mark));
        EXPECT_TRUE(capture.logged(name + " 当前结束充电，容量和时间累加，:total_charge_ah:", mark));
        online->DeviceIoControl(0, STATUS_UPS_EXIT, "{\"reason_code\":0}");
    }
}

// The Zephon's plain charge: a continue and a proceed log what they take over of the test so far.
TEST_F(OnlineEnds, TheZephonsPlainChargeLogsWhatAContinueAndAProceedTakeOver) {
    mode(5);
    hear_string();
    ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_CHARGE_START, kPlainCharge));
    ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_CHARGE_STOP, ""));
    ASSERT_EQ(ZEPHON_CHG_PAUSE, online->run_state());
    size_t mark = capture.mark();
    ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_CHARGE_CONTINUE, kPlainCharge));
    EXPECT_TRUE(capture.logged_at(spdlog::level::debug, "Zephon 当前继续放电", mark));
    ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_CHARGE_EXIT, ""));
    mark = capture.mark();
    ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_CHARGE_PROCEED,
                                         with_keys(kPlainCharge, "\"chg_total_time\":60,\"chg_total_capacity\":1.5")));
    EXPECT_TRUE(capture.logged_at(spdlog::level::debug, "Zephon 当前接续充电，容量和时间累加，:total_charge_ah:", mark));
    EXPECT_FLOAT_EQ(1.5f, by_value(online->work_data.chg_saved_capacity));
    online->DeviceIoControl(0, STATUS_CHARGE_EXIT, "");
}

// The online charge command turns the discharge side's cell checks off whatever its parse gave; only the
// Zephon logs the lines of its wait.
TEST_F(OnlineEnds, TheOnlineChargeCommandTurnsTheCellChecksOffAndTheZephonLogsItsWait) {
    for (int model : kModels) {
        SCOPED_TRACE(model);
        mode(model);
        online->core.discharge_battery_check_switch = 0;
        size_t mark = capture.mark();
        EXPECT_EQ(3, online->DeviceIoControl(0, STATUS_UPS_CHARGE, "{"));
        EXPECT_EQ(1, online->core.discharge_battery_check_switch);
        EXPECT_TRUE(capture.logged("启动充电失败,参数错误ret=3", mark));
        hear_string();
        mark = capture.mark();
        ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_UPS_CHARGE, online_settings(model)));
        EXPECT_EQ(model == 5, capture.logged("Zephon等待:", mark));
        EXPECT_EQ(model == 5, capture.logged("Zephon正在启动充电,等待充电机供电完成...", mark));
        online->DeviceIoControl(0, STATUS_UPS_EXIT, "{\"reason_code\":0}");
    }
}
