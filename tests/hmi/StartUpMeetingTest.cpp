// Remote commands that come while the display is being built: the page modules' set-ups load the
// templates, selections and message window that the command entries use from the host's threads, so
// the commands wait for the set-ups (the suite runs under ThreadSanitizer too) and the start-up ends
// on the main page as always.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "HmiRig.h"
#include "plugin/Corvane.h"

namespace {
std::atomic<int> during_build{0};

HmiRig& rig() {
    return HmiRig::start(
        "start-up-meeting", [](HmiRig&) { HmiRig::store_backend([](set_backend_param& b) { b.dev_type = 5; }); },
        [](const std::atomic<bool>& built) {
            // The online start, pause and exit and a discharge pause, over and over until the start-up
            // is over: each one selects a template, and the start syncs it and opens the main page.
            const int actions[] = {231, 232, 235, 202};
            int k = 0;
            do {
                HmiRig::get().corvane().DeviceIoControl(0, actions[k++ % 4],
                                                        "{\"ups_template_id\":1,\"dsg_template_id\":1}");
                ++during_build;
            } while (!built.load());
        });
}
}  // namespace

TEST(StartUpMeeting, RemoteCommandsDuringTheStartUpWaitForTheSetUps) {
    HmiRig& r = rig();
    EXPECT_GT(during_build.load(), 0);
    EXPECT_TRUE(r.logged("zephon_func init..."));
    EXPECT_TRUE(r.logged("dwin_app_main init over"));
    EXPECT_EQ(1, r.page());
}
