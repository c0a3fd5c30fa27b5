// Page 13, calibration of one measurement channel at a time: four points (the value the instrument
// shows, the true value) of one of eight voltage and one of eight current channels, saved as the
// channel's three segments or reset to segments that leave the values unchanged. A saved set is stored
// and put into effect at once through the calibration table's lock, so a running test never reads a
// half-replaced set.
#include <cstring>

#include "app/settings/app_setting.h"
#include "app/common/app_popup.h"
#include "app/common/app_display.h"
#include "ground/cc_log.h"
#include "workmode/cal_kb_data.h"

namespace {

dwin_num_input* num_input_sys_cal[20] = {};
// The points of the current channel and of the voltage channel, kept until the process ends.
cal_data cal_cur = {0, {0, 0, 0, 0}, {0, 0, 0, 0}};
cal_data cal_vol = {0, {0, 0, 0, 0}, {0, 0, 0, 0}};

const char* const FONT_DATA_CAL_INFO[] = {"校准成功", "校准失败", "通道错误", "复位成功"};
enum { CAL_INFO_OK, CAL_INFO_FAIL, CAL_INFO_CHANNEL, CAL_INFO_RESET };

float as_float(unsigned int bits) {
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

void log_points() {
    LOG_INFO("CUR:%d\r\n", cal_cur.channel);
    for (float v : cal_cur.disp) LOG_INFO("CUR:%f \r\n", v);
    for (float v : cal_cur.real) LOG_INFO("CUR:%f \r\n", v);
    LOG_INFO("VOL:%d\r\n", cal_vol.channel);
    for (float v : cal_vol.disp) LOG_INFO("VOL:%f \r\n", v);
    for (float v : cal_vol.real) LOG_INFO("VOL:%f \r\n", v);
}

void popup(int row) { setting_info_popup(FONT_DATA_CAL_INFO[row], true); }

// Stores a set as the record of its channel and puts it into effect: voltage channel c is record c,
// current channel c record c + 8.
void store(bool current, int channel, const cal_kb_data& set) {
    const uint8_t record = static_cast<uint8_t>(current ? channel + 8 : channel);
    iface_db_update_calibrate_param(record, &set);
}

bool channel_ok(const cal_data& points) {
    if (points.channel >= 1 && points.channel <= 8) return true;
    LOG_WARN("输入通道错误应为:0-8");
    popup(CAL_INFO_CHANNEL);
    return false;
}

void save(bool current) {
    const cal_data& points = current ? cal_cur : cal_vol;
    if (!channel_ok(points)) return;
    cal_kb_data set;
    std::memset(&set, 0, sizeof(set));
    if (calculate_gain(&points, &set)) {
        store(current, points.channel, set);
        popup(CAL_INFO_OK);
    } else {
        LOG_WARN("输入校准数据错误\n");
        popup(CAL_INFO_FAIL);
    }
    LOG_INFO(current ? "System calibrate CUR ok\r\n" : "System calibrate VOL ok\r\n");
}

void reset(bool current) {
    const cal_data& points = current ? cal_cur : cal_vol;
    if (!channel_ok(points)) return;
    cal_kb_data set;
    std::memset(&set, 0, sizeof(set));
    for (int i = 0; i < 3; ++i) {
        set.k[i] = 1.0f;
        LOG_INFO("Segment %d: k = %.3f, b = %.3f\n", i, set.k[i], set.b[i]);
    }
    const int first = current ? 0 : 8;
    for (int i = first; i < first + 8; ++i)
        if (num_input_sys_cal[i] != nullptr) gDwin->dwin_ui_num_input_write(num_input_sys_cal[i], 0);
    if (!current) LOG_DEBUG("-------------------------------------------------------------- RST VOL CH:%d", points.channel);
    store(current, points.channel, set);
    popup(CAL_INFO_RESET);
    LOG_INFO(current ? "System calibrate CUR rst\r\n" : "System calibrate VOL rst\r\n");
}

}  // namespace

void setting_cal_widgets_create() {
    for (int i = 0; i < 20; ++i)
        num_input_sys_cal[i] =
            gDwin->dwin_ui_num_input_create(page[13], static_cast<uint16_t>(0x5D00 + 2 * i), num_input_sys_cal_callback);
}

void num_input_sys_cal_callback(unsigned int addr, unsigned int value) {
    LOG_INFO("num sys cal val %d,from:0x%04X\r\n", value, addr);
    const unsigned low = addr & 0xFF;
    if ((addr >> 8) != 0x5D || low > 0x27) {
        setting_console(false, "input val ERROR...");
        return;
    }
    setting_console(true, "input reg 0x%02X val %f...", low, static_cast<double>(as_float(value)));
    if (low <= 0x1F) {
        if (low & 1) return;
        // Even addresses in pairs: shown value, then true value, of points 0-3; current first.
        cal_data& points = low < 0x10 ? cal_cur : cal_vol;
        const unsigned k = (low & 0x0F) / 2;
        (k & 1 ? points.real : points.disp)[k / 2] = as_float(value);
    } else if (low == 0x24) {
        cal_cur.channel = static_cast<int8_t>(value & 0xFF);
    } else if (low == 0x26) {
        cal_vol.channel = static_cast<int8_t>(value & 0xFF);
    } else {
        setting_console(false, "INPUT REG ERROR...");
    }
    log_points();
}

void setting_cal_key(unsigned int key) {
    switch (key) {
    case 17: save(true); break;
    case 18: reset(true); break;
    case 19: save(false); break;
    case 20: reset(false); break;
    default: break;
    }
}
