// The record of a new online test whose start the modules refuse, after a test that ran in the same mode:
// the Zephon and the KWO open it before the switching and close it with the refusal's code; it holds
// the new test's totals (nothing discharged or charged, no run time), never those that the block still
// holds of the test before it. The KWI opens no record for a refused start.
#include "online/OnlineRig.h"

#include <atomic>
#include <memory>

namespace {

// The test records: data type, stop reason, capacity and test time, oldest first.
std::vector<std::vector<std::string>> headers(const TempDir& dir) {
    return sqlite_rows(dir.file("KRVDevice_history.db"),
                       "select data_type, stop_reason, capacity, test_time from qnr_data_management order by work_id");
}

class OnlineRefusedRecord : public OnlineEnds {
public:
    // The mode of `model` on a clock that moves only when the test moves it.
    void on_held_clock(int model) {
        mode(model);
        const MonoTime t0 = MonoClock::now();
        std::shared_ptr<std::atomic<long>> seconds = seconds_;
        online->core.mono_clock = [t0, seconds] { return t0 + std::chrono::seconds(seconds->load()); };
    }
    // `count` rounds of the string's frames 10 s apart, the module `id` at `amps` (its counter at
    // `ah_step` more each round).
    void run_for(int count, uint32_t id, float amps, float ah_step) {
        for (int k = 1; k <= count; ++k) {
            *seconds_ += 10;
            send(102, board_frame(50.0f));
            send(104, board_frame(55.0f));
            send(id, module_frame(50.0f, amps, ah_step * static_cast<float>(k)));
        }
    }
    // The newest record, after a step that must have added one to `before`.
    std::vector<std::string> newest(size_t before) const {
        const std::vector<std::vector<std::string>> all = headers(dir);
        EXPECT_EQ(before + 1, all.size());
        return all.empty() ? std::vector<std::string>{} : all.back();
    }

private:
    std::shared_ptr<std::atomic<long>> seconds_ = std::make_shared<std::atomic<long>>(0);
};

}  // namespace

// A discharge or an online charge that ran 5 minutes is exited; the next new test of that side is
// refused by its modules. The block still holds the totals of the test that ran: a refused start clears
// nothing.
TEST_F(OnlineRefusedRecord, ARefusedNewTestKeepsNoTotalsOfTheTestBeforeIt) {
    struct Case {
        const char* name;
        int data_type;
        float amps, ah_step;  // the module's current and its counter's step each round of the run
    };
    const Case cases[] = {{"a discharge", 0, 10.0f, 0.0f}, {"an online charge", 1, 5.0f, 0.05f}};
    for (int model : kModels) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(model) + ": " + c.name);
            const bool charge = c.data_type == 1;
            const uint32_t module = charge && model != 11 ? 121 : 111;
            on_held_clock(model);
            if (charge)
                run_charge(model);
            else
                run_discharge(model);
            run_for(30, module, c.amps, c.ah_step);
            ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_UPS_EXIT, "{\"reason_code\":0}"));
            const size_t before = headers(dir).size();
            ASSERT_LE(1u, before);
            const std::vector<std::string> ran = headers(dir).back();
            ASSERT_EQ(4u, ran.size());
            EXPECT_EQ(std::to_string(c.data_type), ran[0]);
            EXPECT_NE("0", ran[2]) << "the test that ran";
            EXPECT_EQ("300", ran[3]) << "the test that ran";

            hear_string();
            host->set_write_result_for(module, -1);
            const int code = charge ? online->FsmOnEvent(ZEPHON_EV_CHG_START, 0, CHG_START_ONLINE)
                                    : online->DeviceIoControl(0, STATUS_UPS_START, online_settings(model));
            host->set_write_result_for(module, 0);
            ASSERT_NE(0, code);
            EXPECT_EQ(300u, by_value(charge ? online->work_data.chg_saved_time : online->work_data.dsg_saved_time));
            if (model == 4) {
                EXPECT_EQ(before, headers(dir).size()) << "the KWI opens no record for a refused start";
                continue;
            }
            EXPECT_EQ((std::vector<std::string>{std::to_string(c.data_type), std::to_string(code & 0xFF), "0", "0"}),
                      newest(before));
        }
    }
}

// A refused continue of a paused discharge closes the record the test ran in with the test's totals.
TEST_F(OnlineRefusedRecord, ARefusedContinueKeepsTheTotalsOfItsTest) {
    for (int model : {5, 11}) {
        SCOPED_TRACE(model);
        on_held_clock(model);
        run_discharge(model);
        run_for(30, 111, 10.0f, 0.0f);
        ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_UPS_STOP, ""));
        ASSERT_EQ(ZEPHON_DSG_PAUSE, online->run_state());
        const std::vector<std::string> paused = headers(dir).back();
        ASSERT_EQ(4u, paused.size());
        EXPECT_EQ("300", paused[3]);

        const size_t before = headers(dir).size();
        host->set_write_result_for(111, -1);
        const int code = online->DeviceIoControl(0, STATUS_UPS_CONTINUE, online_settings(model));
        host->set_write_result_for(111, 0);
        ASSERT_NE(0, code);
        EXPECT_EQ(before, headers(dir).size());
        EXPECT_EQ((std::vector<std::string>{"0", std::to_string(code & 0xFF), paused[2], "300"}), headers(dir).back());
    }
}

// A discharge A runs 5 minutes and is paused; a new start is refused by the units (the Zephon and the
// KWO open and close its record B); A goes on (a continue, or a proceed with no continued test named)
// for 5 more minutes and is paused again. A's record holds the whole 10 minutes and the curve rows of
// the second run; B keeps its refusal and its rows.
TEST_F(OnlineRefusedRecord, TheTestGoingOnAfterARefusedNewStartWritesItsOwnRecord) {
    const std::string db = dir.file("KRVDevice_history.db");
    auto record = [&](const std::string& work_id) {
        const std::vector<std::vector<std::string>> r =
            sqlite_rows(db, "select stop_reason, test_time from qnr_data_management where work_id=" + work_id);
        return r.empty() ? std::vector<std::string>{} : r[0];
    };
    auto rows_after = [&](const std::string& work_id) {
        return sqlite_rows(db, "select work_id, count(*) from qnr_device_history_vector where work_id>=" + work_id +
                                   " group by work_id order by work_id");
    };
    const struct {
        const char* name;
        int action;
    } go_ons[] = {{"a continue", STATUS_UPS_CONTINUE}, {"a proceed", STATUS_UPS_PROCEED}};
    const std::string paused_reason = std::to_string(STOP_REASON_MANUAL_STOP);
    for (int model : kModels) {
        for (const auto& go_on : go_ons) {
            SCOPED_TRACE(std::to_string(model) + ": " + go_on.name);
            on_held_clock(model);
            run_discharge(model);
            run_for(30, 111, 10.0f, 0.0f);
            ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_UPS_STOP, ""));
            ASSERT_EQ(ZEPHON_DSG_PAUSE, online->run_state());
            const std::string a = sqlite_rows(db, "select max(work_id) from qnr_data_management")[0][0];
            ASSERT_EQ((std::vector<std::string>{paused_reason, "300"}), record(a));

            hear_string();
            host->set_write_result_for(111, -1);
            const int code = online->DeviceIoControl(0, STATUS_UPS_START, online_settings(model));
            host->set_write_result_for(111, 0);
            ASSERT_NE(0, code);
            ASSERT_EQ(ZEPHON_DSG_PAUSE, online->run_state());
            const std::vector<std::vector<std::string>> refused_rows = rows_after(a);
            const std::vector<std::vector<std::string>> after_a(refused_rows.begin() + 1, refused_rows.end());

            hear_string();
            ASSERT_EQ(0, online->DeviceIoControl(0, go_on.action, online_settings(model)));
            ASSERT_EQ(ZEPHON_DSG_RUN, online->run_state());
            run_for(30, 111, 10.0f, 0.0f);
            ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_UPS_STOP, ""));

            EXPECT_EQ((std::vector<std::string>{paused_reason, "600"}), record(a)) << "A's record";
            const std::vector<std::vector<std::string>> b =
                sqlite_rows(db, "select work_id, stop_reason, test_time from qnr_data_management where work_id>" + a);
            if (model == 4) {
                EXPECT_TRUE(b.empty()) << "the KWI opens no record for a refused start";
            } else {
                ASSERT_EQ(1u, b.size());
                EXPECT_EQ((std::vector<std::string>{std::to_string(code & 0xFF), "0"}),
                          std::vector<std::string>(b[0].begin() + 1, b[0].end()))
                    << "B's record";
            }
            // The second run's curve rows are A's: the rows of every later record are as the refusal left them.
            const std::vector<std::vector<std::string>> now = rows_after(a);
            ASSERT_FALSE(now.empty());
            EXPECT_LE(std::stoi(refused_rows[0][1]) + 10, std::stoi(now[0][1])) << "A's curve rows (one each 30 s)";
            EXPECT_EQ(after_a, std::vector<std::vector<std::string>>(now.begin() + 1, now.end())) << "B's curve rows";
        }
    }
}
