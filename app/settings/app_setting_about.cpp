// Page 14, about the product (ranges, communication path, versions, storage target, hardware
// addresses) with the service-code input, and page 16, system information, with the keys that clear
// the stored data, restart the host software and reboot the board. Clearing is refused while a test
// runs (it would take the running test's records); the programs go through the board root.
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <boost/filesystem.hpp>

#include "app/common/app_page_parts.h"
#include "app/common/app_popup.h"
#include "app/public/app_public.h"
#include "app/settings/app_setting.h"
#include "app/common/app_display.h"
#include "controller/util.h"
#include "database/Sqlite_db.h"
#include "ground/BoardPath.h"
#include "ground/cc_log.h"
#include "utilities/dwin/basic/dwin_charset.h"

// The SERVICE_ constants are indices into this table, so its rows and the constants must keep the
// same order. The order also decides when two services have the same stored code: the input
// callback takes the first match.
const service_code kServiceCodes[6] = {
    {"service_code_backend", "47102"}, {"service_code_restart", "86"},      {"service_code_reboot", "93"},
    {"service_code_clear", "5830"},    {"service_code_network", "2716"},    {"service_code_system_log", "6391"},
};

namespace {

// Page 14's texts by index (index 4 has none) and their lengths in bytes.
struct about_text {
    // Both tables space their fields by this length: 0x5E60 with 32 bytes is followed by 0x5E80. A
    // longer field therefore needs the addresses after it moved too. The length includes the
    // terminating byte.
    uint16_t addr;
    uint16_t len;
};
const about_text kAboutTexts[10] = {{0x5E00, 16}, {0x5E10, 16}, {0x5E20, 16}, {0x5E30, 16}, {0, 0},
                                    {0x5E50, 16}, {0x5E60, 32}, {0x5E80, 32}, {0x5EA0, 32}, {0x5EC0, 32}};
dwin_gbk* gbk_about[10] = {};

// Page 16's ten texts.
enum {
    // The values index kInfoTexts and gbk_info alike. A new text needs its address at the same
    // place in kInfoTexts, and INFO_COUNT must stay last because it sizes both arrays.
    INFO_HOST, INFO_CPU, INFO_RAM, INFO_ROM, INFO_UPTIME, INFO_NET, INFO_ETH_MAC, INFO_SOFTWARE, INFO_KERNEL,
    INFO_OS, INFO_COUNT
};
const about_text kInfoTexts[INFO_COUNT] = {{0x6000, 16}, {0x6010, 16}, {0x6020, 16}, {0x6030, 16}, {0x6040, 16},
                                           {0x6050, 16}, {0x6060, 32}, {0x6080, 32}, {0x60A0, 32}, {0x60C0, 32}};
dwin_gbk* gbk_info[INFO_COUNT] = {};

// Shows a text cut to the field (its length less the terminating byte).
void show(dwin_gbk* w, const std::string& text, size_t field) {
    // A null widget is normal for index 4 of page 14, which is never created. The zero check must
    // come before field - 1, which would wrap round to a huge size_t.
    if (w == nullptr || field == 0) return;
    const std::string cut(text, 0, dwin_gbk_fit(text.data(), text.size(), field - 1));
    gDwin->dwin_ui_gbk_show_string(w, cut.c_str());
}
void show_about(int i, const std::string& text) { show(gbk_about[i], text, kAboutTexts[i].len); }
void show_info(int i, const std::string& text) { show(gbk_info[i], text, kInfoTexts[i].len); }

// A UTF-8 text as GBK, padded with blanks to a field of `size` bytes.
std::string padded_gbk(const char* utf8, int size) {
    // The conversion comes first because the field is measured in GBK bytes, not in UTF-8 ones.
    // "WIFI通讯" takes 4 + 4 = 8 bytes in GBK, so a field of 16 gets seven blanks and the
    // terminating byte. Fields are limited to the 64 bytes of the local buffer.
    char gbk[64] = {0};
    utf8_to_gbk(utf8, gbk, sizeof(gbk));
    char out[64] = {0};
    str_copy_pad_zero(out, gbk, std::min(size, static_cast<int>(sizeof(out))));
    return out;
}

std::string percent(double v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f%%", v);
    return text;
}

bool two_figure_host(const std::string& host) { return host == "K7M-Hub" || host == "K7Mmax"; }

}  // namespace

// The two boards of that name show the figure twice (the second is taken of "/opt" again: the boards
// have no other storage to measure here).
std::string storage_usage_text(double used) {
    // One decimal keeps the double figure inside page 16's field: 12.34 gives "M:12.3% O:12.3%",
    // 15 bytes, which with the terminating byte fills the 16. Other boards show 12.34%.
    char text[32];
    if (two_figure_host(util_get_hostname()))
        std::snprintf(text, sizeof(text), "M:%.1f%% O:%.1f%%", used, used);
    else
        std::snprintf(text, sizeof(text), "%.2f%%", used);
    return text;
}

namespace {

// --- clearing the stored data -----------------------------------------------------------------------

// Removes what a board folder holds (names beginning with a full stop excepted); a folder that does not
// exist holds nothing. False when the folder cannot be read or an entry cannot be removed.
bool clear_folder(const char* board_folder) {
    namespace fs = boost::filesystem;
    const fs::path dir(board_path(board_folder));
    boost::system::error_code ec;
    if (!fs::exists(dir, ec)) return !ec;
    if (!fs::is_directory(dir, ec)) {
        LOG_ERROR("clear_system_flash: %s is not a folder", board_folder);
        return false;
    }
    bool ok = true;
    // The walk reports through ec and each removal through its own rm. A failed removal is logged
    // and the remaining entries are still tried, while an error in opening or advancing ends the
    // loop and is reported after it.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // The name is tested only at the top level. A subfolder is removed with all it holds,
        // including entries whose names begin with a full stop.
        if (it->path().filename().string().compare(0, 1, ".") == 0) continue;
        boost::system::error_code rm;
        fs::remove_all(it->path(), rm);
        if (rm) {
            LOG_ERROR("clear_system_flash: cannot remove %s: %s", it->path().filename().string().c_str(),
                      rm.message().c_str());
            ok = false;
        }
    }
    if (ec) {
        LOG_ERROR("clear_system_flash: cannot read %s: %s", board_folder, ec.message().c_str());
        ok = false;
    }
    return ok;
}

// These wrappers give the database and folder clearings one signature without arguments, so that
// kClearSteps can hold them as plain function pointers.
bool clear_alerts() { return SqliteDbHolder::Instance().ClearDB_Alert(); }
bool clear_records() { return SqliteDbHolder::Instance().ClearDB_QnrDataManagement(); }
bool clear_history() { return SqliteDbHolder::Instance().ClearDB_QnrDeviceHistory(); }
bool clear_vector_history() { return SqliteDbHolder::Instance().ClearDB_QnrDeviceVectorHistory(); }
bool clear_logs() { return clear_folder("/opt/KRVDevice/logs"); }
bool clear_exports() { return clear_folder("/opt/data"); }

struct clear_step {
    const char* text;
    bool (*run)();
    const char* done;
    const char* failed;
};
// The steps run from top to bottom. Another store to clear needs only a wrapper and a row here;
// the pop-ups and the overall result follow from the table.
const clear_step kClearSteps[] = {
    {"   系统正在清除Alert数据库...", clear_alerts, "   数据库清除成功...", "   数据库清除失败..."},
    {"   系统正在清除DataManagement数据库...", clear_records, "   数据库清除成功...", "   数据库清除失败..."},
    {"   系统正在清除DeviceHistory数据库...", clear_history, "   数据库清除成功...", "   数据库清除失败..."},
    {"   系统正在清除DeviceVectorHistory数据库...", clear_vector_history, "   数据库清除成功...",
     "   数据库清除失败..."},
    {"   系统正在清除内部日志文件...", clear_logs, "   日志文件清除成功...", "   日志文件清除失败..."},
    {"   系统正在清除内部存储导出的数据...", clear_exports, "   导出数据清除成功...", "   导出数据清除失败..."},
};

// --- restart and reboot ---------------------------------------------------------------------------

void run_restart(bool from_settings_key) {
    // The pop-up has to go out before the script is called, because a successful restart ends this
    // process. The flag picks the wording and, further down, whether to wait: the five seconds
    // hold the calling thread, so it handles no further key while the restart takes effect.
    if (from_settings_key)
        windows_popup_info_print_no_ok("...重启设备中...");
    else
        windows_popup_info_print("   系统正在软重启...");
    const int status = util_restart_software_krvk();
    LOG_INFO("restart of the host software: status %d", status);
    if (status != 0) {
        windows_popup_info_print("   系统软重启失败...");
        return;
    }
    // On the board the script ends this process; under a board root its stand-in only records the call.
    if (from_settings_key && board_root().empty()) std::this_thread::sleep_for(std::chrono::seconds(5));
}

void run_reboot() {
    // Announced before the call for the same reason as in run_restart: once the reboot is under
    // way there may be no time left to show anything. Only a status other than 0 brings a second
    // pop-up.
    windows_popup_info_print("   系统正在硬重启...");
    const int status = util_restart_hardware_reboot();
    LOG_INFO("reboot of the board: status %d", status);
    if (status != 0) windows_popup_info_print("   系统硬重启失败...");
}

}  // namespace

// --- helpers -----------------------------------------------------------------------------------------

int find_min_excluding_zero(const uint16_t* values, int count) {
    // Zero serves both as "nothing found yet" and as the result for a null array, an empty one or
    // one of zeros only. With {0, 20, 5, 0} best goes from 0 to 20 to 5.
    int best = 0;
    for (int i = 0; values != nullptr && i < count; ++i)
        if (values[i] != 0 && (best == 0 || values[i] < best)) best = values[i];
    return best;
}

int find_max_excluding_zero(const uint16_t* values, int count) {
    // Starting from 0 is enough to pass over zero entries, as the values are unsigned. Null, empty
    // or all-zero input gives 0.
    int best = 0;
    for (int i = 0; values != nullptr && i < count; ++i)
        if (values[i] > best) best = values[i];
    return best;
}

// Fills the whole of dst: the text, then blanks (not zeros), then one terminating byte. With size
// 8, "N/A" becomes "N/A" and four blanks. A longer text is cut to size - 1 bytes. The two buffers
// must not overlap, since memcpy does the copying.
void str_copy_pad_zero(char* dst, const char* src, int size) {
    if (dst == nullptr || size <= 0) return;
    const size_t n = static_cast<size_t>(size);
    // strnlen reads at most size bytes, so a long source is not scanned to its end. A result equal
    // to n means the text does not fit with its terminating byte and takes the cutting branch.
    const size_t len = src != nullptr ? strnlen(src, n) : 0;
    if (len < n) {
        std::memcpy(dst, src, len);
        for (size_t i = len; i + 1 < n; ++i) dst[i] = ' ';
    } else {
        std::memcpy(dst, src, n - 1);
    }
    dst[n - 1] = '\0';
}

int get_default_net_interface(char* buf, int size) {
    // The check precedes the cast, which would turn a negative size into a very large unsigned
    // one.
    return size > 0 ? util_get_default_net_interface(buf, static_cast<unsigned>(size)) : -1;
}

int get_mac_address(const char* iface, char* buf) { return util_get_mac_address(iface, buf); }

int get_ip_address(const char* iface, char* buf) { return util_get_ip_address(iface, buf); }

// Turns twelve hex digits into the form with colons: "a1b2c3d4e5f6" gives "A1:B2:C3:D4:E5:F6". The
// caller's buffer must hold 18 bytes, 12 digits, 5 colons and the terminating byte. On -1 it is
// left as it was.
int format_mac_with_sscanf(const char* text, char* buf) {
    if (text == nullptr || buf == nullptr || std::strlen(text) != 12) return -1;
    // The digits are checked one by one because %2x alone is more lenient: it skips blanks and
    // accepts a sign or a 0x prefix. The cast keeps negative char values away from isxdigit, where
    // they are undefined.
    for (int i = 0; i < 12; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return -1;
    unsigned b[6];
    if (std::sscanf(text, "%2x%2x%2x%2x%2x%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) return -1;
    std::snprintf(buf, 18, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
    return 0;
}

uint16_t service_code_value(int which) {
    if (which < 0 || which >= 6) return 0;
    const service_code& c = kServiceCodes[which];
    const std::string stored = SqliteDbHolder::Instance().DsgConfigGetKey(c.key);
    char* end = nullptr;
    const unsigned long v = std::strtoul(stored.c_str(), &end, 10);
    // The stored text counts only if strtoul used it to the end and it fits 16 bits. "12a" stops
    // at the letter and "70000" exceeds 65535, so both give the default, as does an empty text. A
    // stored "0" is valid.
    if (!stored.empty() && end != nullptr && *end == '\0' && v <= 0xFFFF) return static_cast<uint16_t>(v);
    return static_cast<uint16_t>(std::strtoul(c.default_code, nullptr, 10));
}

// --- widgets -----------------------------------------------------------------------------------------

void setting_about_widgets_create() {
    for (int i = 0; i < 10; ++i)
        if (kAboutTexts[i].len != 0)
            gbk_about[i] = gDwin->dwin_ui_gbk_create(page[14], kAboutTexts[i].addr, kAboutTexts[i].len);
}

void setting_info_widgets_create() {
    gDwin->dwin_ui_button_create(page[16], 0x60FF, key_set_sys_info_callback);
    for (int i = 0; i < INFO_COUNT; ++i)
        gbk_info[i] = gDwin->dwin_ui_gbk_create(page[16], kInfoTexts[i].addr, kInfoTexts[i].len);
}

void setting_backend_code_create() { gDwin->dwin_ui_num_input_create(page[14], 0x5EF0, num_input_backend_callback); }

// --- page 14 -----------------------------------------------------------------------------------------

void about_product_display() {
    // Counts the channels up to the first whose maximum voltage is 0. That channel and those after
    // it are left out of the ranges, even if a later one has limits.
    int channels = 0;
    while (channels < 6 && backend_word(set_backend, channels, BACKEND_VOL_MAX) != 0) ++channels;
    // Each channel takes two neighbouring places, 2g and 2g + 1; channel 2 uses 4 and 5. Places of
    // channels not counted stay 0, which the two search functions pass over, so the full length of
    // 12 can be handed to them.
    uint16_t vol[12] = {0}, cur[12] = {0};
    for (int g = 0; g < channels; ++g) {
        vol[2 * g] = backend_word(set_backend, g, BACKEND_VOL_MIN);
        vol[2 * g + 1] = backend_word(set_backend, g, BACKEND_VOL_MAX);
        cur[2 * g] = backend_word(set_backend, g, BACKEND_MAX_CHG);
        cur[2 * g + 1] = backend_word(set_backend, g, BACKEND_MAX_DIS);
    }
    const int vmin = find_min_excluding_zero(vol, 12), vmax = find_max_excluding_zero(vol, 12);
    const int imax = find_max_excluding_zero(cur, 12);
    LOG_INFO("min_vol数组中（0除外）的最小值: %d 最大值: %d", vmin, vmax);
    LOG_INFO("max_cur数组中（0除外）的最大值: %d", imax);
    char text[32];
    std::snprintf(text, sizeof(text), "Min:%hu Max:%hu", static_cast<unsigned short>(vmin),
                  static_cast<unsigned short>(vmax));
    show_about(0, text);
    std::snprintf(text, sizeof(text), "Max:%hu A", static_cast<unsigned short>(imax));
    show_about(1, text);

    char iface[16] = {0};
    const char* path = "无网络通讯";
    // The communication path is told from the name of the default interface alone. Without one the
    // text set above stays, and a name outside the four known ones is shown as unknown.
    if (get_default_net_interface(iface, sizeof(iface)) == 0) {
        LOG_INFO("com_type_str:[%s]", iface);
        const std::string name = iface;
        path = name == "eth0" ? "有线通讯" : name == "wlan0" ? "WIFI通讯" : name == "usb0" ? "4G通讯"
             : name == "lo"   ? "本地通讯" : "未知通讯";
    }
    show_about(2, padded_gbk(path, 16));
    show_about(3, util_get_so_version());
    show_about(5, padded_gbk(set_system.storage_location != 0 ? "外部存储" : "内部存储", 16));
    char mac[18] = {0};
    char padded[32] = {0};
    str_copy_pad_zero(padded, get_mac_address("eth0", mac) == 0 ? mac : "No MAC", sizeof(padded));
    show_about(7, padded);
}

void display_page_set_about(bool from_tick, const iface_tick* tick) {
    // Texts 6, 8 and 9 are filled only here, from the tick; about_product_display leaves them
    // alone. A call without a tick changes nothing.
    if (!from_tick || tick == nullptr) return;
    char padded[32];
    char mac[18] = {0};
    // The length is bounded by the array, so a field filled to its last byte without a terminating
    // zero is still read correctly. The LTE number below is taken the same way.
    const std::string wifi_mac(tick->wifi_mac, strnlen(tick->wifi_mac, sizeof(tick->wifi_mac)));
    if (wifi_mac.empty()) {
        LOG_INFO("wifi_mac is NULL");
        std::snprintf(mac, sizeof(mac), "N/A");
    } else if (format_mac_with_sscanf(wifi_mac.c_str(), mac) != 0) {
        std::snprintf(mac, sizeof(mac), "N/A");
    }
    // Padding to 31 characters makes a short text such as "N/A" write the whole field, as a full
    // address does.
    str_copy_pad_zero(padded, mac, sizeof(padded));
    show_about(8, padded);
    const std::string imei(tick->lte_imei, strnlen(tick->lte_imei, sizeof(tick->lte_imei)));
    str_copy_pad_zero(padded, imei.empty() ? "N/A" : imei.c_str(), sizeof(padded));
    show_about(6, padded);
    char tun[INET_ADDRSTRLEN] = {0};
    if (get_ip_address("tun0", tun) != 0) {
        LOG_INFO("get tun0 ip fail");
        std::snprintf(tun, sizeof(tun), "N/A");
    }
    str_copy_pad_zero(padded, tun, sizeof(padded));
    show_about(9, padded);
}

void num_input_backend_callback(unsigned int addr, unsigned int value) {
    (void)value;
    // The entered code is never written to the log, neither a right nor a wrong one.
    LOG_INFO("num input backend reg 0x%x", addr);
    if (addr != 0x5EF0) {
        LOG_WARN("num input backend reg error :0x%x", addr);
        return;
    }
    // Codes are 16 bits wide, so only the low word of the entered value is compared.
    const uint16_t c = static_cast<uint16_t>(value & 0xFFFF);
    // Stays -1 when no code matches, which leads to the default branch. The loop stops at the
    // first match, and each comparison reads the stored code afresh, so a changed setting counts
    // at the next entry.
    int which = -1;
    for (int i = 0; i < 6 && which < 0; ++i)
        if (c == service_code_value(i)) which = i;
    switch (which) {
    case SERVICE_BACKEND:
        // The back-end menu needs the hidden key sequence as well as its code. With the code alone
        // the page stays, and the state of the four flags is logged to show which part was
        // incomplete.
        if (key_bs_flags_complete()) {
            iface_db_read_system(&set_system);
            backend_mark_stored_type();
            page_jump(21);
            key_bs_flag_clean();
            LOG_INFO("... Into BS Menu ...");
        } else {
            int f[4];
            key_bs_flags(f);
            LOG_WARN("num input backend key error :%d %d %d %d", f[0], f[1], f[2], f[3]);
        }
        break;
    case SERVICE_RESTART: run_restart(false); break;
    case SERVICE_REBOOT: run_reboot(); break;
    case SERVICE_CLEAR: clear_system_flash(); break;
    case SERVICE_NETWORK: page_jump(12); break;
    case SERVICE_SYSTEM_LOG: public_open_system_log(); break;
    default: LOG_WARN("num input backend password error"); break;
    }
    // Reached after every code, right or wrong, so the hidden sequence must be pressed again
    // before the next attempt. An input from another address returns earlier and leaves the flags.
    key_bs_flag_clean();
}

// --- page 16 -----------------------------------------------------------------------------------------

void display_about_info() {
    // Values are read at the moment of the call, and key 36 makes the call before it jumps to page
    // 16. An empty text is replaced with "N/A".
    const std::string host = util_get_hostname();
    show_info(INFO_HOST, host.empty() ? "N/A" : host);
    const std::string software = util_get_krvdevice_version();
    show_info(INFO_SOFTWARE, software.empty() ? "N/A" : software);
    const std::string kernel = util_get_kernel_version();
    show_info(INFO_KERNEL, kernel.empty() ? "N/A" : "Linux version " + kernel);
    const std::string os = util_get_os_info();
    show_info(INFO_OS, os.empty() ? "N/A" : os);

    int hours = 0, minutes = 0;
    util_get_system_uptime(&hours, &minutes);
    char uptime[48];
    // Days appear only from 24 hours on: 50 hours and 7 minutes give 02天02时07分, while 5 hours and
    // 7 minutes give 05时07分.
    if (hours / 24 >= 1)
        std::snprintf(uptime, sizeof(uptime), "%02d天%02d时%02d分", hours / 24, hours % 24, minutes);
    else
        std::snprintf(uptime, sizeof(uptime), "%02d时%02d分", hours % 24, minutes);
    // One byte more than the 16 asked of the conversion, for the terminating zero.
    char gbk[17] = {0};
    util_utf8_to_gbk_size(uptime, gbk, sizeof(gbk), 16);
    show_info(INFO_UPTIME, gbk);

    char iface[16] = {0};
    show_info(INFO_NET, util_get_default_net_interface(iface, sizeof(iface)) == 0 ? iface : "N/A");
    char mac[18] = {0};
    show_info(INFO_ETH_MAC, util_get_mac_address("eth0", mac) == 0 ? mac : "N/A");
    show_info(INFO_CPU, percent(util_get_cpu_usage(100)));
    show_info(INFO_RAM, percent(util_get_ram_usage()));
    show_info(INFO_ROM, storage_usage_text(util_get_rom_usage_shell("/opt")));
}

void key_set_sys_info_callback(unsigned int key) {
    // Only the low byte selects the action: 0x0102 acts like key 2. The log line of an unknown key
    // shows the full value.
    switch (key & 0xFF) {
    case 0:
        page_jump(14);
        break;
    case 1:
        clear_system_flash();
        break;
    case 2:
        run_restart(false);
        break;
    case 3:
        run_reboot();
        break;
    default:
        LOG_ERROR("key_set_sys_info_callback: unknown key:%d", key);
        break;
    }
}

bool clear_system_flash() {
    // Comes before the first step, so a refused call has removed nothing. The caller sees false,
    // the same as after a failed step.
    if (page_refused_while_testing("清除数据")) return false;
    bool all = true;
    for (const clear_step& step : kClearSteps) {
        windows_popup_info_print("%s", step.text);
        // Every step runs even when an earlier one failed, so one unreadable folder does not keep
        // the rest from being cleared. The result is collected in all, and a single failure makes
        // the closing pop-up report failure.
        const bool ok = step.run();
        windows_popup_info_print("%s", ok ? step.done : step.failed);
        all = all && ok;
    }
    // Settings, calibration, templates and the back-end records stay.
    windows_popup_info_print("%s", all ? "   清除存储成功..." : "   清除存储失败...");
    return all;
}

void setting_restart_software() { run_restart(true); }
