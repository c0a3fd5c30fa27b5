// The host's frame and command entries of the controller, through the plug-in's `create`.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "ControllerFixture.h"
#include "app/commands/app_ctrl.h"
#include "controller/iface_control.h"
#include "controller/iface_start_parm.h"
#include "controller/iface_ups.h"
#include "ground/LogText.h"
#include "support/WidestDocument.h"
#include "controller/iface_page.h"
#include "controller/iface_process.h"
#include "ground/WorkCommands.h"
#include "workmode/Discharger.h"

namespace {

// Searches for a part of a line, so a caller can leave out the text around it, such as a result
// value that may vary.
bool log_has(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace

// Checks the frame entry in two stages. First the return values and error lines are compared while
// frames are handed in, then the device-data thread is started and the accepted frames show up as
// display records.
TEST(SendDeviceData, RefusesInvalidFramesAndQueuesTheRest) {
    Controller& c = Controller::get();
    const uint8_t frame[4] = {1, 2, 3, 4};
    struct Case {
        const char* what;
        const uint8_t* data;
        int length;
        int expected;
    } cases[] = {
        {"negative length with data", frame, -1, 0},
        {"positive length without data", nullptr, 5, 0},
        {"empty frame without data", nullptr, 0, 1},
        {"empty frame with data", frame, 0, 1},
        {"frame", frame, 4, 1},
    };
    // Drops lines logged by earlier tests, so that the two error lines searched for below must
    // come from these calls.
    c.take_log();
    // Returns 1 for a frame taken and 0 for one refused. Length 0 is taken with or without a data
    // pointer; a negative length, or a positive one with a null pointer, is refused and logged.
    for (const Case& k : cases) EXPECT_EQ(c.corvane().SendDeviceData(42, 2, 0, k.data, k.length), k.expected) << k.what;
    const auto log = c.take_log();
    EXPECT_TRUE(log_has(log, "[error] SendDeviceData invalid data: id:42 len:-1"));
    EXPECT_TRUE(log_has(log, "[error] SendDeviceData invalid data: id:42 len:5"));

    // The queued frames reach ProcessDeviceData on the device-data thread: with the calibration page
    // open each one posts the page's live record (records of one page that wait together for the
    // display thread are one: the newest replaces the waiting one).
    iface_display_page_write(13);
    // Cleared after the page is opened and before the thread starts, so what is collected next
    // comes from the frames queued above.
    c.clear();
    std::thread(&Corvane::Thread_DeviceData_Func, &c.corvane()).detach();
    std::vector<DisplayRecord> records;
    for (auto& r : c.wait_for(IFACE_ADDR_CAL)) records.push_back(r);
    // wait_for returns with the first record it finds. The pause gives the remaining frames time
    // to be processed before the second collection.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (auto& r : c.take(IFACE_ADDR_CAL)) records.push_back(r);
    EXPECT_GE(records.size(), 1u);
    // Three of the five cases were accepted, so at most three records can come; fewer are correct
    // when waiting ones were merged.
    EXPECT_LE(records.size(), 3u);
    // The device-data thread runs on after this test, so the page is put back to 0 for the tests
    // that follow.
    iface_display_page_write(0);
}

// Sends remote codes with different texts and checks the result as well as what reaches the queue.
// In these rows 0 means accepted, 1 an unusable text or a code without an operation, 2 a template
// number above the stored ones, and 3 a template that is missing or a number out of bounds.
TEST(DeviceIoControl, ResultCodesOfRemoteCommands) {
    Controller& c = Controller::get();
    c.start_command_thread();
    // Some rows fix how numbers are read: "2abc" and 1.9 are accepted as template numbers, while
    // true is refused with 3. Digits too long for an integer still count as too large (2) or, with
    // a minus sign, too small (3). Others fix the limits: 30 passes and 31 fails for the interval
    // and the repeats, 4 passes and 5 fails for the order. A template number of 9 is refused even
    // when it belongs to another family than the action.
    struct Case {
        int action;
        const char* text;
        int expected;
        int64_t family;  // queued command, 0 for none
        // For the discharge, charge and cycle rows this is the remote code less 200, so 213 queues
        // 13. The online family differs: 234 and 244 both queue 36, 235 and 245 queue 34, and 242
        // queues 32.
        int queued_action;
    } cases[] = {
        {201, "{}", 3, 0, 0},
        {201, R"({"dsg_template_id":"9"})", 2, 0, 0},
        {201, R"({"dsg_template_id":3,"repeat_set":31})", 3, 0, 0},
        {202, "{}", 3, 0, 0},
        {207, R"({"dsg_template_id":1})", 1, 0, 0},
        {200, R"({"dsg_template_id":1})", 0, 0, 0},
        {200, "null", 3, 0, 0},
        {201, "[1]", 1, 0, 0},
        {201, "not json", 1, 0, 0},
        {201, R"({"dsg_template_id":[1]})", 1, 0, 0},
        {201, R"({"dsg_template_id":1,"station_id":{"a":1}})", 1, 0, 0},
        {201, R"({"dsg_template_id":1})", 0, DATA_ID_DISCHARGE, 1},
        {202, R"({"dsg_template_id":8})", 0, DATA_ID_DISCHARGE, 2},
        {203, R"({"dsg_template_id":"2abc"})", 0, DATA_ID_DISCHARGE, 3},
        {204, R"({"dsg_template_id":1.9})", 0, DATA_ID_DISCHARGE, 4},
        {201, R"({"dsg_template_id":true})", 3, 0, 0},
        {201, R"({"dsg_template_id":"99999999999999999999"})", 2, 0, 0},
        {201, R"({"dsg_template_id":"-99999999999999999999"})", 3, 0, 0},
        {201, R"({"dsg_template_id":1,"chg_template_id":9})", 2, 0, 0},
        {201, R"({"dsg_template_id":1,"ups_template_id":9})", 2, 0, 0},
        {205, R"({"dsg_template_id":1})", 1, 0, 0},
        {210, R"({"chg_template_id":1})", 0, 0, 0},
        {211, R"({"dsg_template_id":1})", 3, 0, 0},
        {211, R"({"chg_template_id":2})", 0, DATA_ID_CHARGE, 11},
        {212, R"({"chg_template_id":2})", 0, DATA_ID_CHARGE, 12},
        {213, R"({"chg_template_id":2})", 0, DATA_ID_CHARGE, 13},
        {214, R"({"chg_template_id":2})", 0, DATA_ID_CHARGE, 14},
        {219, R"({"chg_template_id":2})", 1, 0, 0},
        // Every cycle code needs both templates, operation 0 included.
        {220, R"({})", 3, 0, 0},
        {220, R"({"dsg_template_id":1})", 3, 0, 0},
        {220, R"({"dsg_template_id":1,"chg_template_id":1})", 0, 0, 0},
        {221, R"({"dsg_template_id":1})", 3, 0, 0},
        {221, R"({"chg_template_id":1})", 3, 0, 0},
        {222, R"({})", 3, 0, 0},
        {223, R"({"chg_template_id":2})", 3, 0, 0},
        {224, R"({})", 3, 0, 0},
        {224, R"({"dsg_template_id":3})", 3, 0, 0},
        {222, R"({"dsg_template_id":1,"chg_template_id":2})", 0, DATA_ID_CYCLE, 22},
        {221, R"({"dsg_template_id":1,"chg_template_id":2,"operate_order":5})", 3, 0, 0},
        {221, R"({"dsg_template_id":1,"chg_template_id":2,"operate_order":-1})", 3, 0, 0},
        {221, R"({"dsg_template_id":1,"chg_template_id":2,"transfer_interval":31})", 3, 0, 0},
        {221, R"({"dsg_template_id":1,"chg_template_id":2,"transfer_interval":-1})", 3, 0, 0},
        {221, R"({"dsg_template_id":1,"chg_template_id":2,"repeat_set":-1})", 3, 0, 0},
        {221, R"({"dsg_template_id":1,"chg_template_id":2,"operate_order":4,"transfer_interval":30,"repeat_set":30})",
         0, DATA_ID_CYCLE, 21},
        {224, R"({"dsg_template_id":1,"chg_template_id":1})", 0, DATA_ID_CYCLE, 24},
        {225, R"({"dsg_template_id":1,"chg_template_id":1})", 1, 0, 0},
        {230, "{}", 3, 0, 0},
        {230, R"({"ups_template_id":1})", 0, 0, 0},
        {231, R"({"ups_template_id":1})", 0, DATA_ID_ONLINE, 31},
        {232, "{}", 3, 0, 0},
        // The online charge needs the parameters of a stored template: without one nothing is sent.
        {234, "{}", 1, 0, 0},
        {234, R"({"ups_template_id":1})", 0, DATA_ID_ONLINE, 36},
        {235, "{}", 3, 0, 0},
        {235, R"({"ups_template_id":8})", 0, DATA_ID_ONLINE, 34},
        {236, R"({"ups_template_id":1})", 1, 0, 0},
        {239, R"({"ups_template_id":1})", 1, 0, 0},
        {240, "{}", 3, 0, 0},
        {240, R"({"ups_template_id":3})", 0, 0, 0},
        {241, "{}", 3, 0, 0},
        {242, R"({"ups_template_id":2})", 0, DATA_ID_ONLINE, 32},
        {244, "{}", 1, 0, 0},
        {244, R"({"ups_template_id":3})", 0, DATA_ID_ONLINE, 36},
        {245, R"({"ups_template_id":2})", 0, DATA_ID_ONLINE, 34},
    };
    for (const Case& k : cases) {
        const std::string what = std::to_string(k.action) + " " + k.text;
        // With the previous command still in flight this call would return 1, whatever its text
        // says.
        ASSERT_TRUE(c.wait_idle()) << what;
        c.clear();
        EXPECT_EQ(c.corvane().DeviceIoControl(0, k.action, k.text), k.expected) << what;
        if (k.family != 0) {
            auto records = c.wait_for(IFACE_ADDR_PROCESS);
            ASSERT_EQ(records.size(), 1u) << what;
            const DisplayRecord& r = records[0];
            // 152 bytes are 76 words. The size must hold before the words are read, because word()
            // does not check its index; the loop below then requires words 5 to 75 to be zero.
            ASSERT_EQ(r.bytes.size(), 152u);
            EXPECT_EQ(r.word(0), 1) << what;
            EXPECT_EQ(r.word(1), 0x86FF) << what;
            EXPECT_EQ(r.word(3), k.queued_action) << what;
            EXPECT_EQ(r.word(4), k.family) << what;
            for (size_t w = 5; w < r.words(); ++w) EXPECT_EQ(r.word(w), 0) << what << " word " << w;
        } else {
            // Waiting for a record that should not come would cost the full 15 seconds of wait_for
            // in each of these rows, so the queue is checked once the controller is idle.
            ASSERT_TRUE(c.wait_idle());
            EXPECT_TRUE(c.take(IFACE_ADDR_PROCESS).empty()) << what;
        }
    }
}

// Shows which template is named in the refusal. When both are missing the discharge template is
// reported, so it is checked before the charge template. A missing number is logged as -1, and so
// is a number given as 0.
TEST(DeviceIoControl, AMissingTemplateIsRefusedWithItsLine) {
    Controller& c = Controller::get();
    struct Case {
        int action;
        const char* text;
        const char* line;
    } cases[] = {
        {200, "{}", "[error] 远程下发的模版错误 小于 0 dsg_temp_id:-1"},
        {204, R"({"chg_template_id":1})", "[error] 远程下发的模版错误 小于 0 dsg_temp_id:-1"},
        {210, R"({"dsg_template_id":1})", "[error] 远程下发的模版错误 小于 0 chg_temp_id:-1"},
        {220, R"({"chg_template_id":1})", "[error] 远程下发的模版错误 小于 0 dsg_temp_id:-1"},
        {222, "{}", "[error] 远程下发的模版错误 小于 0 dsg_temp_id:-1"},
        {224, R"({"dsg_template_id":2})", "[error] 远程下发的模版错误 小于 0 chg_temp_id:-1"},
        {221, R"({"dsg_template_id":1,"chg_template_id":0})", "[error] 远程下发的模版错误 小于 0 chg_temp_id:-1"},
    };
    for (const Case& k : cases) {
        const std::string what = std::to_string(k.action) + " " + k.text;
        // Several rows expect the same line, so the log is emptied first; otherwise a line from
        // the row before could satisfy this one.
        c.take_log();
        EXPECT_EQ(c.corvane().DeviceIoControl(0, k.action, k.text), 3) << what;
        const auto log = c.take_log();
        EXPECT_TRUE(log_has(log, k.line)) << what;
        // A refused command must not occupy the queue, or the next valid one would be turned away
        // as busy.
        EXPECT_FALSE(c.corvane().command_in_flight()) << what;
    }
}

TEST(DeviceIoControl, StoresTheRemoteIdsBeforeTheChecks) {
    Controller& c = Controller::get();
    Corvane& k = c.corvane();
    // Template 9 is refused with 2, yet both ids are stored. They are accepted as text ("17") and
    // as a number (5).
    EXPECT_EQ(k.DeviceIoControl(0, 201, R"({"dsg_template_id":"9","device_id":"17","station_id":5})"), 2);
    EXPECT_EQ(k.device_id.load(), 17);
    EXPECT_EQ(k.station_id.load(), 5);
    // A data id other than 0 neither parses the text nor stores the ids.
    EXPECT_EQ(k.DeviceIoControl(5, 201, R"({"device_id":3,"station_id":4})"), 2);
    EXPECT_EQ(k.device_id.load(), 17);
    EXPECT_EQ(k.DeviceIoControl(0, 201, "{}"), 3);
    // A text without the ids does not keep the earlier ones: both go back to 0, even though the
    // command itself is refused.
    EXPECT_EQ(k.device_id.load(), 0);
    EXPECT_EQ(k.station_id.load(), 0);
}

TEST(DeviceIoControl, RemoteIdsAreKeptWholeOverTheirRange) {
    Controller& c = Controller::get();
    Corvane& k = c.corvane();
    // The ids use the whole int range, unlike the other numbers. 1073741825 is 2^30 + 1, which
    // would lose its last unit if it passed through a float. "2000000000x" is read up to its first
    // non-digit, and 3000000000 becomes INT_MAX, 2147483647.
    struct Case {
        const char* ids;
        int device, station;
    } cases[] = {
        {R"("device_id":1500000000,"station_id":1073741825)", 1500000000, 1073741825},
        {R"("device_id":2147483647,"station_id":-2147483648)", INT_MAX, INT_MIN},
        {R"("device_id":"-1500000000","station_id":"2000000000x")", -1500000000, 2000000000},
        // Beyond the int's range: its ends.
        {R"("device_id":3000000000,"station_id":"-99999999999")", INT_MAX, INT_MIN},
    };
    for (const Case& t : cases) {
        c.take_log();
        // Template 9 makes the command end with 2, so nothing is queued and the loop does not have
        // to wait between cases.
        const std::string text = std::string(R"({"dsg_template_id":9,)") + t.ids + "}";
        EXPECT_EQ(k.DeviceIoControl(0, STATUS_REMOTE_DISCHARGE_START, text), 2) << text;
        EXPECT_EQ(k.device_id.load(), t.device) << text;
        EXPECT_EQ(k.station_id.load(), t.station) << text;
        const std::string line = "device_id:" + std::to_string(t.device) + " station_id:" + std::to_string(t.station);
        EXPECT_TRUE(log_has(c.take_log(), line)) << line;
    }
    // The other numbers keep their bounds: a template number of 1500000000 is still one above 8.
    EXPECT_EQ(k.DeviceIoControl(0, STATUS_REMOTE_DISCHARGE_START, R"({"dsg_template_id":1500000000})"), 2);
    // 4294967297 is 2^32 + 1. Cut to 32 bits it would look like a single repeat and pass; the
    // expected 3 shows that it is judged at its full size.
    EXPECT_EQ(k.DeviceIoControl(0, STATUS_REMOTE_CYCLE_START,
                                R"({"dsg_template_id":1,"chg_template_id":1,"repeat_set":4294967297})"),
              3);
    // An empty object also sets both ids back to 0, so the large values do not stay in the
    // controller that later tests share.
    EXPECT_EQ(k.DeviceIoControl(0, STATUS_REMOTE_DISCHARGE_START, "{}"), 3);
}

TEST(DeviceIoControl, ARemoteTextIsLoggedAsItsHeadWithItsLength) {
    Controller& c = Controller::get();
    Corvane& k = c.corvane();
    // A megabyte of text (a JSON text with a long member), and a short one that is logged whole.
    const std::string big = R"({"dsg_template_id":9,"pad":")" + std::string(1 << 20, 'x') + "\"}";
    const std::string small = R"({"dsg_template_id":9,"note":"短"})";
    c.take_log();
    // Template 9 alone would give 2, as it does for the short text below. The 1 shows that the
    // length is checked before the template is looked up.
    EXPECT_EQ(k.DeviceIoControl(0, STATUS_REMOTE_DISCHARGE_START, big), 1) << "longer than a remote text may be";
    EXPECT_EQ(k.DeviceIoControl(0, STATUS_REMOTE_DISCHARGE_START, small), 2);
    const std::vector<std::string> log = c.take_log();
    size_t longest = 0;
    bool cut = false, whole = false;
    for (const std::string& l : log) {
        longest = std::max(longest, l.size());
        // The expected line is the first kLogTextHeadBytes bytes of the text followed by its full
        // length, here "...(1048606 bytes)": 28 bytes before the padding, 1048576 of padding and 2
        // after it.
        if (l.find("Corvane::DeviceIoControl,data_id:0 action:201 str:" + big.substr(0, kLogTextHeadBytes) + "...(" +
                   std::to_string(big.size()) + " bytes)") != std::string::npos)
            cut = true;
        // The second condition rules out a line that holds the whole text but still carries the
        // length note.
        if (l.find("str:" + small) != std::string::npos && l.find("bytes)") == std::string::npos) whole = true;
    }
    EXPECT_TRUE(cut) << "the head and the length";
    EXPECT_TRUE(whole) << "a short text as it is";
    // The extra 256 bytes leave room for the level, the fixed words in front of the text and the
    // length note.
    EXPECT_LT(longest, kLogTextHeadBytes + 256) << "no line carries the whole text";
}

// Every document a command carries is logged whole by the host's command entry; each of the widest
// ones is longer than the head was.
TEST(DeviceIoControl, TheDocumentOfEveryCommandIsLoggedWhole) {
    Controller& c = Controller::get();
    dsg_start_parm d = {};
    chg_start_parm h = {};
    cycle_start_parm y = {};
    ups_start_parm u = {};
    // 2^40 is 1099511627776, thirteen digits and beyond 32 bits, so the time members are long from
    // the start.
    d.dsg_total_time = h.chg_total_time = y.dsg_total_time = u.dsg_total_time = 1ULL << 40;
    // The discharge document goes to the discharge mode this controller runs as a settings sync: its
    // numbers are only stored, never acted on.
    struct Case {
        int action;
        std::string document;
    } cases[] = {
        {STATUS_DISCHARGE_PARAM, widest_document(discharger_control_document(STATUS_DISCHARGE_PARAM, &d))},
        {STATUS_CHARGE_START, widest_document(charger_control_document(STATUS_CHARGE_START, &h))},
        {STATUS_CYCLE_START, widest_document(cycle_control_document(STATUS_CYCLE_START, &y))},
        {STATUS_UPS_START, widest_document(zephon_control_document(STATUS_UPS_START, &u))},
    };
    for (const Case& k : cases) {
        const std::string what = std::to_string(k.action);
        // Guards the test itself: if the documents shrank to 512 bytes or less, finding them whole
        // in the log would no longer prove much.
        EXPECT_GT(k.document.size(), 512u) << what;
        c.take_log();
        // The result is left unchecked on purpose of the comparison below, which concerns the
        // logged line and not whether the work mode accepts the action.
        c.corvane().DeviceIoControl(0, k.action, k.document);
        // The log sink strips line ends, so the document's last character is left off the expected
        // line.
        const std::string line = "[info] Corvane::DeviceIoControl,data_id:0 action:" + what + " str:" +
                                 k.document.substr(0, k.document.size() - 1);
        const auto log = c.take_log();
        // Compares complete lines, unlike log_has, so a line with anything added after the
        // document does not match.
        EXPECT_TRUE(std::find(log.begin(), log.end(), line) != log.end()) << what << " " << k.document.size();
    }
}

// The result table above uses plain numbers; here the named constants are sent. A constant that no
// longer matches its entry shows up as a wrong family or a wrong queued action.
TEST(DeviceIoControl, RemoteActionNamesReachTheirEntries) {
    Controller& c = Controller::get();
    c.start_command_thread();
    struct Case {
        int action;
        const char* text;
        int64_t family;
        int queued_action;
    } cases[] = {
        {STATUS_REMOTE_DISCHARGE_START, R"({"dsg_template_id":1})", DATA_ID_DISCHARGE, STATUS_DISCHARGE_START},
        {STATUS_REMOTE_DISCHARGE_EXIT, R"({"dsg_template_id":1})", DATA_ID_DISCHARGE, STATUS_DISCHARGE_EXIT},
        {STATUS_REMOTE_CHARGE_STOP, R"({"chg_template_id":1})", DATA_ID_CHARGE, STATUS_CHARGE_STOP},
        {STATUS_REMOTE_CHARGE_CONTINUE, R"({"chg_template_id":1})", DATA_ID_CHARGE, STATUS_CHARGE_CONTINUE},
        {STATUS_REMOTE_CYCLE_EXIT, R"({"dsg_template_id":1,"chg_template_id":1})", DATA_ID_CYCLE, STATUS_CYCLE_EXIT},
        {STATUS_REMOTE_ZEPHON_STOP, R"({"ups_template_id":1})", DATA_ID_ONLINE, STATUS_UPS_STOP},
        {STATUS_REMOTE_ZEPHON_CHARGE, R"({"ups_template_id":1})", DATA_ID_ONLINE, STATUS_UPS_CHARGE},
        {STATUS_REMOTE_KWI_EXIT, R"({"ups_template_id":1})", DATA_ID_ONLINE, STATUS_UPS_EXIT},
    };
    for (const Case& t : cases) {
        const std::string what = std::to_string(t.action) + " " + t.text;
        ASSERT_TRUE(c.wait_idle()) << what;
        c.clear();
        EXPECT_EQ(c.corvane().DeviceIoControl(0, t.action, t.text), 0) << what;
        auto records = c.wait_for(IFACE_ADDR_PROCESS);
        ASSERT_EQ(records.size(), 1u) << what;
        EXPECT_EQ(records[0].word(3), t.queued_action) << what;
        EXPECT_EQ(records[0].word(4), t.family) << what;
    }
    // A family's own code is accepted and does nothing; the codes around the families go to the work mode.
    ASSERT_TRUE(c.wait_idle());
    EXPECT_EQ(c.corvane().DeviceIoControl(0, STATUS_REMOTE_CYCLE, R"({"dsg_template_id":1,"chg_template_id":1})"), 0);
    EXPECT_FALSE(c.corvane().command_in_flight());
    // One past either end of the remote range must not be treated as a remote code.
    // last_action_code shows that the work mode received the action.
    c.corvane().DeviceIoControl(0, STATUS_REMOTE_LAST + 1, "");
    EXPECT_EQ(gControlDischarger->last_action_code, static_cast<uint32_t>(STATUS_REMOTE_LAST + 1));
    c.corvane().DeviceIoControl(0, STATUS_REMOTE_FIRST - 1, "");
    EXPECT_EQ(gControlDischarger->last_action_code, static_cast<uint32_t>(STATUS_REMOTE_FIRST - 1));
}

TEST(DeviceIoControl, OtherActionsGoStraightToTheWorkMode) {
    Controller& c = Controller::get();
    // A command an earlier test of the process queued has run first.
    c.start_command_thread();
    ASSERT_TRUE(c.wait_idle());
    c.take_log();
    // The work mode is asked directly first, and its answer is what the controller's entry has to
    // return. The test therefore does not depend on a particular result code.
    const int direct = gControlDischarger->DeviceIoControl(0, 12, "not json");
    EXPECT_EQ(c.corvane().DeviceIoControl(0, 12, "not json"), direct);
    EXPECT_EQ(gControlDischarger->last_action_code, 12u);
    // 246 and 199 lie just outside 200 to 245, the outermost remote codes in the result table.
    c.corvane().DeviceIoControl(0, 246, "");
    EXPECT_EQ(gControlDischarger->last_action_code, 246u);
    c.corvane().DeviceIoControl(0, 199, "");
    EXPECT_EQ(gControlDischarger->last_action_code, 199u);
    const auto log = c.take_log();
    EXPECT_TRUE(log_has(log, "...... 本地下发命令 12 ......"));
    // The text "not json" would be a parameter error for a remote code. No such line may appear
    // for a local one, because its text is passed on without the remote parsing.
    EXPECT_FALSE(log_has(log, "远程下发的参数错误"));
    EXPECT_FALSE(c.corvane().command_in_flight());
}

TEST(DeviceIoControl, CycleStartCarriesOrderIntervalAndRepeats) {
    Controller& c = Controller::get();
    EXPECT_EQ(c.corvane().DeviceIoControl(
                  0, 221,
                  R"({"dsg_template_id":1,"chg_template_id":2,"operate_order":2,"transfer_interval":10,"repeat_set":3})"),
              0);
    // Checked as soon as the call has returned and before this test starts the command thread: the
    // entry itself fills the shared cycle_start_data.
    EXPECT_EQ(cycle_start_data.operateOrder, 2);
    EXPECT_EQ(cycle_start_data.transfer_interval, 10);
    EXPECT_EQ(cycle_start_data.repeat_set, 3);
    // Order 3 always runs three repetitions.
    c.start_command_thread();
    // The first cycle start is still in flight until the thread has run it, and the second would
    // be refused with 1.
    ASSERT_TRUE(c.wait_idle());
    EXPECT_EQ(c.corvane().DeviceIoControl(
                  0, 221, R"({"dsg_template_id":1,"chg_template_id":2,"operate_order":3,"repeat_set":7})"),
              0);
    // The text asked for 7 repeats, but order 3 replaces that with 3.
    EXPECT_EQ(cycle_start_data.repeat_set, 3);
    // Leaves the shared controller idle, so that the next test does not begin with this command in
    // flight.
    ASSERT_TRUE(c.wait_idle());
}

TEST(CommandQueue, OneCommandInFlight) {
    Controller& c = Controller::get();
    Corvane& k = c.corvane();
    // A command an earlier test of the process queued runs to its end first.
    ASSERT_TRUE(c.wait_idle());
    c.clear();
    c.take_log();
    // While the first command is in flight (queued, or held at its start by the command thread) every
    // further one is refused.
    c.hold_commands();
    // The hold is set before this command is queued. A command thread left running by an earlier
    // test therefore stops at its first log line and cannot finish the command while the refusals
    // below are checked.
    EXPECT_EQ(k.DeviceIoControl(0, 212, R"({"chg_template_id":1})"), 0);
    EXPECT_TRUE(k.command_in_flight());
    EXPECT_EQ(k.DeviceIoControl(0, 212, R"({"chg_template_id":1})"), 1);
    EXPECT_EQ(discharger_control(STATUS_DISCHARGE_STOP, nullptr), 1);
    // The return value has the opposite sense here: submit_async_cmd gives 0 for a refused
    // command, while the entries above give 1.
    EXPECT_EQ(k.submit_async_cmd(DATA_ID_CYCLE, 22, "null\n"), 0);
    // The log can be read during the hold, because a held line waits on a separate mutex before it
    // takes the one that guards the stored lines.
    EXPECT_TRUE(log_has(c.take_log(), "停止充电失败,设备繁忙"));

    // The command thread runs it and posts its result; then the next command is accepted.
    c.start_command_thread();
    // Needed even if the thread was started just now, since it too stops at the held line. Without
    // the release the command would never finish and the wait below would time out.
    c.release_commands();
    auto records = c.wait_for(IFACE_ADDR_PROCESS);
    // Exactly one record: the three refused commands must not have left anything in the queue.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].word(0), 1);
    EXPECT_EQ(records[0].word(1), 0x86FF);
    EXPECT_EQ(records[0].word(3), 12);
    EXPECT_EQ(records[0].word(4), 2001);
    // The same command is sent again next, and it is accepted only when the first one no longer
    // counts as in flight.
    ASSERT_TRUE(c.wait_idle());
    EXPECT_EQ(k.DeviceIoControl(0, 212, R"({"chg_template_id":1})"), 0);
    ASSERT_EQ(c.wait_for(IFACE_ADDR_PROCESS).size(), 1u);
    const auto log = c.take_log();
    EXPECT_TRUE(log_has(log, "[info] 控制命令正在运行: data_id=2001 action=12"));
    // The line is matched up to "ret=", so the test does not fix the result the work mode gives
    // for this command.
    EXPECT_TRUE(log_has(log, "[info] 控制命令运行完成: data_id=2001 action=12 ret="));
}
