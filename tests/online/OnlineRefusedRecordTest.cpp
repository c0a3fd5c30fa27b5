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

// A discharge that ran 5 minutes is exited; the next new discharge is refused by the units.
TEST_F(OnlineRefusedRecord, ARefusedNewDischargeKeepsNoTotalsOfTheTestBeforeIt) {
    for (int model : kModels) {
        SCOPED_TRACE(model);
        on_held_clock(model);
        run_discharge(model);
        run_for(30, 111, 10.0f, 0.0f);
        ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_UPS_EXIT, "{\"reason_code\":0}"));
        size_t before = headers(dir).size();
        ASSERT_LE(1u, before);
        const std::vector<std::string> ran = headers(dir).back();
        ASSERT_EQ(4u, ran.size());
        EXPECT_EQ("300", ran[3]) << "the test that ran";
        EXPECT_NE("0", ran[2]) << "the test that ran";

        hear_string();
        host->set_write_result_for(111, -1);
        const int code = online->DeviceIoControl(0, STATUS_UPS_START, online_settings(model));
        host->set_write_result_for(111, 0);
        ASSERT_NE(0, code);
        if (model == 4) {
            EXPECT_EQ(before, headers(dir).size()) << "the KWI opens no record for a refused start";
            continue;
        }
        EXPECT_EQ((std::vector<std::string>{"0", std::to_string(code & 0xFF), "0", "0"}), newest(before));
        // The block still holds the totals of the test that ran: a refused start clears nothing.
        EXPECT_EQ(300u, by_value(online->work_data.dsg_saved_time));
    }
}

// An online charge that ran 5 minutes is exited; the next online charge is refused by the chargers.
TEST_F(OnlineRefusedRecord, ARefusedNewChargeKeepsNoTotalsOfTheTestBeforeIt) {
    for (int model : kModels) {
        SCOPED_TRACE(model);
        const uint32_t charger = model == 11 ? 111 : 121;
        on_held_clock(model);
        run_charge(model);
        run_for(30, charger, 5.0f, 0.05f);
        ASSERT_EQ(0, online->DeviceIoControl(0, STATUS_UPS_EXIT, "{\"reason_code\":0}"));
        size_t before = headers(dir).size();
        ASSERT_LE(1u, before);
        const std::vector<std::string> ran = headers(dir).back();
        ASSERT_EQ(4u, ran.size());
        EXPECT_EQ("1", ran[0]);
        EXPECT_NE("0", ran[2]) << "the test that ran";
        EXPECT_NE("0", ran[3]) << "the test that ran";

        hear_string();
        host->set_write_result_for(charger, -1);
        const int code = online->FsmOnEvent(ZEPHON_EV_CHG_START, 0, CHG_START_ONLINE);
        host->set_write_result_for(charger, 0);
        ASSERT_NE(0, code);
        if (model == 4) {
            EXPECT_EQ(before, headers(dir).size()) << "the KWI opens no record for a refused start";
            continue;
        }
        EXPECT_EQ((std::vector<std::string>{"1", std::to_string(code & 0xFF), "0", "0"}), newest(before));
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
