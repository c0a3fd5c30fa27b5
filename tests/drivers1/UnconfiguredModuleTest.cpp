// Data id 0 names no module: the cell monitor the work mode stands in with when none is configured, a
// charger or discharge-unit position without a module (a first module at address 2), a relay board row
// without a data id. No driver sends a command to it or marks it busy; the command fails instead.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "DriverTestUtil.h"
#include "drivers/battery/BatteryFactory.h"
#include "drivers/charger/ChargerFactory.h"
#include "drivers/discharger/DischargerFactory.h"
#include "drivers/fsb/FsbCommand.h"
#include "drivers/fsb/FsbKwiCommand.h"
#include "drivers/relay/RelayFactory.h"
#include "support/RecordingHost.h"

namespace {

// The calls of the host that name data id 0.
size_t calls_to_no_module(const RecordingHost& host) {
    size_t n = 0;
    for (const auto& c : host.calls())
        if ((c.kind == RecordingHost::Kind::Write || c.kind == RecordingHost::Kind::Busy) && c.data_id == 0) ++n;
    return n;
}

struct Case {
    const char* name;
    // Runs the driver's command against the host; true when the driver reported it as done.
    std::function<bool(std::shared_ptr<RecordingHost>, QBMS_F_Data_t&)> command;
};

// Module ids of the power-module cases: position 0 empty, the module at position 1.
uint32_t g_ids[4] = {0, 12, 0, 0};
uint32_t g_versions[20] = {};

}  // namespace

TEST(UnconfiguredModule, NoCommandReachesDataIdZero) {
    const Case cases[] = {
        {"cell monitor layout",
         [](std::shared_ptr<RecordingHost> h, QBMS_F_Data_t& b) {
             auto m = BatteryFactory::create_battery("qnrmcc");
             m->battery_set_driver(0, h, &b);
             return m->battery_init(24, 1, 24, 0, 0, 0) == 0;
         }},
        {"cell monitor band",
         [](std::shared_ptr<RecordingHost> h, QBMS_F_Data_t& b) {
             auto m = BatteryFactory::create_battery("qnrmcccm02n600a0");
             m->battery_set_driver(0, h, &b);
             return m->battery_set_info(64, 90, 0, 0) == 0;
         }},
        {"cell monitor read",
         [](std::shared_ptr<RecordingHost> h, QBMS_F_Data_t& b) {
             auto m = BatteryFactory::create_battery("qnrmcc");
             m->battery_set_driver(0, h, &b);
             return m->battery_get_info(60, 0) >= 0;
         }},
        {"QNR charger",
         [](std::shared_ptr<RecordingHost> h, QBMS_F_Data_t& b) {
             auto c = ChargerFactory::create_charger("qnrchargerdsg");
             c->charge_init(g_ids, 1, 20.0f, h, &b);
             return c->charge_start_eq(10.0f, 56.0f) == 0;
         }},
        {"electronic-load charger",
         [](std::shared_ptr<RecordingHost> h, QBMS_F_Data_t& b) {
             auto c = ChargerFactory::create_charger("qnrchargerload");
             c->charge_init(g_ids, 1, 20.0f, h, &b);
             return c->charge_finish() == 0;
         }},
        {"YFY charger",
         [](std::shared_ptr<RecordingHost> h, QBMS_F_Data_t& b) {
             auto c = ChargerFactory::create_charger("qnrchargeryfy");
             c->charge_init(g_ids, 1, 20.0f, h, &b);
             return c->charge_start_eq(10.0f, 56.0f) == 0 || c->charge_finish() == 0;
         }},
        {"QNR discharge unit",
         [](std::shared_ptr<RecordingHost> h, QBMS_F_Data_t& b) {
             auto d = DischargerFactory::create_discharger("qnrchargerdsg");
             d->discharger_init(g_ids, g_versions, 1, 50.0f, h, &b);
             return d->discharger_start_cc(10.0f, 48.0f, 48.0f) == 0;
         }},
        {"FSB modules 1 and 2",
         [](std::shared_ptr<RecordingHost> h, QBMS_F_Data_t&) {
             uint32_t ids[4] = {11, 0, 0, 0};
             return fsb_issue_cmd(h, ids, 5, 2, 0) == 0;
         }},
        {"KWI-bus modules 1 and 2",
         [](std::shared_ptr<RecordingHost> h, QBMS_F_Data_t&) {
             uint32_t ids[4] = {11, 0, 0, 0};
             return send_cmd_to_module(h, ids, 56, 2, 0) == 0;
         }},
        {"relay board",
         [](std::shared_ptr<RecordingHost> h, QBMS_F_Data_t& b) {
             auto r = RelayFactory::create_relay("qnrkd");
             r->relay_init(0, h, &b);
             return r->relay_set(0, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        auto host = std::make_shared<RecordingHost>();
        QBMS_F_Data_t block;
        EXPECT_FALSE(c.command(host, block));
        EXPECT_EQ(0u, calls_to_no_module(*host));
        EXPECT_TRUE(log.has("未下发: 数据ID为0, 模块未配置", "warning"));
    }
}

// A module that is there still gets its command, and the first module of an FSB run its own.
TEST(UnconfiguredModule, ConfiguredModulesAreStillCommanded) {
    auto host = std::make_shared<RecordingHost>();
    QBMS_F_Data_t block;
    auto m = BatteryFactory::create_battery("qnrmcc");
    m->battery_set_driver(103, host, &block);
    EXPECT_EQ(0, m->battery_init(24, 1, 24, 0, 0, 0));
    uint32_t ids[4] = {11, 0, 0, 0};
    EXPECT_EQ(1, fsb_issue_cmd(host, ids, 5, 2, 0));
    EXPECT_EQ(1u, host->writes_to(103).size());
    EXPECT_EQ(1u, host->writes_to(11).size());
    EXPECT_EQ(0u, calls_to_no_module(*host));
}
