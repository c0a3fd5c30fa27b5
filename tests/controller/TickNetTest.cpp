// The tick record's fields and the network requests answered by the process thread.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ControllerFixture.h"
#include "controller/UtilMsg.h"
#include "controller/iface_tick.h"
#include "services/EthManage.h"
#include "services/LTEManage.h"
#include "services/WifiCredentials.h"
#include "services/WifiManage.h"

// Checks the tick record and the network requests separately. The tick tests hand WiFi and LTE
// states to the fill functions and read bar counts and cut texts straight from the record. The
// network tests build a message with `request`, post it through `exchange` to the process thread
// and check the reply on interface 0xF200, in part together with the log. The controller and its
// log are shared between tests, so old log lines are drained before a search. The last test calls
// the text checks directly.
TEST(Tick, WifiBars) {
    // Each full 25 percent adds a bar to the first, up to 4: 24 gives 1, 25 gives 2, 74 gives 3
    // and 100 stays at 4. Without a connection there are no bars, whatever the signal.
    struct Case {
        bool connected;
        int signal;
        uint16_t bars;
    } cases[] = {{true, 0, 1},  {true, 24, 1},  {true, 25, 2},  {true, 50, 3},  {true, 74, 3},
                 {true, 75, 4}, {true, 99, 4},  {true, 100, 4}, {true, 255, 4}, {false, 100, 0},
                 {false, 24, 0}, {true, 356, 4}};  // 356 keeps its low byte 100
    for (const Case& k : cases) {
        iface_tick t;
        std::memset(&t, 0, sizeof(t));
        WifiConnectionInfo info;
        info.connected = k.connected;
        info.signal_percent = k.signal;
        tick_fill_wifi(&t, info);
        EXPECT_EQ(t.wifi_level, k.bars) << k.connected << " " << k.signal;
        // The signal is filled in even without a connection, and just its low byte: 356 - 256 =
        // 100.
        EXPECT_EQ(t.wifi_signal, k.signal & 0xFF);
    }
}

TEST(Tick, LteBars) {
    // LTE steps are 20 wide and reach 5 bars: 19 gives 1, 20 gives 2, 79 gives 4 and 80 gives 5.
    struct Case {
        bool registered;
        int signal;
        uint16_t bars;
    } cases[] = {{true, 0, 1},  {true, 19, 1},  {true, 20, 2},   {true, 79, 4},
                 {true, 80, 5}, {true, 99, 5},  {true, 100, 5},  {false, 100, 0}, {false, 19, 0}};
    for (const Case& k : cases) {
        iface_tick t;
        std::memset(&t, 0, sizeof(t));
        LteInfo info;
        info.registered = k.registered;
        info.signal = k.signal;
        info.status = k.registered ? 1 : 2;
        tick_fill_lte(&t, info);
        EXPECT_EQ(t.lte_level, k.bars) << k.registered << " " << k.signal;
        EXPECT_EQ(t.lte_reg_status, k.registered ? 1 : 2);
    }
}

TEST(Tick, TextsAreCutAndTerminated) {
    iface_tick t;
    // Filled with a nonzero byte, so a text left without its terminator would run on and fail the
    // comparison.
    std::memset(&t, 0x55, sizeof(t));
    WifiConnectionInfo w;
    w.mac_address = "a4:5e:60:0b:1c:ff";
    // Of these 20 characters the first 15 are kept, the length of the longest dotted IPv4 address.
    w.ip_address = "192.168.100.200.1234";
    w.wpa_state = 7;
    tick_fill_wifi(&t, w);
    EXPECT_STREQ(t.wifi_mac, "a45e600b1cff");
    EXPECT_STREQ(t.wifi_ip, "192.168.100.200");
    EXPECT_EQ(t.wifi_state, 7);
    LteInfo l;
    // 19 digits are cut to 15, and the 40 nines of the ICCID to 31.
    l.imei = "8612345678901234567";
    l.iccid = std::string(40, '9');
    tick_fill_lte(&t, l);
    EXPECT_STREQ(t.lte_imei, "861234567890123");
    EXPECT_EQ(std::string(t.lte_iccid), std::string(31, '9'));
    EXPECT_EQ(removeColons("::a:b::"), "ab");
}

namespace {

// The record is zeroed first, so texts a test does not set are sent as empty strings.
msg_process_data request(uint32_t key, uint32_t code, uint32_t quiet = 0) {
    msg_process_data r;
    std::memset(&r, 0, sizeof(r));
    r.key_reg = key;
    r.code = code;
    r.quiet = quiet;
    return r;
}

// Sends raw bytes and returns the one reply. Old records are cleared before sending, so an earlier
// reply is not mistaken for this one. `length` may be shorter than a whole request. If nothing
// arrives, the expectation fails and an empty record goes back to the caller.
DisplayRecord exchange(const void* msg, uint32_t length) {
    Controller& c = Controller::get();
    c.start_process_thread();
    c.clear();
    gUtilMsg->send_message(msg, length);
    auto records = c.wait_for(0xF200);
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? DisplayRecord() : records[0];
}

bool log_has(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(NetworkRequests, RepliesOnTheProcessInterface) {
    Controller& c = Controller::get();
    struct Case {
        uint32_t key, code, quiet;
        uint16_t key_state, eth_state;
    } cases[] = {
        // The managers here report failure: Ethernet off failing leaves it on (1, 1).
        {KEY_REG_NETWORK, NET_CMD_ETH_DISABLE, 1, 1, 1},
        {KEY_REG_NETWORK, NET_CMD_ETH_DHCP, 0, 0, 0},
        {KEY_REG_NETWORK, NET_CMD_WIFI_DISCONNECT, 0, 0, 0},
        {KEY_REG_NETWORK, NET_CMD_LTE_OPEN, 1, 1, 0},
        {KEY_REG_NETWORK, NET_CMD_LTE_CLOSE, 0, 0, 0},
        {KEY_REG_NETWORK, 99, 1, 0, 0},
    };
    for (const Case& k : cases) {
        const msg_process_data req = request(k.key, k.code, k.quiet);
        const DisplayRecord r = exchange(&req, sizeof(req));
        // 152 bytes are 76 words. Words 1, 2 and 4 repeat the key, code and quiet flag of the
        // request, word 3 is the key state and word 74 the Ethernet state. An unknown code such as
        // 99 is still answered this way, with both states 0.
        ASSERT_EQ(r.bytes.size(), 152u);
        EXPECT_EQ(r.word(0), 0);
        EXPECT_EQ(r.word(1), KEY_REG_NETWORK);
        EXPECT_EQ(r.word(2), k.code);
        EXPECT_EQ(r.word(3), k.key_state) << k.code;
        EXPECT_EQ(r.word(4), k.quiet);
        EXPECT_EQ(r.word(74), k.eth_state) << k.code;
    }
    // An unknown key register is answered with an all-zero record.
    c.take_log();
    const msg_process_data other = request(0x1234, NET_CMD_LTE_OPEN, 1);
    const DisplayRecord zero = exchange(&other, sizeof(other));
    ASSERT_EQ(zero.bytes.size(), 152u);
    for (uint8_t byte : zero.bytes) EXPECT_EQ(byte, 0);
    EXPECT_TRUE(log_has(c.take_log(), "[error] Unknown key: 0x1234"));
    // A short message leaves the rest of the request zero.
    const uint32_t short_msg[2] = {KEY_REG_NETWORK, NET_CMD_WIFI_DISCONNECT};
    const DisplayRecord s = exchange(short_msg, sizeof(short_msg));
    EXPECT_EQ(s.word(2), NET_CMD_WIFI_DISCONNECT);
    // Only key and code were sent, and the request before had quiet set to 1, so a leftover value
    // would show here.
    EXPECT_EQ(s.word(4), 0);
}

TEST(NetworkRequests, TheSsidIsLoggedThePassPhraseNeverAndAddressesChecked) {
    Controller& c = Controller::get();
    c.take_log();
    // The manager judges the texts: whatever they hold, it is called and answers (here: not connected).
    struct Case {
        const char* ssid;
        const char* password;
    } cases[] = {{"plant-floor", "Tr0ub4dor&3"},  {"plant-floor", "ab\"cdefgh"}, {"Bob's", "Tr0ub4dor&3"},
                 {"a\\b", "ab\\cdefgh"},       {"中文", "ab\x01zcdefgh"}};
    for (const Case& k : cases) {
        msg_process_data wifi = request(KEY_REG_NETWORK, NET_CMD_WIFI_CONNECT);
        // strcpy checks no size, so a row's texts must fit their fields including the terminator.
        std::strcpy(wifi.ssid, k.ssid);
        std::strcpy(wifi.password, k.password);
        EXPECT_EQ(exchange(&wifi, sizeof(wifi)).word(3), 0) << k.ssid;
        const auto log = c.take_log();
        EXPECT_TRUE(log_has(log, std::string("[debug] WIFI Connect SSID:") + k.ssid)) << k.ssid;
        EXPECT_TRUE(log_has(log, "[info] ...... WIFI Connect Failed......")) << k.ssid;
        // The pass phrase is searched for in all lines logged for this exchange, not just in the
        // SSID line.
        EXPECT_FALSE(log_has(log, k.password)) << k.password;
    }
    // A password that fills its whole field is cut, never read past the request.
    msg_process_data full = request(KEY_REG_NETWORK, NET_CMD_WIFI_CONNECT);
    std::strcpy(full.ssid, "plant-floor");
    std::memset(full.password, 'x', sizeof(full.password));
    EXPECT_EQ(exchange(&full, sizeof(full)).word(3), 0);
    auto log = c.take_log();
    EXPECT_TRUE(log_has(log, "WIFI Connect Failed"));
    EXPECT_FALSE(log_has(log, std::string(31, 'x')));

    msg_process_data eth = request(KEY_REG_NETWORK, NET_CMD_ETH_STATIC);
    // The octet 300 spoils the address while netmask and gateway are well formed, so the refusal
    // comes from this field.
    std::strcpy(eth.ip, "192.168.1.300");
    std::strcpy(eth.netmask, "255.255.255.0");
    std::strcpy(eth.gateway, "192.168.1.1");
    const DisplayRecord r = exchange(&eth, sizeof(eth));
    EXPECT_EQ(r.word(3), 0);
    EXPECT_EQ(r.word(74), 0);
    EXPECT_TRUE(log_has(c.take_log(), "not an IPv4 address"));
}

TEST(NetworkRequests, AddressAndWifiTextRules) {
    struct Case {
        const char* text;
        bool ok;
    } addresses[] = {{"192.168.1.10", true}, {"0.0.0.0", true},    {"255.255.255.255", true},
                     {"256.1.1.1", false},   {"1.2.3", false},     {"1.2.3.4.5", false},
                     {"", false},            {"1.2.3.4 ", false},  {"1.2.3.4;reboot", false},
                     {"a.b.c.d", false},     {"-1.2.3.4", false},  {"192.168..1", false},
                     {"192.168.1.1a", false}, {" 192.168.1.1", false}, {"192.168.1.1\n", false},
                     {"1.2.3.0004", false},  {"010.1.1.1", true}};
    for (const Case& k : addresses) EXPECT_EQ(EthManage::isValidIP(k.text), k.ok) << k.text;
    // Only a control character is refused: quotes and backslashes travel hex-encoded (the SSID) or
    // between quotes (the pass phrase), and the lengths are wpa_supplicant's to judge.
    Case ssids[] = {{"plant floor", true}, {"", true},      {"Bob's", true},  {"a\"b", true},
                    {"a\\b", true},        {"a\nb", false}, {"a\tb", false}, {"中文", true},
                    {"$(reboot)", true},   {"0123456789abcdef0123456789abcdef", true},
                    {"a\x7f", false}};
    // 0x7f counts as a control character, while the bytes of UTF-8 text above it pass, and so does
    // an empty name.
    for (const Case& k : ssids) EXPECT_EQ(wifi_ssid_ok(k.text), k.ok) << k.text;
    // The table below keeps a pointer into this string, so it must stay alive and unchanged until
    // the loop ends.
    const std::string longest(63, 'p');
    Case phrases[] = {{"Tr0ub4dor&3", true}, {"1234567", true}, {"12345678", true}, {longest.c_str(), true},
                      {"中文中文中文", true}, {"pass phrase", true}, {"pass\"phrase", true},
                      {"pass\\phrase", true}, {"pass\x7fphrase", false}, {"pass\nphrase", false}};
    for (const Case& k : phrases) EXPECT_EQ(wifi_passphrase_ok(k.text), k.ok) << k.text;
    // Two lower-case digits per byte: 0x01 keeps its leading zero, and 0xff is taken as unsigned.
    EXPECT_EQ(wifi_ssid_hex("ab\x01\xff"), "6162" "01ff");
}
