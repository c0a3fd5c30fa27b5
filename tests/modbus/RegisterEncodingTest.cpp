// How values lie in registers: 32-bit values and floats high word first, texts two characters a
// register, template records turned into slot registers and back, and the field boundaries a
// template write must respect.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "remote/ModbusRegisters.h"
#include "remote/ModbusServer.h"

TEST(RegisterEncoding, WordsFloatsAndTexts) {
    uint16_t r[2];
    put_float_registers(r, 1.0f);
    EXPECT_EQ(0x3F80, r[0]);
    EXPECT_EQ(0x0000, r[1]);
    put_float_registers(r, -2.5f);
    EXPECT_EQ(0xC020, r[0]);
    EXPECT_EQ(-2.5f, get_float_registers(r));
    put_float_registers(r, 48.125f);
    EXPECT_EQ(48.125f, get_float_registers(r));
    put_float_registers(r, std::nanf(""));
    EXPECT_TRUE(std::isnan(get_float_registers(r)));

    put_u32_registers(r, 0x12345678u);
    EXPECT_EQ(0x1234, r[0]);
    EXPECT_EQ(0x5678, r[1]);
    EXPECT_EQ(0x12345678u, get_u32_registers(r));

    // Everything after the first zero character goes out as 0, whatever the field holds.
    char text[32];
    std::memset(text, 'z', sizeof(text));
    std::memcpy(text, "ab\0c", 4);
    uint16_t t[16];
    put_text_registers(t, text, 32);
    EXPECT_EQ(0x6162, t[0]);
    for (int k = 1; k < 16; ++k) EXPECT_EQ(0, t[k]) << k;
    std::memcpy(text, "abc\0", 4);
    put_text_registers(t, text, 32);
    EXPECT_EQ(0x6162, t[0]);
    EXPECT_EQ(0x6300, t[1]);
}

TEST(RegisterEncoding, SystemBlockNeverCarriesThePassPhrase) {
    set_system_param s;
    std::memset(&s, 0, sizeof(s));
    s.id = 1;
    s.env_temp_protect = -5;
    s.eth_dhcp = 1;
    std::strcpy(s.wifi_ssid, "ab");
    std::strcpy(s.wifi_pwd, "secret-pass");
    std::strcpy(s.eth_port, "502");
    std::vector<uint16_t> table(MODBUS_REGISTER_COUNT, 0xEEEE);
    pack_system_snapshot(table.data(), s);
    EXPECT_EQ(0, table[0x0100]);
    EXPECT_EQ(1, table[0x0101]);
    EXPECT_EQ(0xFFFF, table[0x010E]);
    EXPECT_EQ(0xFFFB, table[0x010F]);
    EXPECT_EQ(1, table[0x011F]);
    EXPECT_EQ(0x6162, table[0x0122]);
    for (int a = 0x0132; a <= 0x0141; ++a) EXPECT_EQ(0, table[a]) << std::hex << a;
    EXPECT_EQ(0x3530, table[0x0182]);
    EXPECT_EQ(0x3200, table[0x0183]);
    for (int a = 0x0192; a <= 0x0195; ++a) EXPECT_EQ(0, table[a]);
    EXPECT_EQ(0xEEEE, table[0x0196]) << "nothing past the block";
}

TEST(RegisterEncoding, TemplateRecordsRoundTrip) {
    ups_set_mode u;
    std::memset(&u, 0, sizeof(u));
    u.id = 3;
    u.bat_size = 0x00010002;
    u.load_current = 10;
    std::memcpy(u.bat_group_name, "ABCD", 4);
    uint16_t slot[64];
    template_record_to_registers(reinterpret_cast<const uint8_t*>(&u), 5, slot);
    EXPECT_EQ(0, slot[0]);
    EXPECT_EQ(3, slot[1]);
    EXPECT_EQ(1, slot[8]);
    EXPECT_EQ(2, slot[9]);
    EXPECT_EQ(10, slot[49]);
    // Each group of four name characters goes out in reverse order.
    EXPECT_EQ(0x4443, slot[50]);
    EXPECT_EQ(0x4241, slot[51]);
    ups_set_mode back;
    template_registers_to_record(slot, 5, reinterpret_cast<uint8_t*>(&back));
    EXPECT_EQ(0, std::memcmp(&u, &back, sizeof(u)));

    cycle_template_record c;
    std::memset(&c, 0, sizeof(c));
    c.cycle.id = 1;
    c.cycle.work_mode = 2;
    c.cycle.loop_count = 7;
    c.dsg.id = 4;
    c.dsg.bat_group_type = 1;
    c.dsg.hour_rate = 100;
    c.chg.id = 4;
    c.chg.bat_to_cn = 9;
    template_record_to_registers(reinterpret_cast<const uint8_t*>(&c), 1, slot);
    EXPECT_EQ(1, slot[1]);
    EXPECT_EQ(2, slot[2]);
    EXPECT_EQ(7, slot[4]);
    EXPECT_EQ(4, slot[6]) << "the discharge part's id at 5-6";
    EXPECT_EQ(1, slot[10]) << "its bat_group_type";
    EXPECT_EQ(100, slot[25]) << "its hour_rate";
    EXPECT_EQ(4, slot[27]) << "the charge part's id at 26-27";
    EXPECT_EQ(9, slot[61]) << "its bat_to_cn";
    cycle_template_record cb;
    template_registers_to_record(slot, 1, reinterpret_cast<uint8_t*>(&cb));
    EXPECT_EQ(0, std::memcmp(&c, &cb, sizeof(c)));
}

TEST(RegisterEncoding, TemplateWriteBoundaries) {
    ModbusServer server;  // not started
    struct Case {
        uint8_t model;
        uint16_t reg;    // first register, counted in the slot
        uint16_t count;  // 0: a single-register write
        bool ok;
    };
    const Case cases[] = {
        // Discharge: ids at 0-3 are 32-bit and read-only; one register each from 4 to 20.
        {0, 0, 0, false}, {0, 3, 0, false}, {0, 4, 0, true},  {0, 20, 0, true}, {0, 4, 17, true},
        {0, 3, 2, false}, {0, 2, 2, false}, {0, 20, 1, true},
        // Charge: every field two registers.
        {2, 6, 2, true},  {2, 7, 2, false}, {2, 0, 4, false}, {2, 4, 32, true}, {2, 6, 0, false},
        {2, 34, 2, true}, {2, 35, 1, false},
        // Online: the same, with the name as four 32-bit words at 50-57.
        {5, 50, 8, true}, {5, 51, 2, false}, {4, 4, 54, true}, {11, 56, 2, true},
        // Cycle: only the settings id is read-only.
        {1, 2, 60, true}, {1, 2, 1, true},  {1, 5, 2, true},  {1, 6, 2, false}, {1, 9, 17, true},
        {1, 26, 2, true}, {1, 27, 2, false}, {1, 0, 2, false}, {1, 3, 0, true}, {1, 5, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << int(c.model) << " reg " << c.reg << " count " << c.count);
        const uint16_t offset = static_cast<uint16_t>(2 * c.reg);
        const bool ok = c.count == 0 ? !server.IsTemplateMultiRegisterField(c.model, offset)
                                     : server.IsAlignedWriteRange(c.model, offset, c.count);
        EXPECT_EQ(c.ok, ok);
    }
    EXPECT_FALSE(server.IsAlignedWriteRange(3, 8, 1)) << "a model without templates";
}
