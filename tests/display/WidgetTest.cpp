// The widgets and the library core against the simulated display over a real pseudo-terminal: what
// each operation writes, how uploads reach the callbacks, and the dispatch by page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/DisplayLink.h"
#include "support/Process.h"

namespace {
// What the callbacks saw, in order.
std::vector<std::string> seen;

void on_key(unsigned key) { seen.push_back("key " + std::to_string(key)); }
void on_global_key(unsigned key) { seen.push_back("global " + std::to_string(key)); }
void on_number(unsigned addr, unsigned value) { seen.push_back("num " + std::to_string(addr) + " " + std::to_string(value)); }
void on_text(unsigned addr, char* text, unsigned char len) {
    char utf8[256];
    gbk_to_utf8(text, len, utf8, sizeof(utf8));
    seen.push_back("text " + std::to_string(addr) + " " + utf8 + " " + std::to_string(len));
}
void on_record(unsigned char* frame, unsigned short len) {
    seen.push_back("record " + std::to_string(dwin_frame_addr(frame)) + " " + std::to_string(len) + " vp " +
                   std::to_string(frame[7] << 8 | frame[8]));
}

// Above the ids of the operator pages, so that no page of the start-up shares it.
constexpr uint16_t kPage = 301;

class Widgets : public ::testing::Test {
protected:
    void SetUp() override {
        seen.clear();
        ASSERT_TRUE(link.display().port_is_open());
        page = dwin_page_create(kPage);
        ASSERT_NE(nullptr, page);
        ASSERT_EQ(0, dwin_run(kPage));
        ASSERT_EQ(kPage, sim().page());
        sim().show();
    }
    void TearDown() override {
        for (dwin_obj* o : objs) dwin_widget_delect(o);
        dwin.current_page.store(nullptr);
        dwin_page_delect(page);
    }
    template <typename W>
    W* keep(W* w) {
        if (w != nullptr) objs.push_back(reinterpret_cast<dwin_obj*>(w));
        return w;
    }
    // Pumps the display thread's queue until `n` callbacks were seen.
    bool wait_seen(size_t n) {
        return wait_until(3000, [&] {
            link.pump();
            return seen.size() >= n;
        });
    }
    std::vector<uint16_t> words(uint16_t vp, unsigned n) { return sim().read(vp, n); }
    // The simulated display once it has taken every frame written so far.
    SimDisplay& sim() {
        link.settle();
        return link.sim();
    }

    DisplayLink link;
    dwin_page* page = nullptr;
    std::vector<dwin_obj*> objs;
};
}  // namespace

TEST_F(Widgets, KeysAndNumericInputsReachTheirCallbacks) {
    keep(dwin_button_create(page, 0x6100, on_key));
    ASSERT_NE(nullptr, keep(dwin_num_input_create(page, 0x6200, on_number)));
    // A new input writes 0 to its own word and the next one.
    const Json::Value shown = sim().show();
    bool zeroed = false;
    for (const auto& w : shown["written"])
        zeroed = zeroed || (w["vp"].asString() == "0x6200" && w["words"].size() == 2 && w["words"][0].asUInt() == 0 &&
                            w["words"][1].asUInt() == 0);
    EXPECT_TRUE(zeroed) << shown.toStyledString();

    ASSERT_TRUE(sim().key(0x6100, 3));
    ASSERT_TRUE(sim().key(0x6200, 100000));  // two words
    ASSERT_TRUE(sim().key(0x6200, 7));       // one word: the upper half is 0
    ASSERT_TRUE(wait_seen(3));
    EXPECT_EQ((std::vector<std::string>{"key 3", "num 25088 100000", "num 25088 7"}), seen);

    // The upload as the display sends it for a two-word input.
    keep(dwin_num_input_create(page, 0x1000, on_number));
    ASSERT_TRUE(sim().send_raw({0x5A, 0xA5, 0x08, 0x83, 0x10, 0x00, 0x02, 0x00, 0x01, 0x86, 0xA0}));
    ASSERT_TRUE(wait_seen(4));
    EXPECT_EQ("num 4096 100000", seen[3]);
}

TEST_F(Widgets, TextsGoOutInTheOrderOfTheirBytes) {
    dwin_gbk* g = keep(dwin_gbk_create(page, 0x6300, 8));
    ASSERT_TRUE(sim().key(0x6303, 0x4142));  // something left from before
    EXPECT_EQ(0, dwin_gbk_show_string(g, "abc"));
    EXPECT_EQ((std::vector<uint16_t>{0x6162, 0x6300, 0, 0, 0, 0, 0, 0}), words(0x6300, 8));

    // A UTF-8 text is shown with the leading characters whose GBK form fits 63 bytes.
    dwin_gbk* wide = keep(dwin_gbk_create(page, 0x6340, 64));
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += "电";
    EXPECT_EQ(0, dwin_gbk_show_utf8(wide, forty.c_str()));
    std::string expected;
    for (int i = 0; i < 31; ++i) expected += "电";
    EXPECT_EQ(expected, sim().text(0x6340));

    // The text input's write: an odd length ends in a zero byte.
    dwin_gbk_input* in = keep(dwin_gbk_input_create(page, 0x6380, on_text));
    EXPECT_EQ(0, dwin_gbk_input_write(in, "xyz", 3));
    EXPECT_EQ((std::vector<uint16_t>{0x7879, 0x7A00}), words(0x6380, 2));
    char back[4] = {};
    EXPECT_EQ(0, dwin_gbk_input_read(in, back, 2));
    EXPECT_EQ(std::string("xyz"), std::string(back, 3));
}

TEST_F(Widgets, TextInputUploadsEndAtTheirMarker) {
    keep(dwin_gbk_input_create(page, 0x6400, on_text));
    ASSERT_TRUE(sim().input(0x6400, "网络A"));
    ASSERT_TRUE(wait_seen(1));
    EXPECT_EQ("text 25600 网络A 5", seen[0]);
    // 0xFF at once: an empty text.
    ASSERT_TRUE(sim().send_raw({0x5A, 0xA5, 0x06, 0x83, 0x64, 0x00, 0x01, 0xFF, 0xFF}));
    ASSERT_TRUE(wait_seen(2));
    EXPECT_EQ("text 25600  0", seen[1]);
    // A zero byte before the marker: nothing was entered.
    ASSERT_TRUE(sim().send_raw({0x5A, 0xA5, 0x08, 0x83, 0x64, 0x00, 0x02, 0x41, 0x00, 0xFF, 0xFF}));
    // No marker at all: the text runs to the end of the frame, never past it.
    ASSERT_TRUE(sim().send_raw({0x5A, 0xA5, 0x06, 0x83, 0x64, 0x00, 0x01, 0x42, 0x43}));
    ASSERT_TRUE(wait_seen(3));
    EXPECT_EQ("text 25600 BC 2", seen[2]);
    EXPECT_EQ(3u, seen.size());
}

TEST(GbkInputCopy, CutsToTheFieldOnACharacterBoundary) {
    std::string wide16, a_wide20;
    for (int i = 0; i < 16; ++i) wide16 += "\xB5\xE7";  // 电 in GBK
    a_wide20 = "A";
    for (int i = 0; i < 20; ++i) a_wide20 += "\xB5\xE7";
    struct Case {
        std::string text;
        size_t copied;
    } cases[] = {
        {std::string(40, 'x'), 31},
        {a_wide20, 31},   // 'A' and 15 characters
        {wide16, 30},     // the 16th character would need bytes 31 and 32
        {"ssid-1", 6},
        {"", 0},
    };
    for (const Case& c : cases) {
        char field[33];
        std::memset(field, 0x7E, sizeof(field));
        EXPECT_EQ(c.copied, dwin_gbk_input_copy(field, 32, c.text.data(), c.text.size())) << c.text;
        EXPECT_EQ(c.copied, std::strlen(field));
        EXPECT_EQ(0x7E, field[32]) << "nothing written past the field";
    }
}

TEST_F(Widgets, NumbersIconsAndCurves) {
    dwin_num* u16 = keep(dwin_num_create(page, 0x6500, DWIN_NUM_TYPE_U16));
    dwin_num* s32 = keep(dwin_num_create(page, 0x6510, DWIN_NUM_TYPE_S32));
    dwin_num* u64 = keep(dwin_num_create(page, 0x6520, DWIN_NUM_TYPE_U64));
    EXPECT_EQ(nullptr, dwin_num_create(page, 0x6530, static_cast<dwin_num_type>(9)));
    dwin_num_set_value_u16(u16, 513);
    dwin_num_set_value_s32(s32, -2);
    dwin_num_set_value_u64(u64, 0x0102030405060708ull);
    EXPECT_EQ((std::vector<uint16_t>{513}), words(0x6500, 1));
    EXPECT_EQ((std::vector<uint16_t>{0xFFFF, 0xFFFE}), words(0x6510, 2));
    EXPECT_EQ((std::vector<uint16_t>{0x0102, 0x0304, 0x0506, 0x0708}), words(0x6520, 4));
    uint16_t a = 0;
    int32_t b = 0;
    unsigned long long c = 0;
    dwin_num_get_value_u16(u16, &a);
    dwin_num_get_value_s32(s32, &b);
    dwin_num_get_value_u64(u64, &c);
    EXPECT_EQ(513, a);
    EXPECT_EQ(-2, b);
    EXPECT_EQ(0x0102030405060708ull, c);

    dwin_icon* icon = keep(dwin_icon_create(page, 0x6540, 2));
    EXPECT_EQ((std::vector<uint16_t>{2}), words(0x6540, 1));
    EXPECT_EQ(0, dwin_icon_set_index(icon, 5));
    EXPECT_EQ((std::vector<uint16_t>{5}), words(0x6540, 1));

    dwin_curve* curve = keep(dwin_curve_create(page, 3));
    std::vector<uint16_t> points(123, 7);
    EXPECT_EQ(0, dwin_curve_show(curve, points.data(), 80));
    EXPECT_EQ(2, dwin_curve_show(curve, points.data(), 124));
    Json::Value shown = sim().show();
    EXPECT_EQ(80u, shown["curves"]["3"].asUInt()) << shown.toStyledString();
    EXPECT_EQ(0, dwin_curve_clear(curve));
    shown = sim().show();
    EXPECT_EQ(0u, shown["curves"]["3"].asUInt());
    ASSERT_EQ(1u, shown["written"].size());
    EXPECT_EQ("0x0307", shown["written"][0]["vp"].asString());
}

TEST_F(Widgets, InterfaceRecordsWriteTheirWordsAboveVp8) {
    keep(dwin_interface_create(DWIN_ALL_PAGE, 0xF0A0, on_record));
    DwinDisplay& d = link.display();
    const uint16_t rec[3] = {11, 22, 33};
    EXPECT_EQ(0, d.dwin_interface_send(0xF0A0, 0x6600, rec, sizeof(rec)));
    ASSERT_TRUE(wait_seen(1));
    EXPECT_EQ("record 61600 15 vp 26112", seen[0]);
    EXPECT_EQ((std::vector<uint16_t>{11, 22, 33}), words(0x6600, 3));
    // VP 0 and 1 (the status and result records) reach the callback only.
    const uint64_t writes = sim().frames(0x82);
    EXPECT_EQ(0, d.dwin_interface_send(0xF0A0, 0, rec, sizeof(rec)));
    ASSERT_TRUE(wait_seen(2));
    EXPECT_EQ(writes, sim().frames(0x82));
    // An odd last byte reaches the callback but not the display.
    EXPECT_EQ(0, d.dwin_interface_send(0xF0A0, 0x6610, "\x01\x00\x02\x00\x03", 5));
    ASSERT_TRUE(wait_seen(3));
    EXPECT_EQ("record 61600 14 vp 26128", seen[2]);
    EXPECT_EQ((std::vector<uint16_t>{1, 2, 0}), words(0x6610, 3));
    // The longest record is taken, a longer one refused.
    std::vector<uint8_t> big(248, 0);
    EXPECT_EQ(0, d.dwin_interface_send(0xF0A0, 0, big.data(), 247));
    EXPECT_EQ(-1, d.dwin_interface_send(0xF0A0, 0, big.data(), 248));
    ASSERT_TRUE(wait_seen(4));
    EXPECT_EQ("record 61600 256 vp 0", seen[3]);
}

TEST_F(Widgets, UploadsGoToTheObjectsOfEveryPageAndOfThePageShown) {
    keep(dwin_button_create(DWIN_ALL_PAGE, 0x6700, on_global_key));
    dwin_button* here = keep(dwin_button_create(page, 0x6700, on_key));
    dwin_page* other = dwin_page_create(kPage + 1);
    dwin_button* there = dwin_button_create(other, 0x6701, on_key);
    ASSERT_TRUE(sim().key(0x6700, 1));
    ASSERT_TRUE(wait_seen(2));
    EXPECT_EQ((std::vector<std::string>{"global 1", "key 1"}), seen);

    // An inactive object gets nothing; an object of a page not shown neither, until it is shown.
    dwin_button_set_active(here, 0);
    ASSERT_TRUE(sim().key(0x6700, 2));
    ASSERT_TRUE(sim().key(0x6701, 3));
    // A key that the object of every page takes, after them: the uploads are dispatched in their order,
    // so once it is seen the two before it have had their turn.
    ASSERT_TRUE(sim().key(0x6700, 9));
    ASSERT_TRUE(wait_seen(4));
    EXPECT_EQ((std::vector<std::string>{"global 1", "key 1", "global 2", "global 9"}), seen);
    // The page is changed on the display itself: the dispatch follows it.
    ASSERT_TRUE(sim().key(0x0014, kPage + 1));
    ASSERT_TRUE(sim().key(0x6701, 4));
    ASSERT_TRUE(wait_seen(5));
    EXPECT_EQ("key 4", seen[4]);
    EXPECT_EQ(other, dwin_page_current());
    dwin_button_delect(there);
    dwin_run(kPage);
    dwin_page_delect(other);
}

TEST_F(Widgets, SystemVariables) {
    std::vector<uint32_t> reported;
    link.display().set_page_reporter([&](uint32_t w) { reported.push_back(w); });
    EXPECT_EQ(0, dwin_system_jump(7));
    EXPECT_EQ(7, sim().page());
    uint16_t id = 0;
    EXPECT_EQ(0, dwin_system_page(&id));
    EXPECT_EQ(7, id);
    // A switch to a page without a record still records and reports it.
    EXPECT_EQ(1, dwin_run(1000));
    EXPECT_EQ(1000, dwin_page_id.load());
    EXPECT_EQ((std::vector<uint32_t>{1000}), reported);
    EXPECT_EQ(7, sim().page()) << "nothing was sent";
    EXPECT_EQ(0, dwin_run(kPage));
    EXPECT_EQ(1000 & 0xFF, g_public_last_page.load());
    dwin_run(52);
    EXPECT_EQ(0, g_public_page_from_flag.load());
    dwin_run(62);
    EXPECT_EQ(2, g_public_page_from_flag.load());
    dwin_run(80);
    EXPECT_EQ(5, g_public_page_from_flag.load());
    link.display().set_page_reporter(nullptr);

    uint32_t sn = 0;
    EXPECT_EQ(0, dwin_system_version(&sn));
    EXPECT_EQ(20000u + 100 * 0x0A + 0x2C, sn);
    EXPECT_EQ(0, dwin_system_buzz(100));
    EXPECT_EQ((std::vector<uint16_t>{12}), words(0x00A0, 1));
    EXPECT_EQ(0, dwin_system_set_backlight(50));
    EXPECT_EQ((std::vector<uint16_t>{0x3200}), words(0x0082, 1));

    const dwin_rtc set = {2031, 2, 28, 23, 59, 30, 0};
    EXPECT_EQ(0, dwin_system_set_rtc(&set));
    dwin_rtc got;
    EXPECT_EQ(0, dwin_system_get_rtc(&got));
    EXPECT_EQ(2031, got.year);
    EXPECT_EQ(2, got.month);
    EXPECT_EQ(28, got.day);
    EXPECT_EQ(23, got.hour);
    EXPECT_EQ(59, got.minute);
    // Out-of-range values send nothing.
    const uint64_t writes = sim().frames(0x82);
    for (dwin_rtc bad : {dwin_rtc{2031, 2, 28, 24, 0, 0, 0}, dwin_rtc{2031, 0, 28, 1, 0, 0, 0},
                         dwin_rtc{2031, 2, 28, 1, 0, 60, 0}})
        EXPECT_EQ(1, dwin_system_set_rtc(&bad));
    EXPECT_EQ(writes, sim().frames(0x82));
}
