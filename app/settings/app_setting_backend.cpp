// The back-end service pages: 21 the device type, 23 the limits of the six channel groups, 25 the
// relay outputs switched by hand with the live readings of the measuring boards, 26 the source of each
// measurement channel; the keys of pages 21-26 (the module protocol pages 22 and 24 have a file of
// their own). The device type chosen here selects the work mode at the next start.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/common/app_page_parts.h"
#include "app/common/app_popup.h"
#include "app/settings/app_setting.h"
#include "app/common/app_display.h"
#include "controller/iface_page.h"
#include "controller/util.h"
#include "database/Sqlite_db.h"
#include "ground/cc_log.h"
#include "utilities/dwin/basic/dwin_page.h"
#include "workmode/Discharger.h"


namespace {

// Sixty slots make six groups of ten: the tens digit of a slot is its group, the units digit its
// position. Positions 0-3 hold a whole word each, 4-7 one bit each of the group's control word,
// and 8 and 9 carry no value.
constexpr int kLimitInputs = 60;
constexpr int kRelayOutputs = 8;
constexpr int kChannels = 8;
constexpr uint32_t kHeardWithinS = 15;

// The widget handles stay null until set_backend_func creates them, so code that passes one
// straight to gDwin tests it first.
dwin_num_input* num_input_bkd_type[kBackendTypeCount] = {};
dwin_icon* icon_bkd_type[kBackendTypeCount] = {};
dwin_num_input* num_input_vol[kLimitInputs] = {};
dwin_num* num_vol[kLimitInputs] = {};
dwin_icon* icon_relay_isok = nullptr;
dwin_icon* icon_relay_ctrl[kRelayOutputs] = {};
dwin_icon* icon_vol_cur_1_isok = nullptr;
dwin_icon* icon_vol_cur_2_isok = nullptr;
dwin_num_input* num_input_relay_ctrl[kRelayOutputs] = {};
dwin_gbk* gbk_relay_ctrl[kRelayOutputs] = {};
// The eight readings of page 25 share the size of the relay arrays but not their meaning;
// module_ctrl_display fixes which reading belongs to which index.
dwin_num* num_vol_cur_show[kRelayOutputs] = {};
dwin_gbk* gbk_vol_cur_mode[kRelayOutputs] = {};
dwin_num_input* num_input_data_channel[kChannels] = {};
dwin_num* num_data_channel_val[kChannels] = {};
dwin_gbk* gbk_data_channel_str[kChannels] = {};

// Device types this code cannot run; the others are 0 discharge, 1 cycle, 2 charge, 4 KWI, 5 Zephon,
// 11 KWO.
bool type_supported(int type) { return !(type == 3 || (type >= 6 && type <= 10)); }

// The source names of the measurement channels by source number.
const char* const kChannelSources[13] = {"默认选项", "压流板1", "压流板2", "放电1", "放电2", "H放电1", "H放电2",
                                         "充电1",    "充电2",   "其他1",   "其他2", "其他3",  "其他4"};
// Must equal the length of kChannelSources. channel_value uses the same bound as a literal, so a
// new source means changing the table, this count and that test together.
constexpr unsigned kChannelSourceCount = 13;


// Id 0 counts as silent without asking for its status; for other ids a status of 0 means the
// module was heard.
bool heard(uint32_t data_id) { return data_id != 0 && page_module_comm_status(data_id, kHeardWithinS) == 0; }

void store_backend() { iface_db_update_backend(&set_backend); }

// --- keys ---

void key_back(unsigned) {
    // Page 24 leaves through the protocol code's own back handler; elsewhere the key returns to
    // page 14.
    if (dwin_page_id.load() == 24)
        protocol_key_back();
    else
        page_jump(14);
}

void key_type_page(unsigned) {
    backend_mark_stored_type();
    page_jump(21);
}

void key_protocol_open(unsigned) {
    set_backend_print(&set_backend);
    protocol_key_open();
}

void key_limits(unsigned) {
    iface_db_read_system(&set_system);
    set_backend_print(&set_backend);
    // Unfolds each group into its widgets: four words as they are, then the low four bits of the
    // control word one by one. A control word of binary 0101 shows 1, 0, 1, 0 at positions 4 to 7.
    for (int i = 0; i < kLimitInputs; ++i) {
        const int g = i / 10, p = i % 10;
        if (p < 4) {
            const uint16_t v = backend_word(set_backend, g, p);
            LOG_DEBUG("ch1_vol_max[%d]:%d", i, v);
            page_set_num(num_vol[i], v);
        } else if (p < 8) {
            page_set_num(num_vol[i], (backend_word(set_backend, g, BACKEND_DIS_CTL) >> (p - 4)) & 1);
        }
    }
    page_jump(23);
}

void key_protocol_prev(unsigned) { protocol_key_prev(); }
void key_protocol_next(unsigned) { protocol_key_next(); }
void key_protocol_edit(unsigned) { protocol_key_edit(); }
void key_protocol_delete(unsigned) { protocol_key_delete(); }
void key_protocol_save(unsigned) { protocol_key_save(); }

void key_relays(unsigned) {
    // The widgets are filled before the jump, so the page opens with current states and readings.
    module_ctrl_display();
    page_jump(25);
}

void key_channels(unsigned) {
    data_channel_display();
    page_jump(26);
}

// One table serves the buttons of all six pages, so a number must be unique across them. A key
// without a match ends as a warning in key_set_backend_callback.
const page_key kBackendKeys[] = {
    {0, key_back},           {1, key_type_page},       {2, key_protocol_open},   {3, key_limits},
    {4, key_protocol_prev},  {5, key_protocol_next},   {6, key_protocol_edit},   {7, key_protocol_delete},
    {8, key_protocol_save},  {9, key_relays},          {10, key_channels},
};

// --- page 23 ---

void take_limit(uint8_t k, uint32_t value) {
    // Slot 25 gives group 2, position 5, which is bit 1 of that group's control word.
    const int g = k / 10, p = k % 10;
    uint16_t dis_ctl = 0, mask = 0;
    if (p < 4) {
        // Only the low 16 bits are kept, and the same cast feeds the display, so the page shows
        // what was stored.
        backend_word_set(set_backend, g, p, static_cast<uint16_t>(value));
        page_set_num(num_vol[k], static_cast<uint16_t>(value));
    } else if (p < 8) {
        mask = static_cast<uint16_t>(1u << (p - 4));
        // Changes one bit and leaves the other three flags alone. With old flags 0101 and position
        // 5 the mask is 0010: value 1 gives 0111, any other value gives 0101.
        const uint16_t old = backend_word(set_backend, g, BACKEND_DIS_CTL) & 0xF;
        dis_ctl = value == 1 ? (old | mask) : (old & ~mask);
        backend_word_set(set_backend, g, BACKEND_DIS_CTL, dis_ctl);
        const uint16_t bit = value == 1 ? 1 : 0;
        page_set_num(num_vol[k], bit);
        // The input is rewritten because the entry may be neither 0 nor 1: an entered 7 clears the
        // bit, and both widgets then show 0.
        page_set_input(num_input_vol[k], bit);
    } else {
        // Positions 8 and 9 leave here, before anything is stored.
        return;
    }
    LOG_INFO("tmp:%d,value:%02X,mask:%x,val:%X\r\n", k, dis_ctl, mask, value);
    set_backend_print(&set_backend);
    store_backend();
}

const page_input kLimitRows[] = {{0, kLimitInputs - 1, 0xFFFFFFFFu, take_limit, nullptr}};

// --- pages 25 and 26 ---

void show_relay(int i, unsigned v) {
    // Icon, input and text describe the same relay and have to change together.
    page_set_icon(icon_relay_ctrl[i], static_cast<uint16_t>(v));
    page_set_input(num_input_relay_ctrl[i], v);
    if (gbk_relay_ctrl[i] != nullptr) gDwin->dwin_ui_gbk_show_utf8(gbk_relay_ctrl[i], v != 0 ? "已开启" : "已关闭");
}

// The bound keeps a source number taken from stored text or from the work data from indexing past
// the channel array; a source out of range reads as 0.
float channel_value(const float* channels, unsigned source) { return source < 13 ? channels[source] : 0.0f; }

// The stored source of a channel (an empty key counts as source 0).
unsigned channel_source(int i) {
    const std::string v = SqliteDbHolder::Instance().DsgConfigGetKey(CHANNEL_NAMES[i]);
    if (v.empty()) {
        LOG_WARN("channel config is empty, key:%s", CHANNEL_NAMES[i]);
        return 0;
    }
    // Text that does not start with a number converts to 0, the default source. A number of 13 or
    // more is returned unchanged, so callers must check the range before using it as an index.
    return static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
}

}  // namespace

// Loads the stored record first, because the device model and the page flag are taken from it,
// then creates the widgets. The callbacks recover an index from the low digits of an address, so
// the base addresses here and the masks there must change together.
void set_backend_func() {
    iface_db_read_backend(&set_backend);
    device_model = set_backend.dev_type;
    g_public_page_from_flag.store(static_cast<uint8_t>(set_backend.dev_type));
    LOG_INFO("+++++++++++++++++++++++++++++++++++++++++++= 当前设备为:%d +++++++++++++++++++++++++++++++++++++++++++",
             device_model.load());
    // Pages 21 to 26 get their buttons at 0x65FF, 0x66FF and so on up to 0x6AFF, all with one
    // callback.
    for (int i = 0; i < 6; ++i)
        gDwin->dwin_ui_button_create(page[21 + i], static_cast<uint16_t>(0x65FF + 0x100 * i), key_set_backend_callback);
    for (int i = 0; i < kBackendTypeCount; ++i) {
        num_input_bkd_type[i] =
            gDwin->dwin_ui_num_input_create(page[21], static_cast<uint16_t>(0x6520 + i), num_input_bkd_type_callback);
        icon_bkd_type[i] = gDwin->dwin_ui_icon_create(page[21], static_cast<uint16_t>(0x6500 + i), 0);
    }
    setting_protocol_widgets_create();
    for (int i = 0; i < kLimitInputs; ++i) {
        // The low byte of the address is the slot: the last input, 0x673B, is slot 59, just below
        // the value widgets at 0x6740.
        num_input_vol[i] =
            gDwin->dwin_ui_num_input_create(page[23], static_cast<uint16_t>(0x6700 + i), num_input_vol_callback);
        num_vol[i] = gDwin->dwin_ui_num_create(page[23], static_cast<uint16_t>(0x6740 + i), DWIN_NUM_TYPE_U16);
    }
    dwin_page* p25 = page[25];
    icon_relay_isok = gDwin->dwin_ui_icon_create(p25, 0x6900, 0);
    for (int i = 0; i < kRelayOutputs; ++i)
        icon_relay_ctrl[i] = gDwin->dwin_ui_icon_create(p25, static_cast<uint16_t>(0x6901 + i), 0);
    icon_vol_cur_1_isok = gDwin->dwin_ui_icon_create(p25, 0x6909, 0);
    icon_vol_cur_2_isok = gDwin->dwin_ui_icon_create(p25, 0x690A, 0);
    for (int i = 0; i < kRelayOutputs; ++i) {
        // These inputs start at 0x6911, not 0x6910, so the low digit runs from 1 to 8 and the
        // callback subtracts 1.
        num_input_relay_ctrl[i] =
            gDwin->dwin_ui_num_input_create(p25, static_cast<uint16_t>(0x6911 + i), num_input_relay_ctrl_callback);
        gbk_relay_ctrl[i] = gDwin->dwin_ui_gbk_create(p25, static_cast<uint16_t>(0x6920 + 8 * i), 8);
        // A 32-bit value takes two 16-bit addresses, hence the step of 2.
        num_vol_cur_show[i] = gDwin->dwin_ui_num_create(p25, static_cast<uint16_t>(0x6960 + 2 * i), DWIN_NUM_TYPE_U32);
        gbk_vol_cur_mode[i] = gDwin->dwin_ui_gbk_create(p25, static_cast<uint16_t>(0x6980 + 8 * i), 8);
    }
    for (int i = 0; i < kChannels; ++i) {
        num_input_data_channel[i] =
            gDwin->dwin_ui_num_input_create(page[26], static_cast<uint16_t>(0x6A00 + i), num_input_data_channel_callback);
        num_data_channel_val[i] =
            gDwin->dwin_ui_num_create(page[26], static_cast<uint16_t>(0x6A10 + i), DWIN_NUM_TYPE_U16);
        gbk_data_channel_str[i] = gDwin->dwin_ui_gbk_create(page[26], static_cast<uint16_t>(0x6A20 + 16 * i), 16);
    }
    gDwin->dwin_ui_interface_create(page[13], 0xF005, iface_cal_callback);
}

void key_set_backend_callback(unsigned int key) {
    if (!page_key_run(kBackendKeys, key)) LOG_WARN("Input key backend error...0x%04X\r\n", key);
}

// Sets one mark and clears none; clearing the others is left to num_input_bkd_type_callback.
void backend_mark_stored_type() {
    // A stored type outside the twelve marks marks none.
    if (set_backend.dev_type < kBackendTypeCount) page_set_icon(icon_bkd_type[set_backend.dev_type], 1);
}

// Makes the type inputs act as a radio group: a 1 marks the chosen row, clears the rest and stores
// the type, while a 0 clears every mark but leaves the stored type as it was. Address 0x6524 is
// type 4.
void num_input_bkd_type_callback(unsigned int addr, unsigned int value) {
    const unsigned index = addr & 0xF;
    const unsigned v = value & 0xF;
    LOG_INFO("val %d,from:0x%04X\r\n", v, addr);
    // The mask lets through 0 to 15, more than there are type rows.
    if (index >= static_cast<unsigned>(kBackendTypeCount)) {
        LOG_WARN("num_input_bkd_type_callback: no type input at 0x%04X", addr);
        return;
    }
    if (v > 1) return;
    for (int i = 0; i < kBackendTypeCount; ++i) {
        if (static_cast<unsigned>(i) != index || v == 0) {
            page_set_input(num_input_bkd_type[i], 0);
            page_set_icon(icon_bkd_type[i], 0);
            continue;
        }
        // Only the chosen row with value 1 gets this far. A refused type leaves the record and the
        // database unchanged.
        if (!type_supported(i)) {
            windows_popup_info_print("此代码不支持该仪表类型");
            continue;
        }
        page_set_input(num_input_bkd_type[i], 1);
        page_set_icon(icon_bkd_type[i], 1);
        // Only the record changes here; device_model takes the new type when set_backend_func next
        // runs.
        set_backend.dev_type = static_cast<uint16_t>(index);
        LOG_INFO("Backend TYPE :%d\r\n", index);
        store_backend();
    }
}

void num_input_vol_callback(unsigned int addr, unsigned int value) {
    const unsigned k = addr & 0xFF;
    // Must come before take_limit, which indexes the widget arrays with the slot unchecked.
    if (k >= static_cast<unsigned>(kLimitInputs)) {
        LOG_WARN("num_input_vol_callback tmp:%d,loc:%d,val:%d", k, k % 10, value);
        return;
    }
    page_input_run(kLimitRows, "num_input_vol_callback", static_cast<uint8_t>(k), value);
}

void module_ctrl_display() {
    if (gControlDischarger == nullptr) return;
    QBMS_F_Data_t block;
    // One copy feeds both the relay states and the readings, so they belong to the same moment.
    gControlDischarger->copy_work_data(block);
    page_set_icon(icon_relay_isok, heard(gControlDischarger->relay_data_id) ? 1 : 0);
    for (int i = 0; i < kRelayOutputs; ++i) show_relay(i, block.relay_state[i] != 0 ? 1 : 0);
    page_set_icon(icon_vol_cur_1_isok, heard(gControlDischarger->group_data_id[0]) ? 1 : 0);
    page_set_icon(icon_vol_cur_2_isok, heard(gControlDischarger->group_data_id[1]) ? 1 : 0);
    // The order must match the reading widgets: voltage and current of group 0, the same of group
    // 1, then the selected voltage and current channel of each group.
    const float values[kRelayOutputs] = {
        block.group_voltage[0],
        block.group_current[0],
        block.group_voltage[1],
        block.group_current[1],
        channel_value(block.voltage_channel, block.voltage_channel_select[0]),
        channel_value(block.current_channel, block.current_channel_select[0]),
        channel_value(block.voltage_channel, block.voltage_channel_select[1]),
        channel_value(block.current_channel, block.current_channel_select[1]),
    };
    for (int i = 0; i < kRelayOutputs; ++i)
        if (num_vol_cur_show[i] != nullptr)
            gDwin->dwin_ui_num_set_value_u32(num_vol_cur_show[i], page_scale_u32(static_cast<double>(values[i]) * 1000));
}

void num_input_relay_ctrl_callback(unsigned int addr, unsigned int value) {
    const unsigned n = addr & 0xF;
    const unsigned v = value & 0xF;
    LOG_INFO("val %d,from:0x%04X\r\n", v, addr);
    // Without this check a low digit of 0 or 9 to 15 would index outside the widget arrays after
    // the subtraction.
    if (n < 1 || n > static_cast<unsigned>(kRelayOutputs)) {
        LOG_WARN("继电器通道：%d 输入错误", n);
        return;
    }
    RelayBase* relay = gControlDischarger != nullptr ? gControlDischarger->relay : nullptr;
    if (relay == nullptr) {
        LOG_ERROR("控制继电器节点错误");
        return;
    }
    // A test in progress owns the contactors, the fan and the charger supply.
    if (page_refused_while_testing("手动切换继电器")) {
        // Puts the input back to the opposite of the request: a refused 1 returns to 0, a refused
        // nonzero-to-zero change to 1.
        page_set_input(num_input_relay_ctrl[n - 1], v != 0 ? 0 : 1);
        return;
    }
    // Icon and text change only once relay_set reports success; a failure resets the input alone.
    if (relay->relay_set(static_cast<uint16_t>(n - 1), static_cast<int>(v))) {
        show_relay(static_cast<int>(n - 1), v);
    } else {
        windows_popup_info_print("控制继电器通道：%d 失败", n);
        page_set_input(num_input_relay_ctrl[n - 1], v != 0 ? 0 : 1);
    }
}

void data_channel_display() {
    QBMS_F_Data_t block;
    if (gControlDischarger != nullptr) gControlDischarger->copy_work_data(block);
    for (int i = 0; i < kChannels; ++i) {
        // The source is read from the database on each refresh, so a newly saved choice shows at
        // once.
        const unsigned source = channel_source(i);
        const char* name = source < kChannelSourceCount ? kChannelSources[source] : "";
        if (gbk_data_channel_str[i] != nullptr) gDwin->dwin_ui_gbk_show_utf8(gbk_data_channel_str[i], name);
        // Even channels take their reading from the voltage array, odd ones from the current
        // array, at the same source number.
        const float live = channel_value(i % 2 == 0 ? block.voltage_channel : block.current_channel, source);
        // Shown in tenths: 12.3 becomes 123.
        const uint16_t shown = page_scale_u16(static_cast<double>(live) * 10);
        page_set_num(num_data_channel_val[i], shown);
        LOG_DEBUG("通道编号%d 数据来源:%s TMP:%d", i, name, shown);
    }
}

void num_input_data_channel_callback(unsigned int addr, unsigned int value) {
    const unsigned key = addr & 0xFF;
    LOG_INFO("num input val %X,from:0x%04X\r\n", value, addr);
    LOG_INFO("key %d,value %d", key, value);
    if (key >= static_cast<unsigned>(kChannels)) {
        LOG_ERROR("data channel key is invalid, key:%u", key);
        return;
    }
    // Checked before saving, since the number later serves as an index into the names and the
    // readings.
    if (value >= kChannelSourceCount) {
        LOG_ERROR("data channel value is invalid, key:%u value:%u", key, value);
        return;
    }
    // Saving comes first because data_channel_display reads the key back. If it fails, the running
    // discharger is not told to reload and the page is not redrawn.
    if (!SqliteDbHolder::Instance().DsgConfigSetKey(CHANNEL_NAMES[key], std::to_string(value))) {
        LOG_ERROR("save data channel failed, key:%s value:%u", CHANNEL_NAMES[key], value);
        return;
    }
    if (gControlDischarger != nullptr) gControlDischarger->get_channel_config();
    data_channel_display();
}

void iface_cal_callback(unsigned char*, unsigned short) {}
