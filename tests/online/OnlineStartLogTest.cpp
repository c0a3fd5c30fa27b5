// The online start's log line of its start parameters: the document whole, in every online model.
#include <gtest/gtest.h>

#include <string>

#include "controller/iface_ups.h"
#include "support/LogCapture.h"
#include "support/ModeFolder.h"
#include "support/RecordingHost.h"
#include "support/WidestDocument.h"
#include "workmode/DischargerOnline.h"

TEST(OnlineStartLog, TheStartDocumentIsLoggedWhole) {
    ups_start_parm p = {};
    p.dsg_total_time = 1ULL << 40;
    const std::string document = widest_document(zephon_control_document(STATUS_UPS_START, &p));
    ASSERT_GT(document.size(), 512u);
    const std::string line = document.substr(0, document.size() - 1);
    for (int model : {5, 4, 11}) {
        SCOPED_TRACE(model);
        LogCapture capture("online_start_log_test", 256);
        TempDir dir;
        ModeFolder folder(dir, "http://127.0.0.1:9");
        auto host = std::make_shared<RecordingHost>();
        boost::asio::io_context ctx;
        std::vector<boost::shared_ptr<device>> devices;
        std::unique_ptr<Discharger> made = Discharger::Create(model, host, ctx, devices);
        auto& mode = dynamic_cast<DischargerOnline&>(*made);
        mode.core.pause = [](std::chrono::milliseconds) {};
        // A test that has ended takes no start: the command only reads its settings.
        mode.FsmSetState(ZEPHON_ALL_DONE);
        mode.DeviceIoControl(0, STATUS_UPS_START, document);
        EXPECT_TRUE(capture.logged(line)) << document.size();
        EXPECT_FALSE(capture.logged(" bytes)"));
    }
}
