// Page 11, system parameters: the thirteen settings of the system settings record (inputs 0-12, each
// 0-999), the beep switch (input 13), and the commands to the cell monitor (read and write its radio
// band or version, poll and write its address).
#include <cstddef>
#include <cstring>
#include <string>

#include "app/discharge/app_dsg_temp.h"
#include "app/common/app_page_parts.h"
#include "app/public/app_public.h"
#include "app/common/app_popup.h"
#include "app/settings/app_setting.h"
#include "app/common/app_display.h"
#include "database/Sqlite_db.h"
#include "ground/cc_log.h"
#include "services/BeeBuzzer.h"
#include "workmode/Discharger.h"

namespace {

// The settings take positions 0-12, so the beep switch gets the next free one, 13. The two arrays
// below have 14 slots and share this numbering.
constexpr int kSettingCount = 13;
constexpr uint8_t kBeepInput = 13;
// Both arrays stay null until setting_param_widgets_create fills them, so show and the beep code
// test a slot before using it.
dwin_num_input* num_input_sys_set[14] = {};
dwin_num* num_sys_set[14] = {};

// Display only: the value goes to the number field, while set_system and the database stay as they
// are.
void show(int i, uint16_t value) {
    if (num_sys_set[i] != nullptr) gDwin->dwin_ui_num_set_value_u16(num_sys_set[i], value);
}

// The i-th of the thirteen consecutive 32-bit settings from data_save_time.
static_assert(offsetof(set_system_param, storage_location) - offsetof(set_system_param, data_save_time) ==
                  (kSettingCount - 1) * sizeof(uint32_t),
              "the thirteen settings are consecutive");
// Input i is the 32-bit field 4 * i bytes past data_save_time; i = 12 gives byte 48, which the
// assertion above pins to storage_location. There is no range check, so i must be 0-12. The bytes
// are copied with memcpy rather than read through a cast pointer, which would break the aliasing
// rules.
uint32_t setting_get(int i) {
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const char*>(&set_system) + offsetof(set_system_param, data_save_time) + 4 * i,
                sizeof(v));
    return v;
}
// Changes the copy in memory only; the caller must follow it with iface_db_update_system to keep
// the value.
void setting_put(int i, uint32_t v) {
    std::memcpy(reinterpret_cast<char*>(&set_system) + offsetof(set_system_param, data_save_time) + 4 * i, &v,
                sizeof(v));
}

// Source of the cell data: 0 the wireless QNR-MCC monitor, 1 the Huasu Modbus monitor.
enum { SOURCE_WIRELESS = 0, SOURCE_HUASU = 1 };

// The result is null without a discharger or without a battery device. Callers test it and treat
// null as a failed command or skip the call.
BatteryBase* monitor() { return gControlDischarger != nullptr ? gControlDischarger->getBatteryDevice() : nullptr; }

// Indexed by the value of input 1. That input accepts up to 999 and the table has five texts, so
// take_setting checks the index first.
const char* const kSourceTexts[] = {"单体数据来源QNR-MCC, 重启设备生效", "单体数据来源HUASU-MODBUS, 重启设备生效",
                                    "单体数据来源型号3, 重启设备生效", "单体数据来源型号4, 重启设备生效",
                                    "单体数据来源型号5, 重启设备生效"};

// The inputs that reconfigure the cell monitor when they change: its numbering order and the battery
// layout (groups, cells a monitor module).
bool reconfigures_monitor(int i) { return i == 2 || i == 8 || i == 9; }

// Stores one setting and then passes it on where another part depends on it: inputs 8 and 9 set up
// the cell monitor again, input 2 sends it the numbering order, input 1 tells the user about the
// data source.
void take_setting(uint8_t i, uint32_t v) {
    if (reconfigures_monitor(i) && page_refused_while_testing("修改单体采集配置")) {
        // A refused change puts the stored value back on the display, and neither the record nor
        // the monitor is touched.
        show(i, static_cast<uint16_t>(setting_get(i)));
        return;
    }
    show(i, static_cast<uint16_t>(v));
    // The log line, the database update and battery_init below all read set_system, so the new
    // value must be in it before they run.
    setting_put(i, v);
    set_system_print(&set_system);
    iface_db_update_system(&set_system);
    setting_console(true, "... save success ...");
    if (i == 8 || i == 9) {
        // At this point the value is already stored and saved; leaving here skips only the new
        // set-up of the monitor.
        if (dsg_mode_cnt > 7) {
            LOG_ERROR("dsg_mode_cnt :%d size error ...", dsg_mode_cnt);
            return;
        }
        // Either layout input sends the full set of parameters again, taken from set_system,
        // because battery_init takes them together.
        BatteryBase* m = monitor();
        if (m != nullptr)
            m->battery_init(public_template_cells(0), static_cast<uint16_t>(set_system.bat_num),
                            static_cast<uint16_t>(set_system.bat_unit_num),
                            static_cast<uint16_t>(set_system.single_num_seq), static_cast<uint16_t>(set_system.set_band),
                            static_cast<uint16_t>(set_system.set_addr));
    } else if (i == 2) {
        // The order is saved for any source but sent only to the wireless monitor; with another
        // source the user gets a pop-up instead.
        if (set_system.single_type_from != SOURCE_WIRELESS) {
            windows_popup_info_print("单体编号顺序仅对无线模块生效");
        } else if (BatteryBase* m = monitor()) {
            m->battery_set_info(70, static_cast<uint16_t>(v), 0, 0);
        }
    } else if (i == 1) {
        LOG_INFO("单体数据来源SINGLE_TYPE_FROM:%d", v);
        // A value from 5 to 999 is stored all the same, but has no text and so no pop-up.
        if (v < sizeof(kSourceTexts) / sizeof(kSourceTexts[0])) windows_popup_info_print("%s", kSourceTexts[v]);
    }
}

// Only the value 1 switches the beep on; 0 or any other number switches it off and is saved as
// "0". The switch is kept under its own configuration key, not in the system settings record,
// hence a handler of its own.
void take_beep(uint8_t, uint32_t v) {
    LOG_DEBUG("input reg 0x%02X val %d...", kBeepInput, v);
    show(kBeepInput, static_cast<uint16_t>(v));
    if (num_input_sys_set[kBeepInput] != nullptr)
        gDwin->dwin_ui_num_input_write_char(num_input_sys_set[kBeepInput], static_cast<unsigned char>(v));
    const bool on = v == 1;
    if (gBuzzer != nullptr) gBuzzer->setBeepState(on ? 1 : 0);
    // Saved even when there is no buzzer object to switch.
    SqliteDbHolder::Instance().DsgConfigSetKey(BEEP_STATE_KEY, on ? "1" : "0");
}

// Values above 999 are ignored without a pop-up.
const page_input kParamInputs[] = {
    {0x00, 0x0C, 999, take_setting, nullptr},
    {kBeepInput, kBeepInput, 0xFFFF, take_beep, nullptr},
};

}  // namespace

// The low byte of an input's address is its position: 0x5B00 is setting 0 and 0x5B0D the beep
// switch. num_input_sys_set_callback relies on this. The matching display fields lie 0x20 higher.
// gDwin and page[11] must exist before the call.
void setting_param_widgets_create() {
    for (int i = 0; i < 14; ++i) {
        num_input_sys_set[i] =
            gDwin->dwin_ui_num_input_create(page[11], static_cast<uint16_t>(0x5B00 + i), num_input_sys_set_callback);
        num_sys_set[i] = gDwin->dwin_ui_num_create(page[11], static_cast<uint16_t>(0x5B20 + i), DWIN_NUM_TYPE_U16);
    }
}

// The record is read again first, so values changed in memory but not saved are replaced. The loop
// stops at input 12; the beep field is filled by beep_state_icon or take_beep.
void setting_open_param_page() {
    iface_db_read_system(&set_system);
    for (int i = 0; i < kSettingCount; ++i) show(i, static_cast<uint16_t>(setting_get(i)));
    page_jump(11);
}

// Address 0x5B0C gives position 12 and is run; 0x5B20 gives 32 and is refused, as is an address
// outside 0x5Bxx.
void num_input_sys_set_callback(unsigned int addr, unsigned int value) {
    // Inputs are 16-bit words, so the upper half is dropped: 0x10005 is taken as 5.
    const uint32_t v = value & 0xFFFF;
    LOG_INFO("num input val %X,from:0x%04X\r\n", v, addr);
    const uint8_t position = static_cast<uint8_t>(addr & 0xFF);
    if ((addr >> 8) != 0x5B || position > kBeepInput) {
        setting_console(false, "input val ERROR...");
        return;
    }
    // The beep input is left out here because take_beep writes its own line.
    if (position < kSettingCount) setting_console(true, "input reg 0x%02X val %d...", position, v);
    page_input_run(kParamInputs, "num_input_sys_set_callback", position, v);
}

// Brings buzzer and page in line with a given state, without saving it as take_beep does. States
// other than 1 count as off.
void beep_state_icon(int state) {
    const int on = state == 1 ? 1 : 0;
    if (gBuzzer != nullptr) gBuzzer->setBeepState(on);
    show(kBeepInput, static_cast<uint16_t>(on));
    if (num_input_sys_set[kBeepInput] != nullptr)
        gDwin->dwin_ui_num_input_write_char(num_input_sys_set[kBeepInput], static_cast<unsigned char>(on));
}

void setting_monitor_read_band() {
    BatteryBase* m = monitor();
    // Stays -1 when there is no monitor, so that case takes the failure branch and shows as -1 in
    // the log.
    int r = -1;
    if (set_system.single_type_from == SOURCE_WIRELESS) {
        setting_info_popup(FONT_MCC_INFO[MCC_INFO_READING], false);
        r = m != nullptr ? m->battery_get_info(60, 0) : -1;
        if (r > 0) {
            // The wireless answer is the band plus 80, and the frequency comes from the raw
            // answer. With r = 100 the band is 20 and the frequency 100 * 0.1 + 425 = 435.0 MHz.
            const int band = r - 80;
            show(3, static_cast<uint16_t>(band));
            windows_popup_info_print("当前频段:%d 频率:%.1fMHz", band, r * 0.1 + 425);
        } else {
            setting_info_popup(FONT_MCC_INFO[MCC_INFO_READ_FAIL], true);
        }
    } else if (set_system.single_type_from == SOURCE_HUASU) {
        windows_popup_info_print("正在读取模块的版本号...");
        // The Huasu monitor answers the same request with its version number, which is shown as it
        // comes, without the offset of 80.
        r = m != nullptr ? m->battery_get_info(60, 0) : -1;
        if (r > 0) {
            show(3, static_cast<uint16_t>(r));
            windows_popup_info_print("读取模块版本号成功，模块的版本号:%d", r);
        } else {
            windows_popup_info_print("读取模块版本号失败...");
        }
    } else {
        windows_popup_info_print("该单体数据来源不支持设置频率");
    }
    LOG_INFO("System Setup read freq:%d\r\n", r);
}

void setting_monitor_poll_address() {
    BatteryBase* m = monitor();
    int r = -1;
    if (set_system.single_type_from == SOURCE_WIRELESS) {
        // For the wireless source module_addr is the number of addresses to try. With 3, the
        // requests carry 0, 1 and 2 while the pop-ups count 1 to 3; with 0, nothing is asked and
        // no pop-up appears.
        const uint32_t count = set_system.module_addr;
        for (uint32_t n = 0; n < count; ++n) {
            windows_popup_info_print("共召测%u个地址,当前第 %u 个地址", count, n + 1);
            r = m != nullptr ? m->battery_get_info(50, static_cast<uint16_t>(n)) : -1;
            // Zero is a valid address, so it counts as an answer here, whereas the band read needs
            // a result above 0. The first answer ends the poll.
            if (r >= 0) {
                windows_popup_info_print("召测地址:%d 成功，退出召测", r);
                show(4, static_cast<uint16_t>(r));
                break;
            }
            if (n + 1 == count)
                windows_popup_info_print("召测地址 %u 失败，已到最大召测数", n + 1);
            else
                windows_popup_info_print("召测地址 %u 失败，继续召测", n + 1);
        }
    } else if (set_system.single_type_from == SOURCE_HUASU) {
        // One request with argument 0 is enough for this source; there is no loop over addresses.
        r = m != nullptr ? m->battery_get_info(50, 0) : -1;
        if (r >= 0) {
            windows_popup_info_print("召测地址成功，地址为：%d", r);
            show(4, static_cast<uint16_t>(r));
            set_system.set_addr = static_cast<uint32_t>(r);
            iface_db_update_system(&set_system);
        } else {
            windows_popup_info_print("召测地址失败...");
        }
    } else {
        windows_popup_info_print("暂不支持该通讯方式");
    }
    LOG_DEBUG("System Setup read addr:%d\r\n", r);
}

// Sends the value stored in set_band, so the user must have entered it through its input before
// pressing the key.
void setting_monitor_write_band() {
    if (page_refused_while_testing("修改单体采集配置")) return;
    BatteryBase* m = monitor();
    const uint16_t band = static_cast<uint16_t>(set_system.set_band);
    if (set_system.single_type_from == SOURCE_WIRELESS) {
        setting_info_popup(FONT_MCC_INFO[MCC_INFO_SETTING], false);
        // Zero means success. A missing monitor ends in the same failure pop-up as a refused
        // command.
        if (m != nullptr && m->battery_set_info(64, band, 0, 0) == 0) {
            show(3, band);
            setting_info_popup(FONT_MCC_INFO[MCC_INFO_SET_OK], true);
        } else {
            setting_info_popup(FONT_MCC_INFO[MCC_INFO_SET_FAIL], true);
        }
    } else if (set_system.single_type_from == SOURCE_HUASU) {
        windows_popup_info_print("设置模块的版本号为：%d", band);
        if (m != nullptr && m->battery_set_info(64, band, 0, 0) == 0) {
            show(3, band);
            show(10, band);
            windows_popup_info_print("设置模块的版本号为：%d 成功", band);
            // With the Huasu source the accepted version is also saved in single_band; the
            // wireless branch only updates the display.
            set_system.single_band = band;
            iface_db_update_system(&set_system);
        } else {
            windows_popup_info_print("设置模块的版本号为：%d 失败", band);
        }
    } else {
        windows_popup_info_print("该单体数据来源不支持设置频率");
    }
    LOG_DEBUG("System Setup set freq\r\n");
}

void setting_monitor_write_address() {
    const uint16_t addr = static_cast<uint16_t>(set_system.set_addr);
    // Zero must be turned away before the wireless branch subtracts 1, where it would wrap to
    // 65535. Address 1 is sent as 0.
    if (addr == 0) {
        windows_popup_info_print("请输入要设置的地址");
        return;
    }
    if (page_refused_while_testing("修改单体采集配置")) return;
    BatteryBase* m = monitor();
    if (set_system.single_type_from == SOURCE_WIRELESS) {
        setting_info_popup(FONT_MCC_INFO[MCC_INFO_SETTING], false);
        // The wireless monitor counts its addresses from 0.
        if (m != nullptr && m->battery_set_info(52, static_cast<uint16_t>(addr - 1), 0, 0) == 0) {
            windows_popup_info_print("设置地址:%d 成功", addr);
            show(11, addr);
        } else {
            windows_popup_info_print("设置地址:%d 失败", addr);
        }
    } else if (set_system.single_type_from == SOURCE_HUASU) {
        windows_popup_info_print("设置地址:%d", addr);
        if (m != nullptr && m->battery_set_info(52, addr, 0, 0) == 0) {
            windows_popup_info_print("设置地址:%d 成功", addr);
            show(11, addr);
            show(4, addr);
            // Saved only after the monitor has accepted the address, so a failed write leaves the
            // record unchanged.
            set_system.module_addr = addr;
            iface_db_update_system(&set_system);
        } else {
            windows_popup_info_print("设置地址:%d 失败", addr);
        }
    } else {
        windows_popup_info_print("该单体数据来源不支持设置地址");
    }
    LOG_INFO("System Setup set addr:%d", addr);
}
