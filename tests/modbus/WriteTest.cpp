// Writes through a real libmodbus client over loopback TCP: template writes checked on the merged
// record and stored under the slot's number (or refused with exception 2 and nothing stored), control
// writes checked and kept per transport, writes into the live blocks accepted and forgotten, and
// requests whose values do not match their counts refused whole.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "modbus/ModbusFixture.h"
#include "remote/ModbusRegisters.h"
#include "support/Process.h"

namespace {

class Write : public ModbusFixture {
protected:
    void SetUp() override {
        start();
        set_model(0);
        client = tcp_client();
    }
    std::string stored(const std::string& sql) {
        const auto rows = history_rows(sql);
        return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
    }
    // What a query gives once an accepted write has been stored (the store follows the reply).
    std::string stored_soon(const std::string& sql, const std::string& expected) {
        wait_until(15000, [&] { return stored(sql) == expected; });
        return stored(sql);
    }
    modbus_t* client = nullptr;
};

// Discharge template n as the station seeds it, slot registers 4-20.
std::vector<uint16_t> seeded_dsg(uint16_t n) { return {n, 0, 100, 0, 432, 100, 50, 48, 600, 1000, 1, 0, 24, 200, 1800, 1, 10}; }

}  // namespace

TEST_F(Write, TemplateFieldsCheckedAndStored) {
    struct Case {
        const char* name;
        uint8_t model;
        int addr;
        std::vector<uint16_t> values;
        bool single;  // 0x06
        int code;     // 0 accepted, else the exception
        const char* log;
        const char* sql;
        const char* stored;
    };
    const Case cases[] = {
        {"group type 1", 0, 0x1105, {1}, true, 0, nullptr, "SELECT bat_group_type FROM qnr_dsg_event WHERE id=1", "1"},
        {"group type 6", 0, 0x1105, {6}, true, 2, "DSG validate: bat_group_type=6 out of range [0,5]",
         "SELECT bat_group_type FROM qnr_dsg_event WHERE id=1", "1"},
        // Only the kind fields are checked: a group without limits on a new station is the start's to
        // refuse.
        {"group type 3, whose group has no limits", 0, 0x1105, {3}, true, 0, nullptr,
         "SELECT bat_group_type FROM qnr_dsg_event WHERE id=1", "3"},
        {"0x06 to the id", 0, 0x1100, {9}, true, 2, "0x06 to multi-register field at offset 0 (reg 0x1100)",
         "SELECT id FROM qnr_dsg_event WHERE id=1", "1"},
        {"0x06 to the data id", 0, 0x1103, {9}, true, 2, "0x06 to multi-register field at offset 6", nullptr, nullptr},
        {"mode 3", 0, 0x1107, {3}, true, 2, "DSG validate: dis_mode=3 out of range [0,2]",
         "SELECT dis_mode FROM qnr_dsg_event WHERE id=1", "0"},
        {"hour rate 15", 0, 0x1114, {15}, true, 2, "DSG validate: hour_rate=15 is not 0, 5 or 10-100",
         "SELECT hour_rate FROM qnr_dsg_event WHERE id=1", "10"},
        {"hour rate 20, as the pages allow", 0, 0x1114, {20}, true, 0, nullptr,
         "SELECT hour_rate FROM qnr_dsg_event WHERE id=1", "20"},
        {"a current above the group's", 0, 0x1109, {501}, true, 0, nullptr,
         "SELECT pre_cur FROM qnr_dsg_event WHERE id=1", "501"},
        {"more cells to reach than cells", 0, 0x1113, {25}, true, 0, nullptr,
         "SELECT bat_to_cn FROM qnr_dsg_event WHERE id=1", "25"},
        {"a whole discharge template", 0, 0x1304,
         {3, 1, 100, 0, 432, 100, 50, 48, 700, 1000, 1, 0, 24, 200, 1800, 1, 10}, false, 0, nullptr,
         "SELECT pre_time || ',' || bat_group_type FROM qnr_dsg_event WHERE id=3", "700,1"},
        {"one register past it", 0, 0x1304, {3, 1, 100, 0, 432, 100, 50, 48, 800, 1000, 1, 0, 24, 200, 1800, 1, 10, 0},
         false, 2, "Modbus Write: write range exceeds template size", "SELECT pre_time FROM qnr_dsg_event WHERE id=3",
         "700"},
        {"charge group type 1", 2, 0x2106, {0, 1}, false, 0, nullptr,
         "SELECT bat_group_type FROM qnr_chg_event WHERE id=1", "1"},
        {"charge, misaligned", 2, 0x2107, {0, 1}, false, 2, "0x10 range [14-18] misaligned with field boundaries",
         nullptr, nullptr},
        {"charge ids", 2, 0x2100, {0, 9, 0, 9}, false, 2, "0x10 range [0-8] misaligned", nullptr, nullptr},
        {"charge work mode 3, as the pages allow", 2, 0x2116, {0, 3}, false, 0, nullptr,
         "SELECT work_mode FROM qnr_chg_event WHERE id=1", "3"},
        {"charge work mode 4", 2, 0x2116, {0, 4}, false, 2, "CHG validate: work_mode=4 out of range [0,3]",
         "SELECT work_mode FROM qnr_chg_event WHERE id=1", "3"},
        {"charge ratio 101", 2, 0x210A, {0, 101}, false, 2, "CHG validate: char_ratio=101 out of range [0,100]",
         "SELECT char_ratio FROM qnr_chg_event WHERE id=1", "10"},
        {"241 cells: not a field this path checks", 2, 0x211C, {0, 241}, false, 0, nullptr,
         "SELECT bat_num FROM qnr_chg_event WHERE id=1", "241"},
        {"0x06 into a charge field", 2, 0x2109, {5}, true, 2, "0x06 to multi-register field", nullptr, nullptr},
        {"online name", 5, 0x4232, {0x4557, 0x4E4E, 0x0000, 0x5341}, false, 0, nullptr,
         "SELECT bat_group_name FROM qnr_ups_event WHERE id=2", "NNWEAS"},
        {"online power-out flag 2", 5, 0x4226, {0, 2}, false, 2, "UPS validate: pow_out_flag=2 out of range [0,1]",
         "SELECT pow_out_flag FROM qnr_ups_event WHERE id=2", "1"},
        {"KWI without a load current", 4, 0x5230, {0, 0}, false, 0, nullptr,
         "SELECT load_current FROM qnr_ups_event WHERE id=2", "0"},
        {"KWI load current", 4, 0x5230, {0, 30}, false, 0, nullptr, "SELECT load_current FROM qnr_ups_event WHERE id=2",
         "30"},
        {"the base block", 0, 0x0000, {1}, true, 2, "Modbus Write: addr 0x0000 invalid for device 0", nullptr, nullptr},
        {"the settings block", 0, 0x0100, {1}, true, 2, "Modbus Write: addr 0x0100 invalid for device 0", nullptr,
         nullptr},
        {"another model's templates", 0, 0x2106, {0, 1}, false, 2, "Modbus Write: addr 0x2106 invalid for device 0",
         nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_model(c.model);
        const size_t from = mark();
        const int code = c.single ? write_reg(client, c.addr, c.values[0]) : write_regs(client, c.addr, c.values);
        EXPECT_EQ(c.code, code);
        if (c.log) {
            EXPECT_TRUE(logged(c.log, from)) << c.log;
        }
        if (c.sql) {
            EXPECT_EQ(c.stored, c.code == 0 ? stored_soon(c.sql, c.stored) : stored(c.sql));
        }
    }
}

TEST_F(Write, CycleTemplateStoresItsThreeRows) {
    set_model(1);
    std::vector<uint16_t> v = {1, 5, 3, 0, 1, 0, 0};  // order, rest, rounds, discharge id and data id
    const std::vector<uint16_t> dsg = seeded_dsg(11);
    v.insert(v.end(), dsg.begin(), dsg.end());
    const uint32_t chg[18] = {1, 0, 12, 0, 100, 10, 564, 100, 600, 1000, 540, 0, 1, 0, 24, 200, 2350, 1};
    for (uint32_t w : chg) {
        v.push_back(static_cast<uint16_t>(w >> 16));
        v.push_back(static_cast<uint16_t>(w & 0xFFFF));
    }
    ASSERT_EQ(60u, v.size());
    EXPECT_EQ(0, write_regs(client, 0x3102, v));
    EXPECT_EQ("12", stored_soon("SELECT bat_group_id FROM qnr_chg_event WHERE id=1", "12"));
    EXPECT_EQ("1,5,3", stored("SELECT work_mode || ',' || work_transition_time || ',' || loop_count FROM qnr_cycle"));
    EXPECT_EQ("11", stored("SELECT bat_group_id FROM qnr_dsg_event WHERE id=1"));
    // The settings read the same in every slot.
    const std::vector<uint16_t> slot5 = read_regs(client, 0x3500, 5);
    ASSERT_EQ(5u, slot5.size());
    EXPECT_EQ(1, slot5[2]);
    EXPECT_EQ(3, slot5[4]);
    // A charge part out of range refuses the whole cycle template.
    EXPECT_EQ(2, write_regs(client, 0x3130, {0, 101}));
    EXPECT_EQ("10", stored("SELECT char_ratio FROM qnr_chg_event WHERE id=1"));
}

TEST_F(Write, AnotherProgramsRowsAreServedAndKeptAsTheFileHoldsThem) {
    // A second connection to the file changes template 2 of each kind, as the host may; a read of the
    // slot shows the change at once, and a write of one field (the cell spread, bat_pd) keeps every
    // other column as the file holds it.
    struct Case {
        const char* name;
        uint8_t model;
        std::vector<std::string> changes;
        std::vector<std::pair<int, std::vector<uint16_t>>> reads;  // address, registers
        int write_addr;
        std::vector<uint16_t> write;
        std::vector<std::string> tables;  // table of each row the slot holds (row 2, the cycle settings 1)
    };
    const Case cases[] = {
        {"discharge", 0, {"UPDATE qnr_dsg_event SET pre_time = 777, data_id = 5 WHERE id = 2"}, {{0x120C, {777}}, {0x1202, {0, 5}}}, 0x1211,
         {150}, {"qnr_dsg_event"}},
        {"charge", 2, {"UPDATE qnr_chg_event SET cha_time = 777, data_id = 6 WHERE id = 2"}, {{0x2210, {0, 777}}, {0x2202, {0, 6}}}, 0x221E,
         {0, 150}, {"qnr_chg_event"}},
        {"online", 5, {"UPDATE qnr_ups_event SET pre_time = 777, load_current = 9, bat_group_name = 'XY' WHERE id = 2"},
         {{0x4214, {0, 777}}, {0x4230, {0, 9, 0, 0x5958}}}, 0x421E, {0, 150}, {"qnr_ups_event"}},
        {"cycle",
         1,
         {"UPDATE qnr_cycle SET loop_count = 7", "UPDATE qnr_dsg_event SET pre_time = 778 WHERE id = 2"},
         {{0x3204, {7}}, {0x3504, {7}}, {0x3211, {778}}},
         0x3238,
         {0, 151},
         {"qnr_cycle", "qnr_dsg_event", "qnr_chg_event"}},
    };
    // A row as the text of every column but bat_pd.
    auto row_without_spread = [&](const std::string& table) {
        std::string columns;
        for (const auto& c : history_rows("PRAGMA table_info(" + table + ")"))
            if (c[1] != "bat_pd") columns += (columns.empty() ? "" : " || ',' || ") + c[1];
        const int id = table == "qnr_cycle" ? 1 : 2;
        return stored("SELECT " + columns + " FROM " + table + " WHERE id = " + std::to_string(id));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_model(c.model);
        for (const std::string& sql : c.changes) history_sql(sql);
        for (const auto& r : c.reads)
            EXPECT_EQ(r.second, read_regs(client, r.first, static_cast<int>(r.second.size()))) << std::hex << r.first;
        std::vector<std::string> before;
        for (const std::string& t : c.tables) before.push_back(row_without_spread(t));
        const std::string spread = std::to_string(c.write.back());
        const std::string spread_table = c.model == 1 ? "qnr_chg_event" : c.tables[0];
        EXPECT_EQ(0, write_regs(client, c.write_addr, c.write));
        EXPECT_EQ(spread, stored_soon("SELECT bat_pd FROM " + spread_table + " WHERE id = 2", spread));
        for (size_t k = 0; k < c.tables.size(); ++k) EXPECT_EQ(before[k], row_without_spread(c.tables[k])) << c.tables[k];
    }
}

TEST_F(Write, BrokenOrMissingStoredTemplates) {
    // Rows as another program left them in the file.
    history_sql("UPDATE qnr_dsg_event SET hour_rate = 3 WHERE id = 2");
    history_sql("DELETE FROM qnr_dsg_event WHERE id = 7");
    // A stored rate outside the table refuses every write to its slot until one write mends it.
    EXPECT_EQ(2, write_reg(client, 0x1204, 5));
    EXPECT_EQ("2", stored("SELECT bat_group_id FROM qnr_dsg_event WHERE id=2"));
    std::vector<uint16_t> mend = seeded_dsg(5);
    EXPECT_EQ(0, write_regs(client, 0x1204, mend));
    EXPECT_EQ("5,10", stored_soon("SELECT bat_group_id || ',' || hour_rate FROM qnr_dsg_event WHERE id=2", "5,10"));

    // A template row that is not stored reads as zeros and refuses writes.
    const std::vector<uint16_t> zeros = read_regs(client, 0x1700, 21);
    ASSERT_EQ(21u, zeros.size());
    for (uint16_t z : zeros) EXPECT_EQ(0, z);
    const size_t from = mark();
    EXPECT_EQ(2, write_regs(client, 0x1704, seeded_dsg(7)));
    EXPECT_TRUE(logged("template 7 of device 0 is not stored, write refused", from));
    EXPECT_EQ("<none>", stored("SELECT id FROM qnr_dsg_event WHERE id=7"));
}

TEST_F(Write, LiveBlocksAcceptAndForget) {
    snapshot([](QBMS_F_Data_t& b) { b.dsg_current = 7.0f; });
    const size_t from = mark();
    EXPECT_EQ(0, write_regs(client, 0x1003, {0x4120, 0x0000}));
    // The server answers the write before it logs what became of it.
    EXPECT_TRUE(wait_logged("Modbus Write: addr 0x1003+2 accepted but NOT synced to master data", 15000, from));
    const std::vector<uint16_t> v = read_regs(client, 0x1003, 2);
    EXPECT_EQ(7.0f, get_float_registers(v.data()));
    EXPECT_EQ(0, write_reg(client, 0x6100, 1));
}

TEST_F(Write, RequestsCheckedWholeBeforeAnythingIsStored) {
    // 0x10 to bat_group_id of discharge template 1 (0x1104) with counts that do not match.
    struct Case {
        const char* name;
        std::vector<uint8_t> pdu;
    };
    const Case cases[] = {
        {"two registers, two data bytes", {0x10, 0x11, 0x04, 0x00, 0x02, 0x02, 0x00, 0x09}},
        {"one register, four data bytes", {0x10, 0x11, 0x04, 0x00, 0x01, 0x04, 0x00, 0x09, 0x00, 0x00}},
        {"no register", {0x10, 0x11, 0x04, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ((std::vector<uint8_t>{0x90, 0x03}), raw_tcp(c.pdu));
        EXPECT_EQ("1", stored("SELECT bat_group_id FROM qnr_dsg_event WHERE id=1"));
    }
    // 124 registers announced: more than a write may carry.
    std::vector<uint8_t> big = {0x10, 0x11, 0x04, 0x00, 124, 246};
    big.resize(big.size() + 246, 0);
    EXPECT_EQ((std::vector<uint8_t>{0x90, 0x03}), raw_tcp(big));
    // A function the map does not serve gets exception 1.
    EXPECT_EQ((std::vector<uint8_t>{0x81, 0x01}), raw_tcp({0x01, 0x00, 0x00, 0x00, 0x01})) << "no coils";
    EXPECT_EQ((std::vector<uint8_t>{0xAB, 0x01}), raw_tcp({0x2B, 0x0E, 0x01, 0x00})) << "an unknown function";
    // The server still serves.
    EXPECT_EQ(9u, read_regs(client, 0, 9).size());
}

TEST_F(Write, ControlBlockChecksAndKeepsItsValues) {
    // Right after start the block holds zeros: a template number alone carries no valid code.
    size_t from = mark();
    EXPECT_EQ(2, write_reg(client, 0xF101, 3));
    EXPECT_TRUE(logged("Control DSG: control_cmd=0 out of range [201,204]", from));
    from = mark();
    EXPECT_EQ(0, write_regs(client, 0xF100, {201, 3}));
    EXPECT_TRUE(wait_logged("Control DSG: cmd=201 dsg_template_id=3"));
    EXPECT_TRUE(logged("Control execute: dev=0 cmd=201", from));
    EXPECT_EQ((std::vector<uint16_t>{201, 3, 0, 0, 0, 0}), read_regs(client, 0xF100, 6));
    // A template number alone is taken and runs nothing.
    from = mark();
    EXPECT_EQ(0, write_reg(client, 0xF101, 4));
    EXPECT_FALSE(logged("Control execute", from));
    EXPECT_EQ(2, write_reg(client, 0xF101, 9));
    EXPECT_EQ(2, write_reg(client, 0xF100, 205));
    from = mark();
    EXPECT_EQ(2, write_reg(client, 0xF102, 1));
    EXPECT_TRUE(logged("Modbus Write: control write range exceeds block size", from));
    EXPECT_EQ((std::vector<uint16_t>{201, 4}), read_regs(client, 0xF100, 2));

    // The cycle model: six registers; the settings stored for every cycle code.
    set_model(1);
    from = mark();
    EXPECT_EQ(0, write_regs(client, 0xF300, {221, 1, 2, 1, 5, 3}));
    EXPECT_TRUE(wait_logged("Control CYCLE: cmd=221 dsg_tmp=1 chg_tmp=2 order=1 interval=5 repeat=3"));
    EXPECT_EQ("1,5,3", stored_soon("SELECT work_mode || ',' || work_transition_time || ',' || loop_count FROM qnr_cycle",
                                   "1,5,3"));
    EXPECT_EQ(2, write_regs(client, 0xF300, {212, 1, 9}));
    EXPECT_EQ(0, write_regs(client, 0xF300, {202, 2, 9}));
    EXPECT_EQ(2, write_regs(client, 0xF300, {221, 1, 1, 4, 5, 3}));
    EXPECT_TRUE(logged("Control CYCLE: operate_order=4 out of range [1,3]"));
    // The rest between the phases is 1 to 30 minutes; a refused block stores no cycle settings.
    for (uint16_t rest : {0, 31}) {
        from = mark();
        EXPECT_EQ(2, write_regs(client, 0xF300, {221, 1, 2, 2, rest, 3}));
        EXPECT_TRUE(logged("Control CYCLE: transfer_interval=" + std::to_string(rest) + " out of range [1,30]", from));
        EXPECT_FALSE(logged("Control execute", from));
    }
    EXPECT_EQ("1,5,3", stored("SELECT work_mode || ',' || work_transition_time || ',' || loop_count FROM qnr_cycle"));
    from = mark();
    EXPECT_EQ(0, write_regs(client, 0xF300, {221, 1, 2, 2, 1, 3}));
    EXPECT_TRUE(wait_logged("Control CYCLE: cmd=221 dsg_tmp=1 chg_tmp=2 order=2 interval=1 repeat=3", 15000, from));
    EXPECT_EQ("2,1,3", stored_soon("SELECT work_mode || ',' || work_transition_time || ',' || loop_count FROM qnr_cycle",
                                   "2,1,3"));
    EXPECT_EQ(2, write_regs(client, 0xF300, {221, 1, 1, 1, 5, 0}));
    EXPECT_TRUE(logged("Control CYCLE: repeat_set=0 out of range [1,30]"));
    EXPECT_EQ(2, write_regs(client, 0xF300, {231, 1}));
    EXPECT_TRUE(logged("Control CYCLE: control_cmd=231 not in valid action list"));

    // The online models and their codes.
    set_model(5);
    EXPECT_EQ(2, write_regs(client, 0xF400, {241, 1}));
    EXPECT_TRUE(logged("Control UPS: control_cmd=241 out of range [231,235]"));
    set_model(11);
    EXPECT_EQ(2, write_regs(client, 0xF500, {241, 0}));
    EXPECT_TRUE(logged("Control KWO: ups_template_id=0 out of range [1,8]"));
    set_model(3);
    EXPECT_EQ(2, write_reg(client, 0xF100, 201));
    EXPECT_TRUE(logged("Modbus validate: unadapted device model 3 for control"));
}

TEST_F(Write, AStartGoesToItsEntryPointWithoutThePagesTemplateCheck) {
    // Template 4 asks for more current than its group gives: the map stores it, and a start by the
    // control block hands it to the entry point as it stands (the work mode's start rules judge it).
    EXPECT_EQ(0, write_reg(client, 0x1409, 600));
    EXPECT_EQ("600", stored_soon("SELECT pre_cur FROM qnr_dsg_event WHERE id=4", "600"));
    const size_t from = mark();
    EXPECT_EQ(0, write_regs(client, 0xF100, {201, 4})) << "the client keeps its normal response";
    // Without a controller the entry point refuses the start as busy: it was reached.
    EXPECT_TRUE(wait_logged("开始放电失败,设备繁忙", 15000, from));
    EXPECT_FALSE(logged("参数错误", from)) << "no pop-up of the template pages' check";
    EXPECT_FALSE(logged("refused for a start", from));
}
