/*
 * Loads the stored records of one template and kind into m_data and maps the eight display rows to
 * them and back. A read saves the choice and the database generation, fills m_data, then derives
 * len_max, page_max and page_now in that order; display_data_list draws a page from these and
 * drops the ticks. When the saved generation differs from the database's, the list is read and
 * drawn again. Ticks become pointers into m_data, so an action runs the stale check before it
 * collects rows: a later read would invalidate them.
 */
#include "app/records/app_manage_list.h"
#include "app/common/app_page_parts.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/records/app_manage_texts.h"
#include "app/records/app_manage_widgets.h"
#include "app/common/app_popup.h"
#include "app/common/app_display.h"
#include "database/Sqlite_db.h"
#include "utilities/dwin/basic/dwin_charset.h"

uint8_t chose_battery_pack = 0;
uint8_t chose_dsg_or_chg = 0;
uint8_t chose_data_pack = 0;
uint16_t len_max = 0;
uint16_t page_now = 1;
uint16_t page_max = 1;
std::vector<manage_data> m_data;

namespace {
// The choice the list was read with, and the records' state it reflects.
uint8_t list_pack = 0;
uint8_t list_kind = 0;
uint32_t list_generation = 0;

// The blanks are as long as the text fields they are written to (24 and 16 bytes), so they cover
// whatever a row showed before.
const char kBlankRow[] = "                        ";  // 24
const char kBlankName[] = "                ";        // 16

int format_local(int64_t t, const char* format, char* buf, uint32_t size) {
    if (buf == nullptr || size == 0) return 0;
    const time_t tt = static_cast<time_t>(t);
    std::tm tm;
    // The cast back detects a time that time_t cannot hold, which would otherwise be formatted as
    // a different date.
    if (static_cast<int64_t>(tt) != t || localtime_r(&tt, &tm) == nullptr) {
        buf[0] = '\0';
        return 0;
    }
    return static_cast<int>(std::strftime(buf, size, format, &tm));
}

// The text of a list row: the kind, the start time and either the file-name suffix or the duration.
void row_text(const manage_data& d, char* out, size_t size) {
    const bool charge = d.data_type == 1;
    char when[20];  // "YYYY.MM.DD hh:mm:ss", or strftime leaves it empty
    // Both forms fit the caller's 24 bytes. Online, a test_time of 5400 s ends the row in
    // "T01:30"; otherwise the 19-byte start time, the letter and the three-letter suffix make 23
    // bytes plus the terminator.
    if (model_is_online(device_model)) {
        format_timestamp_yyyymmdd(d.begin_time, when, sizeof(when));
        std::snprintf(out, size, charge ? "C%sT%02d:%02d" : "F%sT%02d:%02d", when, static_cast<int>(d.test_time / 3600),
                      static_cast<int>(d.test_time % 3600 / 60));
    } else {
        format_timestamp(d.begin_time, when, sizeof(when));
        std::snprintf(out, size, charge ? "C%sCDY" : "F%sFDY", when);
    }
}

// The battery group name of a row (online models only), at most 15 bytes cut on a character.
void group_name_text(const manage_data& d, int index, char* out) {
    // The stored name may fill its array without a terminator, so its length is bounded by the
    // array. `out` must hold 17 bytes, because the blank name is copied with its terminator.
    const size_t stored = strnlen(d.ups_bat_group_name, sizeof(d.ups_bat_group_name));
    if (!model_is_online(device_model) || stored == 0) {
        LOG_DEBUG("warn: model_name null or empty, index=%d\n", index);
        std::memcpy(out, kBlankName, sizeof(kBlankName));
        return;
    }
    const size_t n = dwin_gbk_fit(d.ups_bat_group_name, stored, 15);
    std::memcpy(out, d.ups_bat_group_name, n);
    out[n] = '\0';
}

// The upper bound comes first: with page_now 3 and two pages left, page 2 is shown. An empty list
// has page_max 0 and takes page_now to 0; the second line brings it back to 1 once there are
// records again.
void clamp_page() {
    if (page_now > page_max) page_now = page_max;
    if (len_max > 0 && page_now < 1) page_now = 1;
}

// Saturated to 16 bits.
uint16_t u16_of(uint64_t v) { return v > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(v); }
}  // namespace

int format_timestamp(int64_t t, char* buf, uint32_t size) { return format_local(t, "%Y.%m.%d %H:%M:%S", buf, size); }

int format_timestamp_yyyymmdd(int64_t t, char* buf, uint32_t size) { return format_local(t, "%Y%m%d%H%M%S", buf, size); }

uint16_t manage_page_count(uint16_t len) { return static_cast<uint16_t>(page_list_count(len, MANAGE_LIST_ROWS)); }

int manage_rows_on_page(uint16_t page, uint16_t len) {
    if (page < 1) return 0;
    // Signed arithmetic lets a page past the end go negative instead of wrapping. Of 20 records,
    // page 3 has 20 - 16 = 4 rows, and page 4 gives -4, hence none.
    const long left = static_cast<long>(len) - static_cast<long>(page - 1) * MANAGE_LIST_ROWS;
    return left <= 0 ? 0 : (left >= MANAGE_LIST_ROWS ? MANAGE_LIST_ROWS : static_cast<int>(left));
}

void manage_list_read() {
    list_pack = chose_battery_pack;
    list_kind = chose_dsg_or_chg;
    // Taken before the records are read: a change that lands during the read leaves an older
    // generation here, so the next refresh reads again. Taken afterwards, it would hide that
    // change.
    list_generation = SqliteDbHolder::Instance().ManageGeneration();
    if (list_pack == 0 || list_kind == 0) {
        m_data.clear();
        len_max = 0;
    } else {
        // The choices count from 1 so that 0 can mean none, while the database counts from 0:
        // template 3 with kind 2 is read as template id 2, data type 1 (charge).
        len_max = manage_db_read_tempid_datatype(static_cast<uint8_t>(list_pack - 1), static_cast<uint8_t>(list_kind - 1),
                                                 m_data);
    }
    page_max = manage_page_count(len_max);
    clamp_page();
}

void manage_list_rebuild() {
    // The list keeps the choice it was read with, even when page 30's choice changed since.
    const uint8_t pack = chose_battery_pack, kind = chose_dsg_or_chg;
    // manage_list_read takes its choice from the globals, so the list's own choice is put there
    // for the read and page 30's is restored afterwards.
    chose_battery_pack = list_pack;
    chose_dsg_or_chg = list_kind;
    manage_list_read();
    chose_battery_pack = pack;
    chose_dsg_or_chg = kind;
    display_data_list(page_now, page_max, len_max);
}

bool manage_list_refresh() {
    // An unchanged generation returns without touching the display, so the operator's ticks
    // survive.
    if (list_generation == SqliteDbHolder::Instance().ManageGeneration()) return false;
    LOG_INFO("manage: the stored records changed, the list is read again");
    manage_list_rebuild();
    return true;
}

bool manage_list_stale() {
    // The rebuild has already cleared the ticks, and other records may now stand in the rows that
    // were ticked. A caller that gets true has to drop its action.
    if (!manage_list_refresh()) return false;
    windows_popup_info_print("数据已更新,请重新选择");
    return true;
}

void display_data_list(uint16_t n, uint16_t pmax, uint16_t len) {
    const int rows = manage_rows_on_page(n, len);
    // Icons 8 and 9 mark the kind, discharge and charge; with no kind chosen they keep their
    // state.
    if (chose_dsg_or_chg == 1 || chose_dsg_or_chg == 2) {
        page_set_icon(icon_data_list[8], chose_dsg_or_chg == 1 ? 1 : 0);
        page_set_icon(icon_data_list[9], chose_dsg_or_chg == 2 ? 1 : 0);
    }
    // The tick bits, the row icons and the row inputs are reset together, so that what the page
    // shows agrees with what manage_ticked_rows reads.
    chose_data_pack = 0;
    for (int r = 0; r < MANAGE_LIST_ROWS; ++r) {
        page_set_icon(icon_data_list[r], 0);
        manage_set_input(num_input_data_list[r], 0);
        // Page 2, row 3 is index 11. On page 0 of an empty list the index wraps to a huge value,
        // but `rows` is 0 then and the index is not used.
        const size_t index = static_cast<size_t>(n - 1) * MANAGE_LIST_ROWS + static_cast<size_t>(r);
        // `rows` comes from the caller's len, so the index is checked against the list itself too.
        // Rows without a record are overwritten with blanks, or a short last page would keep the
        // previous page's texts.
        if (r < rows && index < m_data.size()) {
            char text[24];
            row_text(m_data[index], text, sizeof(text));
            char name[17];
            group_name_text(m_data[index], static_cast<int>(index), name);
            manage_show_text(gbk_info_list[r], text);
            manage_show_text(gbk_model_name[r], name);
        } else {
            manage_show_text(gbk_info_list[r], kBlankRow);
            manage_show_text(gbk_model_name[r], kBlankName);
        }
    }
    page_set_num(num_data_list_prev, n);
    page_set_num(num_data_list_next, pmax);
}

void display_data_info(const manage_data* d) {
    if (d == nullptr) return;
    manage_show_text(gbk_data_info[0], data_type_text(d->data_type));
    char text[32];
    format_timestamp(d->begin_time, text, sizeof(text));
    manage_show_text(gbk_data_info[1], text);
    // A record of no time at all is shown as one minute.
    const uint64_t s = d->test_time == 0 ? 60 : d->test_time;
    // 3725 s reads 01:02:05. Hours are not wrapped into days, so a long test shows more than two
    // hour digits.
    std::snprintf(text, sizeof(text), "%02llu:%02u:%02u", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned>(s % 3600 / 60), static_cast<unsigned>(s % 60));
    manage_show_text(gbk_data_info[2], text);
    manage_show_text(gbk_data_info[3], stop_reason_text(d->stop_reason));
    // Multiplied in 64 bits and then capped: a current of 7000 gives 70000 and is sent as 65535,
    // where a plain cast would wrap to 4464.
    page_set_num(num_data_info_cur, u16_of(static_cast<uint64_t>(d->current) * 10u));
    // The record holds ampere-hours; the page shows hundredths of them.
    const double cap = static_cast<double>(d->capacity) * 100.0;
    // The negated comparison also catches NaN. Both bounds are needed because converting a double
    // outside the range of uint32_t is undefined; 12.5 Ah becomes 1250.
    const uint32_t cap_word = !(cap > 0.0) ? 0u : (cap >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(cap));
    manage_set_u32(num_data_info_cap, cap_word);
}

// The pointers refer to elements of m_data and hold until the list is read again. A ticked row
// below the last record is skipped.
std::vector<ManageRow> manage_ticked_rows() {
    std::vector<ManageRow> rows;
    const int on_page = manage_rows_on_page(page_now, len_max);
    for (int r = 0; r < MANAGE_LIST_ROWS; ++r) {
        if ((chose_data_pack & (1u << r)) == 0) continue;
        const size_t index = static_cast<size_t>(page_now - 1) * MANAGE_LIST_ROWS + static_cast<size_t>(r);
        if (r < on_page && index < m_data.size()) rows.push_back({static_cast<uint8_t>(r), &m_data[index]});
    }
    return rows;
}

const manage_data* manage_selected_record() {
    const std::vector<ManageRow> rows = manage_ticked_rows();
    // Rows are collected in ascending order, so the front is the lowest tick. The pointer outlives
    // the local vector because it points into m_data.
    return rows.empty() ? nullptr : rows.front().record;
}
