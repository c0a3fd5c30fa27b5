// Reads of the register map through a real libmodbus client over loopback TCP: the blocks of each
// device model filled from the snapshot, the settings and the stored templates, and the ranges that
// answer an exception.
#include <cstring>

#include <sqlite3.h>

#include "database/Sqlite_db.h"
#include "modbus/ModbusFixture.h"
#include "remote/ModbusRegisters.h"
#include "support/Process.h"

namespace {

class MapRead : public ModbusFixture {
protected:
    void SetUp() override {
        start();
        snapshot([](QBMS_F_Data_t& b) {
            b.device_model = 0;
            b.work_kind = 1;
            b.dsg_current = 12.5f;
            b.dsg_voltage = 48.0f;
            b.dsg_time = 70000;
            b.chg_current = 3.0f;
            b.cell_count = 3;
            b.cell_voltage[0] = 2.01f;
            b.cell_voltage[1] = 2.02f;
            b.cell_voltage[2] = 2.03f;
            b.cell_voltage[3] = 9.0f;  // beyond the count: never served
            b.cell_start_voltage[2] = 2.1f;
            b.cycle_current = 0;
            b.cycle_total = 3;
            b.online_voltage = 230.0f;
        });
        client = tcp_client();
        // The settings as the controller's start-up reads them.
        set_system_param sys;
        iface_db_read_system(&sys);
    }
    modbus_t* client = nullptr;
};

}  // namespace

TEST_F(MapRead, RangesPerDeviceModel) {
    struct Case {
        uint8_t model;
        int addr, count;
        int code;  // 0 served, else the exception
    };
    const Case cases[] = {
        {0, 0x0000, 9, 0},   {0, 0x0000, 10, 2},  {0, 0x0190, 6, 0},   {0, 0x0190, 7, 2},  {0, 0x0050, 1, 2},
        {0, 0x00FF, 2, 2},   {0, 0x0008, 2, 2},   {0, 0x1000, 125, 0}, {0, 0x10FF, 2, 2},  {0, 0x18F0, 16, 0},
        {0, 0x1900, 1, 2},   {0, 0x2000, 1, 2},   {0, 0x6000, 125, 0}, {0, 0x67F0, 16, 0}, {0, 0x67FF, 2, 2},
        {0, 0xF100, 6, 0},   {0, 0xF100, 7, 2},   {0, 0xF200, 1, 2},  {0, 0xFFFF, 2, 2},
        {2, 0x2000, 21, 0},  {2, 0x2100, 36, 0},  {2, 0x1000, 1, 2},   {2, 0xF200, 6, 0},  {1, 0x3000, 117, 0},
        {1, 0x3100, 62, 0},  {1, 0xF300, 6, 0},   {5, 0x4000, 40, 0},  {5, 0x4700, 58, 0}, {5, 0x5000, 1, 2},
        {4, 0x5000, 40, 0},  {11, 0x5100, 58, 0}, {11, 0xF500, 6, 0},  {3, 0x0000, 9, 0},  {3, 0x6000, 2, 0},
        {3, 0x1000, 1, 2},   {3, 0xF100, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << int(c.model) << " 0x" << std::hex << c.addr << std::dec
                                        << " count " << c.count);
        set_model(c.model);
        int code = -9;
        read_regs(client, c.addr, c.count, &code);
        EXPECT_EQ(c.code, code);
    }
    EXPECT_TRUE(logged("Modbus validate: addr 0x2000 not in device block 0x1000"));
    EXPECT_TRUE(logged("Modbus Read: addr 0x2000 invalid for device 0, exception"));
    EXPECT_TRUE(logged("Modbus populate: unadapted device model 3, skip device block"));
    // A count of 0 is no range at all; more than 125 registers is more than a read may carry.
    set_model(0);
    EXPECT_EQ((std::vector<uint8_t>{0x83, 0x02}), raw_tcp({0x03, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ((std::vector<uint8_t>{0x83, 0x03}), raw_tcp({0x03, 0x60, 0x00, 0x00, 0x7E}));
}

TEST_F(MapRead, LiveBlocksFollowTheSnapshot) {
    const std::vector<uint16_t> base = read_regs(client, 0x0000, 9);
    ASSERT_EQ(9u, base.size());
    EXPECT_EQ(2, base[0]);
    EXPECT_GE(base[1], 24);  // build year modulo 100

    std::vector<uint16_t> d = read_regs(client, 0x1000, 0x15);
    ASSERT_EQ(0x15u, d.size());
    EXPECT_EQ(1, d[0x02]) << "work kind";
    EXPECT_EQ(12.5f, get_float_registers(&d[0x03]));
    EXPECT_EQ(48.0f, get_float_registers(&d[0x07]));
    EXPECT_EQ(70000u, get_u32_registers(&d[0x0B]));
    EXPECT_EQ(600.0f, get_float_registers(&d[0x0D])) << "power";
    EXPECT_EQ(255, d[0x13]) << "never stopped";

    std::vector<uint16_t> cells = read_regs(client, 0x6000, 8);
    ASSERT_EQ(8u, cells.size());
    EXPECT_EQ(0, cells[0]);
    EXPECT_EQ(3, cells[1]);
    EXPECT_EQ(2.01f, get_float_registers(&cells[2]));
    EXPECT_EQ(2.03f, get_float_registers(&cells[6]));
    for (int a = 0x6008; a < 0x63C2; a += 120) {
        const std::vector<uint16_t> rest = read_regs(client, a, a + 120 <= 0x63C2 ? 120 : 0x63C2 - a);
        for (uint16_t v : rest) ASSERT_EQ(0, v) << "no cell beyond the count, from 0x" << std::hex << a;
    }
    const std::vector<uint16_t> starts = read_regs(client, 0x63C2 + 4, 2);
    EXPECT_EQ(2.1f, get_float_registers(starts.data()));

    // A new snapshot shows at the next read.
    snapshot([](QBMS_F_Data_t& b) { b.dsg_current = 20.0f; });
    d = read_regs(client, 0x1003, 2);
    EXPECT_EQ(20.0f, get_float_registers(d.data()));

    set_model(1);
    d = read_regs(client, 0x3000, 0x75);
    ASSERT_EQ(0x75u, d.size());
    EXPECT_EQ(3, d[0x04]) << "cycle total";
    EXPECT_EQ(1, d[0x05]) << "the first cycle";
    for (int r = 0x06; r <= 0x1F; ++r) EXPECT_EQ(0, d[r]) << r;
    EXPECT_EQ(20.0f, get_float_registers(&d[0x23])) << "the discharge side";
    EXPECT_EQ(3.0f, get_float_registers(&d[0x63])) << "the charge side";

    set_model(5);
    d = read_regs(client, 0x4013, 2);
    EXPECT_EQ(230.0f, get_float_registers(d.data())) << "online voltage";
}

TEST_F(MapRead, SettingsBlockAndTemplateSlots) {
    set_system_param s;
    ASSERT_EQ(0, iface_db_read_system(&s));
    std::strcpy(s.wifi_ssid, "ab");
    std::strcpy(s.wifi_pwd, "hunter22");
    ASSERT_EQ(0, iface_db_update_system(&s));
    std::vector<uint16_t> sys = read_regs(client, 0x0100, 0x42);
    ASSERT_FALSE(sys.empty());
    EXPECT_EQ(1, sys[1]) << "row id";
    EXPECT_EQ(0x6162, sys[0x22]);
    EXPECT_EQ(0, sys[0x23]);
    for (int r = 0x32; r <= 0x41; ++r) EXPECT_EQ(0, sys[r]) << "pass phrase register " << r;

    // Discharge template 3 as stored: 43.2 V, 10.0 A, ten-hour rate, with rows changed in the file by
    // another program.
    history_sql("UPDATE qnr_dsg_event SET bat_group_id = 33 WHERE id = 3");
    history_sql("UPDATE qnr_dsg_event SET bat_group_id = 44 WHERE id = 4");
    history_sql("DELETE FROM qnr_chg_event WHERE id = 8");
    std::vector<uint16_t> t = read_regs(client, 0x1300, 21);
    ASSERT_EQ(21u, t.size());
    EXPECT_EQ(3, t[1]) << "id";
    EXPECT_EQ(33, t[4]);
    EXPECT_EQ(432, t[8]);
    EXPECT_EQ(100, t[9]);
    EXPECT_EQ(10, t[20]);
    // A read across two slots refills both.
    t = read_regs(client, 0x13F0, 0x20);
    ASSERT_EQ(0x20u, t.size());
    EXPECT_EQ(44, t[0x14]);

    // Online template names: each group of four characters in reverse order.
    set_model(5);
    t = read_regs(client, 0x4100, 58);
    ASSERT_EQ(58u, t.size());
    EXPECT_EQ(0x554F, t[50]) << "\"GROUP1\": 'U', 'O'";
    EXPECT_EQ(0x5247, t[51]) << "'R', 'G'";
    EXPECT_EQ(0x0000, t[52]);
    EXPECT_EQ(0x3150, t[53]) << "'1', 'P'";

    // The cycle slot: the one settings row in every slot, then discharge and charge template n.
    set_model(1);
    t = read_regs(client, 0x3700, 62);
    ASSERT_EQ(62u, t.size());
    EXPECT_EQ(2, t[2]) << "order";
    EXPECT_EQ(30, t[3]) << "rest";
    EXPECT_EQ(7, t[6]) << "discharge template 7";
    EXPECT_EQ(7, t[27]) << "charge template 7";
    EXPECT_EQ(564, t[39]) << "its equalising voltage";

    // A template that is not stored reads as zeros.
    t = read_regs(client, 0x3800, 62);
    ASSERT_EQ(62u, t.size());
    EXPECT_EQ(8, t[6]);
    for (int r = 26; r < 62; ++r) EXPECT_EQ(0, t[r]) << r;
}

TEST_F(MapRead, AHeldFileServesTheRowsAsLastReadAndRefusesWritesUntilItIsFree) {
    // Reads wait for the file as on the instrument; the rows have been read once.
    ::setenv("CORVANE_MODBUS_TEMPLATE_WAIT_MS", "50", 1);
    restart();
    client = tcp_client();
    ASSERT_TRUE(wait_until(15000, [&] { return read_regs(client, 0x1100, 21).size() == 21u; }));
    set_model(1);
    ASSERT_TRUE(wait_until(15000, [&] { return read_regs(client, 0x3200, 62).size() == 62u; }));
    set_model(0);
    // Another connection holds the history file, as the host or a long store may.
    sqlite3* other = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(dir_.file("KRVDevice_history.db").c_str(), &other));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "UPDATE qnr_dsg_event SET pre_time = 321 WHERE id = 1", nullptr, nullptr,
                                      nullptr));
    // Reads are served the rows as last read, without waiting for the file.
    std::vector<uint16_t> t = read_regs(client, 0x1100, 21);
    ASSERT_EQ(21u, t.size());
    EXPECT_EQ(1, t[1]) << "id";
    EXPECT_EQ(432, t[8]);
    EXPECT_EQ(600, t[12]) << "the time limit as last read";
    set_model(1);
    t = read_regs(client, 0x3200, 62);
    ASSERT_EQ(62u, t.size());
    EXPECT_EQ(2, t[2]) << "order";
    EXPECT_EQ(2, t[6]) << "discharge template 2";
    EXPECT_EQ(2, t[27]) << "charge template 2";
    // A write cannot merge into rows it cannot read: the client is told to try again.
    set_model(0);
    const size_t from = mark();
    EXPECT_EQ(MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY, write_reg(client, 0x1111, 150));
    EXPECT_TRUE(logged("Modbus Write: template 1 of device 0 not readable, the database is busy", from));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr));
    sqlite3_close(other);
    // Once the file is free, the other connection's value is served, and a write keeps it.
    EXPECT_TRUE(wait_until(15000, [&] { return read_regs(client, 0x110C, 1) == std::vector<uint16_t>{321}; }));
    EXPECT_EQ(0, write_reg(client, 0x1111, 150));
    const std::string sql = "SELECT pre_time || ',' || bat_pd FROM qnr_dsg_event WHERE id = 1";
    EXPECT_TRUE(wait_until(15000, [&] { return history_rows(sql)[0][0] == "321,150"; }));  // stored after the reply
    EXPECT_EQ("321,150", history_rows(sql)[0][0]);
}

TEST_F(MapRead, TemplateSlotsFollowEveryStore) {
    Sqlite_db& db = SqliteDbHolder::Instance();
    // The template pages' store.
    dsg_set_mode d;
    std::memset(&d, 0, sizeof(d));
    ASSERT_EQ(0, iface_db_read_dsg_temp(2, &d));
    d.pre_time = 777;
    ASSERT_EQ(0, iface_db_update_dsg_temp(2, &d));
    EXPECT_EQ((std::vector<uint16_t>{777}), read_regs(client, 0x120C, 1));
    // The online pages store their row themselves.
    boost::shared_ptr<qnr_ups_event> u = db.UPSGetEvent(3);
    ASSERT_TRUE(u);
    u->online_thr = 1234;
    ASSERT_EQ(0, db.UPSUpdateEvent(*u));
    set_model(5);
    EXPECT_EQ((std::vector<uint16_t>{0, 1234}), read_regs(client, 0x4328, 2));
    // The cycle settings of the cycle pages and of a remote cycle command.
    cycle_set_mode c = {1, 3, 7, 9};
    ASSERT_EQ(0, iface_db_update_cycle(&c));
    set_model(1);
    EXPECT_EQ((std::vector<uint16_t>{3, 7, 9}), read_regs(client, 0x3502, 3));
    // All charge templates removed.
    ASSERT_TRUE(db.CHGRemoveEvent());
    set_model(2);
    EXPECT_EQ(std::vector<uint16_t>(36, 0), read_regs(client, 0x2400, 36));
}
