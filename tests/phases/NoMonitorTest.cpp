// A station without a cell monitor: the work mode stands in with a monitor driver of data id 0, and no
// command of a sync, a start or a stop reaches that id.
#include <gtest/gtest.h>

#include <vector>

#include "phases/PhaseStation.h"
#include "workmode/DischargerDsg.h"

TEST(NoMonitor, NothingIsSentToTheMonitorThatIsNotConfigured) {
    PhaseStation st;
    std::vector<boost::shared_ptr<device>> kept;
    for (const auto& d : st.devices)
        if (d->data_id != 103) kept.push_back(d);
    st.devices = kept;
    auto mode = st.make<DischargerDsg>(0);
    ASSERT_EQ(0u, mode->core.getBatteryDataId(0));
    ASSERT_EQ(0, mode->DeviceIoControl(0, 0, discharge_settings()));
    send(*mode, 102, board_frame(50.0f, 0.0f));
    send(*mode, 121, module_frame(50.0f, 0.0f));
    ASSERT_EQ(0, mode->DeviceIoControl(0, 1, discharge_settings()));
    ASSERT_EQ(DSG_RUN, mode->GetDeviceState());
    ASSERT_EQ(0, mode->DeviceIoControl(0, 2, "{}"));
    mode->end_notices().drain();
    ASSERT_FALSE(st.host->writes_to(111).empty());  // the units were commanded
    for (const auto& c : st.host->calls())
        EXPECT_FALSE(c.data_id == 0 && (c.kind == RecordingHost::Kind::Write || c.kind == RecordingHost::Kind::Busy))
            << "a call to data id 0, code " << c.code;
}
