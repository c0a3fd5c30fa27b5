/*
 * Fills the device list, builds a core from it and checks where each module ended up: its data id
 * in a slot, the unit counts and currents, and the driver chosen for its kind. The slot follows
 * from the module's address and not from its place in the list. A refused row leaves a log line
 * and no other trace, and the rows after it are still registered. The list and the settings in the
 * history file have to be complete before make_core, because the core reads them while it is
 * built.
 */
#include "WorkmodeFixture.h"

namespace {
class Registration : public WorkmodeTest {};
}  // namespace

// The slot is the address minus 1. Addresses 1 to 10 are the low-voltage level and 11 to 20 the
// high-voltage one, each with its own count, highest current and driver. The list is deliberately
// not in address order.
TEST_F(Registration, DischargeUnitsAreStoredByAddressInTheirLevel) {
    // After the protocol come addr, param2 (0 for a discharge unit, 1 for a charger), param1 (the
    // unit's current) and, where given, param3.
    add_unit(101, "qnrchargerload", 3, 0, 40);
    add_unit(102, "qnrchargerload", 12, 0, 60);
    add_unit(103, "qnrchargerload", 10, 0, 45, 13);
    add_unit(104, "qnrchargerload", 11, 0, 70, 20);
    add_unit(105, "qnrchargerload", 1, 0, 50, 9);
    auto core = make_core();
    EXPECT_EQ(101u, core->dsg_data_id[2]);
    EXPECT_EQ(102u, core->dsg_data_id[11]);
    EXPECT_EQ(103u, core->dsg_data_id[9]);   // address 10: last low-voltage slot
    EXPECT_EQ(104u, core->dsg_data_id[10]);  // address 11: first high-voltage slot
    EXPECT_EQ(105u, core->dsg_data_id[0]);
    // The version is taken from param3 less 10: 13 gives 3. The values 9 and 20 lie outside the
    // accepted range and give 0.
    EXPECT_EQ(3u, core->dsg_version[9]);  // param3 13
    EXPECT_EQ(0u, core->dsg_version[10]);  // param3 20
    EXPECT_EQ(0u, core->dsg_version[0]);   // param3 9
    EXPECT_EQ(3, core->lv_dsg_unit_count);
    EXPECT_EQ(2, core->hv_dsg_unit_count);
    EXPECT_EQ(50, core->lv_dsg_unit_max_current);  // param1 of the last one
    EXPECT_EQ(70, core->hv_dsg_unit_max_current);
    ASSERT_TRUE(core->lv_dsg_driver);
    ASSERT_TRUE(core->hv_dsg_driver);
    EXPECT_FALSE(core->charger_driver);
    EXPECT_EQ(1000u, core->work_data.block_tag);
}

TEST_F(Registration, ChargersRelayBoardsAndCellMonitors) {
    add(7, "qnrkd", "{\"addr\":1}");
    add(8, "qnrvolcur", "{\"addr\":2,\"param1\":10,\"param2\":20}");
    add(9, "qnrvolcur", "{\"addr\":3,\"param1\":11,\"param2\":21}");
    add(10, "qnrmcc", "{\"addr\":1}");
    add_unit(21, "qnrchargerfsbkwi", 2, 1, 30);
    add_unit(22, "qnrchargerfsbkwi", 4, 1, 35);
    auto core = make_core();
    EXPECT_EQ(7u, core->relay_data_id);
    // Meter boards sit at the addresses 2 and 3, which map to the group indexes 0 and 1. param1
    // and param2 are kept per board under the same index.
    EXPECT_EQ(8u, core->group_data_id[0]);
    EXPECT_EQ(9u, core->group_data_id[1]);
    EXPECT_EQ(10, core->group_param1[0]);
    EXPECT_EQ(21, core->group_param2[1]);
    EXPECT_EQ(10u, core->battery_data_id[0]);
    // Chargers also use the address minus 1, in an array of their own: address 2 is index 1 and
    // address 4 is index 3.
    EXPECT_EQ(21u, core->chg_data_id[1]);
    EXPECT_EQ(22u, core->chg_data_id[3]);
    EXPECT_EQ(2, core->chg_unit_count);
    EXPECT_EQ(35, core->chg_unit_max_current);
    EXPECT_TRUE(core->relay_driver && core->group_driver && core->battery_driver && core->charger_driver);
    EXPECT_TRUE(logged("继电器型号: qnrkd 注册成功"));
    EXPECT_TRUE(logged("battery_data_id_ check ok ... id:10"));
}

// Each row is registered alone, and whatever is wrong with it, building the core must not throw.
TEST_F(Registration, RefusedRowsAreLoggedAndSkipped) {
    struct Case {
        std::string protocol;
        std::string params;
        std::string log;
    };
    // Params that cannot be read, or an addr that is not a plain value, count as address 0 and
    // type 0, and address 0 is refused. That is why broken text, an array and over-deep nesting
    // share one message. Address 21 is one above the last discharge slot. The first row has a
    // valid address but a protocol that does not serve as a charger. An unknown protocol is logged
    // by its model alone.
    const Case cases[] = {
        {"qnrchargerload", "{\"addr\":5,\"param2\":1}", "Invalid module config addr:5 type:1 model:qnrchargerload"},
        {"qnrchargerload", "{\"addr\":21,\"param2\":0}", "Invalid module config addr:21 type:0 model:qnrchargerload"},
        {"qnrchargerload", "{\"addr\":0,\"param2\":0}", "Invalid module config addr:0 type:0 model:qnrchargerload"},
        {"qnrchargerload", "not json", "Invalid module config addr:0 type:0 model:qnrchargerload"},
        {"qnrchargerload", "[1,2,3]", "Invalid module config addr:0 type:0 model:qnrchargerload"},
        {"qnrchargerload", std::string(3000, '[') + std::string(3000, ']'),
         "Invalid module config addr:0 type:0 model:qnrchargerload"},
        {"qnrchargerload", "{\"addr\":[3],\"param2\":0}", "Invalid module config addr:0 type:0 model:qnrchargerload"},
        {"qnrchargerxyz", "{\"addr\":3,\"param2\":0}", "Invalid module config model:qnrchargerxyz"},
        {"qnrchargerxyz", "{\"addr\":2,\"param2\":1}", "Invalid module config model:qnrchargerxyz"},
        {"qnrvolcur", "{\"addr\":1}", "Invalid addr 1 for qnrvolcur (expected 2 or 3)"},
    };
    for (const Case& k : cases) {
        // The log and the list start empty in each round; otherwise a message from an earlier row
        // could satisfy the check for this one.
        clear_log();
        devices.clear();
        add(55, k.protocol, k.params);
        std::unique_ptr<DischargerCore> core;
        ASSERT_NO_THROW(core = make_core()) << k.protocol << " " << k.params;
        EXPECT_TRUE(logged(k.log)) << k.params;
        for (uint32_t id : core->dsg_data_id) EXPECT_EQ(0u, id) << k.params;
        for (uint32_t id : core->chg_data_id) EXPECT_EQ(0u, id) << k.params;
        EXPECT_EQ(0u, core->group_data_id[0]);
        EXPECT_EQ(0, core->lv_dsg_unit_count + core->hv_dsg_unit_count + core->chg_unit_count);
        EXPECT_FALSE(core->lv_dsg_driver || core->hv_dsg_driver || core->charger_driver);
    }
    // The log still holds the last round, the meter board with address 1, because it is cleared
    // only at the start of a round.
    EXPECT_TRUE(logged("group_data_id_ check ok ..."));
}

TEST_F(Registration, UnknownKeyAfterAKnownOneIsLeftOutToo) {
    // When the unknown key comes second, the low-voltage driver already exists. The row must be
    // refused for its own protocol and not just because no driver could be made.
    add_unit(31, "qnrchargerload", 1, 0);
    add_unit(32, "qnrchargerxyz", 2, 0);
    add_unit(33, "qnrchargerload", 3, 0);
    auto core = make_core();
    EXPECT_EQ(31u, core->dsg_data_id[0]);
    EXPECT_EQ(0u, core->dsg_data_id[1]);
    // Slots are not closed up after a refused row: address 3 keeps index 2.
    EXPECT_EQ(33u, core->dsg_data_id[2]);
    EXPECT_EQ(2, core->lv_dsg_unit_count);
}

// The first module at an address wins. The refused second one must not touch the count or the
// highest current either, which is why it carries a different current: 99 against 40, and 25
// against 20.
TEST_F(Registration, DuplicateAddressesAreRefused) {
    add_unit(41, "qnrchargerload", 4, 0, 40);
    add_unit(42, "qnrchargerload", 4, 0, 99);
    add_unit(43, "qnrchargerfsbkwi", 1, 1, 20);
    add_unit(44, "qnrchargerfsbkwi", 1, 1, 25);
    add(45, "qnrvolcur", "{\"addr\":2}");
    add(46, "qnrvolcur", "{\"addr\":2}");
    auto core = make_core();
    EXPECT_EQ(41u, core->dsg_data_id[3]);
    EXPECT_EQ(1, core->lv_dsg_unit_count);
    EXPECT_EQ(40, core->lv_dsg_unit_max_current);
    EXPECT_EQ(43u, core->chg_data_id[0]);
    EXPECT_EQ(1, core->chg_unit_count);
    EXPECT_EQ(45u, core->group_data_id[0]);
    // One refusal for each kind: discharge unit, charger and meter board.
    EXPECT_EQ(3, count_logged("Duplicate module addr:"));
}

// The host routes frames by data id: a second module under an id already taken is refused, whatever
// its kind, and the first keeps its place.
TEST_F(Registration, ASecondModuleWithTheSameDataIdIsRefused) {
    // The addresses are all free for their kind, so the data id is the only ground for refusing a
    // row. Unit 51 and the charger may both have address 1, since each kind has its own addresses.
    add_unit(51, "qnrchargerload", 1, 0, 40);
    add_unit(51, "qnrchargerfsbkwi", 1, 1, 20);  // a charger under the unit's id
    add_unit(51, "qnrchargerload", 2, 0, 45);    // another unit under it
    add(52, "qnrkd", "{\"addr\":1}");
    add(52, "qnrvolcur", "{\"addr\":2}");     // a board under the relay board's id
    add(53, "qnrvolcur", "{\"addr\":3}");
    add(53, "qnrmcc", "{}");                  // a cell monitor under the board's id
    auto core = make_core();
    EXPECT_EQ(51u, core->dsg_data_id[0]);
    EXPECT_EQ(0u, core->dsg_data_id[1]);
    EXPECT_EQ(1, core->lv_dsg_unit_count);
    EXPECT_EQ(0u, core->chg_data_id[0]);
    EXPECT_EQ(0, core->chg_unit_count);
    EXPECT_FALSE(core->charger_driver);
    EXPECT_EQ(52u, core->relay_data_id);
    EXPECT_EQ(0u, core->group_data_id[0]);
    EXPECT_EQ(53u, core->group_data_id[1]);
    EXPECT_EQ(0u, core->battery_data_id[0]);
    // Id 51 is refused twice, 52 and 53 once each.
    EXPECT_EQ(4, count_logged("Duplicate data_id:"));
    EXPECT_TRUE(logged("Duplicate data_id:51 model:qnrchargerfsbkwi refused"));
}

// Both monitors are in the list in every round, and the setting decides which of them gets the
// single slot: 0 takes the first protocol, 1 and 2 take the other.
TEST_F(Registration, CellMonitorModelFollowsTheSystemSetting) {
    struct Case {
        int single_type_from;
        uint32_t expected;
    };
    // Devices: 61 "qnrmcc", then 62 "qnrmcccm02n600a0".
    const Case cases[] = {{0, 61}, {1, 62}, {2, 62}};
    for (const Case& k : cases) {
        // Written before make_core, because the choice is made while the core is built.
        history_sql("UPDATE qnr_setting SET single_type_from=" + std::to_string(k.single_type_from));
        devices.clear();
        add(61, "qnrmcc", "{}");
        add(62, "qnrmcccm02n600a0", "{}");
        auto core = make_core();
        EXPECT_EQ(k.expected, core->battery_data_id[0]) << k.single_type_from;
        ASSERT_TRUE(core->battery_driver);
    }
}

// With this device type a discharge unit serves as the charger as well, although neither row has
// param2 set to 1. Only the first unit is taken: the count is 1 and the current is 33, not the 34
// of the second unit. Both still count as discharge units.
TEST_F(Registration, KwoModelTakesTheChargerFromTheFirstQnrUnit) {
    history_sql("UPDATE qnr_backend_event SET dev_type=11");
    add_unit(71, "qnrchargerdsg", 1, 0, 33);
    add_unit(72, "qnrchargerdsg", 2, 0, 34);
    auto core = make_core();
    ASSERT_TRUE(core->charger_driver);
    EXPECT_EQ(71u, core->chg_data_id[0]);
    EXPECT_EQ(1, core->chg_unit_count);
    EXPECT_EQ(33, core->chg_unit_max_current);
    EXPECT_EQ(2, core->lv_dsg_unit_count);
}

TEST_F(Registration, EmptyListAndTotalCells) {
    auto core = make_core();
    for (uint32_t id : core->dsg_data_id) EXPECT_EQ(0u, id);
    EXPECT_EQ(0u, core->relay_data_id);
    EXPECT_FALSE(core->relay_driver || core->group_driver || core->battery_driver);
    EXPECT_EQ(1000u, core->work_data.block_tag);
    EXPECT_EQ(255u, core->work_data.dsg_stop_reason);
    core->battery_number = 300;
    core->battery_series_num = 300;
    // The product is kept in 16 bits: 300 * 300 = 90000, less 65536 is 24464. Code that walks over
    // cells should use the bounded number, which stops at the 480 cells of the block.
    EXPECT_EQ(24464, core->getTotalBatteryNumber());
    EXPECT_EQ(480, core->bounded_cell_number());
    // The module numbers come from parameters and may be out of range. The bounded forms bring
    // them to 0 to 10 for discharge, so 25 becomes 10, and lift a negative charge number to 0.
    core->discharge_module_num = 25;
    core->charge_module_num = -3;
    EXPECT_EQ(10, core->bounded_discharge_module_num());
    EXPECT_EQ(0, core->bounded_charge_module_num());
    // Binding installs the fall-back drivers.
    core->bind_drivers();
    ASSERT_TRUE(core->relay_driver && core->battery_driver && core->group_driver);
    // The name marks the fall-back relay driver; the communication check does not supervise a
    // relay board under it.
    EXPECT_EQ("relay_none", core->relay_model);
}

TEST_F(Registration, TransferMovesStateAndDriversToAnotherCore) {
    add(7, "qnrkd", "{}");
    add(8, "qnrvolcur", "{\"addr\":2}");
    add(10, "qnrmcc", "{}");
    add_unit(21, "qnrchargerload", 1, 0, 40);
    add_unit(22, "qnrchargerfsbkwi", 1, 1, 30);
    auto from = make_core();
    from->bind_drivers();
    // The target is built from an empty list, so every module id and driver found in it later must
    // have come from the transfer.
    devices.clear();
    auto to = make_core();
    from->offline_mask = 0x30;
    from->comm_ready = true;
    from->work_data.cell_count = 24;
    from->discharge_current = 55;
    from->dsg_version[0] = 3;
    from->work_model = 1;
    // Kept as a bare pointer to show afterwards that the source still owns the very same driver
    // object, not a new one.
    BatteryBase* cells = from->battery_driver.get();
    from->TransferStateTo(*to);
    EXPECT_EQ(0x30u, to->offline_mask.load());
    EXPECT_FALSE(to->comm_ready.load());  // left as it was
    EXPECT_EQ(24u, to->work_data.cell_count);
    EXPECT_EQ(55, to->discharge_current);
    EXPECT_EQ(21u, to->dsg_data_id[0]);
    EXPECT_EQ(22u, to->chg_data_id[0]);
    EXPECT_EQ(0u, to->dsg_version[0]);  // version numbers stay
    EXPECT_EQ(1, to->work_model);
    EXPECT_TRUE(to->relay_driver && to->group_driver && to->lv_dsg_driver && to->charger_driver);
    // The drivers are moved and not shared, so after the transfer the source must not be used to
    // drive these modules.
    EXPECT_FALSE(from->relay_driver || from->group_driver || from->lv_dsg_driver || from->charger_driver);
    EXPECT_EQ(cells, from->battery_driver.get());  // the cell-monitor driver stays
    EXPECT_FALSE(to->battery_driver);
    // The moved relay driver now writes the target's block.
    const uint8_t frame[6] = {0, 0, 0, 0, 0x01, 0x00};
    ASSERT_EQ(0, to->relay_driver->relay_get_data(7, frame, sizeof(frame)));
    EXPECT_EQ(1, to->work_data.relay_state[0]);
    EXPECT_EQ(0, from->work_data.relay_state[0]);
}
