// Page 17, the alert log: the host's alerts, newest first, nine a page, paged and cleared.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/common/app_page_parts.h"
#include "app/common/app_popup.h"
#include "app/public/app_public.h"
#include "app/public/app_public_widgets.h"
#include "app/common/app_display.h"
#include "controller/util.h"
#include "database/Sqlite_db.h"
#include "ground/cc_log.h"

namespace {

// Shows the alert log by reading one page of rows from the database at a time and writing them
// into nine fixed rows of widgets. The widgets must exist before the log is opened or a key
// arrives. Opening the log recounts the pages, and the paging keys move the position in
// alert_pages; both then redraw through display_log_list, which queries the database afresh on
// each call.
constexpr uint32_t kAlertRows = 9;
page_list alert_pages;

dwin_num* num_log_id[kAlertRows] = {};
dwin_num* num_log_page_now = nullptr;
dwin_num* num_log_page_all = nullptr;
dwin_gbk* gbk_log_head[kAlertRows] = {};
dwin_gbk* gbk_log_info[kAlertRows] = {};
dwin_gbk* gbk_log_time[kAlertRows] = {};

// A UTF-8 text of the database as GBK within `max` bytes.
std::string gbk_within(const std::string& utf8, uint16_t max) {
    // Larger than the longest limit passed in, 48 bytes, which leaves room for the terminator.
    char out[64] = {0};
    // A failed conversion gives an empty text instead of a partly filled buffer.
    if (util_utf8_to_gbk_size(utf8.c_str(), out, sizeof(out), max) < 0) out[0] = '\0';
    return out;
}

void redraw() { display_log_list(alert_pages.now, alert_pages.all); }

void key_alert_back(unsigned) { page_jump(2); }
void key_alert_prev(unsigned) {
    page_list_prev(alert_pages, false);
    redraw();
}
void key_alert_next(unsigned) {
    page_list_next(alert_pages, false);
    redraw();
}
void key_alert_clear(unsigned) {
    windows_popup_info_print("开始清除日志中...");
    const bool ok = SqliteDbHolder::Instance().AlertDeleteAll();
    // The result only selects the message; the list is redrawn either way, so after a failed
    // delete the remaining alerts are shown.
    windows_popup_info_print("%s", ok ? "日志清除成功" : "日志清除失败");
    LOG_INFO("log clean.");
    redraw();
}

const page_key kAlertKeys[] = {{0, key_alert_back}, {1, key_alert_prev}, {2, key_alert_next}, {3, key_alert_clear}};

// "YY.MM.DD-hh:mm:ss" (the year modulo 2000), or "NULL" for an alert without the time.
void format_alert_datetime(const odb::nullable<boost::posix_time::ptime>& value, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return;
    // A special value such as not-a-date-time has no calendar fields to print, so it is treated
    // like a missing one.
    if (value.null() || value->is_special()) {
        std::snprintf(buffer, static_cast<size_t>(size), "NULL");
        return;
    }
    const boost::posix_time::ptime& t = *value;
    const auto d = t.date();
    const auto h = t.time_of_day();
    // 2024 gives 24. The remainders by 100 hold every field to two digits, so the text is always
    // 17 characters and fits the 20 reserved for it on the page.
    const int year = static_cast<int>(d.year()) % 2000 % 100;
    std::snprintf(buffer, static_cast<size_t>(size), "%02d.%02d.%02d-%02d:%02d:%02d", year,
                  static_cast<int>(d.month()) % 100, static_cast<int>(d.day()) % 100,
                  static_cast<int>(h.hours()) % 100, static_cast<int>(h.minutes()) % 100,
                  static_cast<int>(h.seconds()) % 100);
}

}  // namespace

void public_alert_widgets_create() {
    dwin_page* p = page[17];
    for (uint32_t i = 0; i < kAlertRows; ++i)
        num_log_id[i] = gDwin->dwin_ui_num_create(p, static_cast<uint16_t>(0x6100 + i), DWIN_NUM_TYPE_U16);
    num_log_page_now = gDwin->dwin_ui_num_create(p, 0x6109, DWIN_NUM_TYPE_U16);
    num_log_page_all = gDwin->dwin_ui_num_create(p, 0x610A, DWIN_NUM_TYPE_U16);
    gDwin->dwin_ui_button_create(p, 0x610F, key_alert_show_callback);
    for (uint32_t i = 0; i < kAlertRows; ++i) {
        // The address steps equal the text lengths, so neighbouring rows do not overlap: nine
        // heads of 0x20 from 0x6110 end exactly at 0x6230, where the info texts begin.
        gbk_log_head[i] = gDwin->dwin_ui_gbk_create(p, static_cast<uint16_t>(0x6110 + 0x20 * i), 32);
        gbk_log_info[i] = gDwin->dwin_ui_gbk_create(p, static_cast<uint16_t>(0x6230 + 0x30 * i), 48);
        gbk_log_time[i] = gDwin->dwin_ui_gbk_create(p, static_cast<uint16_t>(0x6400 + 0x14 * i), 20);
    }
}

uint32_t public_alert_page_now() { return alert_pages.now; }
uint32_t public_alert_page_all() { return alert_pages.all; }

void public_open_system_log() {
    const int count = SqliteDbHolder::Instance().AlertGetAllNum();
    // A negative count from the database is taken as an empty log. Only the page count is renewed
    // here; the current page stays as it was.
    alert_pages.all = page_list_count(static_cast<uint32_t>(count > 0 ? count : 0), kAlertRows);
    // Fills the rows before the jump, so the new entries are written before page 17 is requested.
    redraw();
    page_jump(17);
    LOG_DEBUG("key_public_button_callback JUMP to SYSTEM_LOG");
}

void display_log_list(uint32_t page_now, uint32_t page_all) {
    Sqlite_db& db = SqliteDbHolder::Instance();
    const int count = db.AlertGetAllNum();
    LOG_DEBUG("DATA ALL:%d NOW PAGE:%d ALL PAGE:%d", count, page_now, page_all);
    // A local list, so that the offset follows the page_now argument and not the stored position.
    page_list at;
    at.now = page_now;
    const uint32_t first = page_list_offset(at, kAlertRows);
    const auto rows = db.AlertGetList(static_cast<int>(first), static_cast<int>(kAlertRows));
    // Used for the log line only: page 2 of 12 alerts gives min(18, 12) = 12.
    const uint32_t end = std::min<uint32_t>(page_now * kAlertRows, static_cast<uint32_t>(count > 0 ? count : 0));
    LOG_DEBUG("TEST now_page:%d all_page:%d data_len:%d start_index:%d end_index:%d", page_now, page_all,
              static_cast<int>(rows.size()), first, end);
    // Counts rows written, not rows fetched, so an empty pointer in the result leaves no gap on
    // the page.
    uint32_t i = 0;
    for (const auto& row : rows) {
        if (i >= kAlertRows) break;
        if (!row) continue;
        char added[32], restored[32];
        format_alert_datetime(row->added_datetime, added, sizeof(added));
        // The restore time goes to the log only; the page shows the time the alert was added.
        format_alert_datetime(row->restore_datetime, restored, sizeof(restored));
        LOG_INFO("id:%d data_id:%d level:%d signal_name:%s added_datetime:%s restore_datetime:%s", row->id,
                 row->data_id, row->level, row->signal_name.c_str(), added, restored);
        page_set_num(num_log_id[i], row->id);
        page_show_gbk(gbk_log_head[i], gbk_within(row->signal_name, 32).c_str());
        page_show_gbk(gbk_log_info[i], gbk_within(row->subject, 48).c_str());
        page_show_gbk(gbk_log_time[i], added);
        ++i;
    }
    // Clears the rows left over, which would otherwise keep entries of the page shown before: with
    // four alerts fetched, rows 4 to 8 are blanked.
    for (; i < kAlertRows; ++i) {
        page_set_num(num_log_id[i], 0);
        page_show_gbk(gbk_log_head[i], " ");
        page_show_gbk(gbk_log_info[i], " ");
        page_show_gbk(gbk_log_time[i], " ");
    }
    page_set_num(num_log_page_now, page_now);
    page_set_num(num_log_page_all, page_all);
}

void key_alert_show_callback(unsigned int key) {
    LOG_DEBUG("key_alert_show_callback,val:%d", key);
    if (!page_key_run(kAlertKeys, key)) LOG_WARN("key_alert_show_callback: no key %u on the page", key);
}
