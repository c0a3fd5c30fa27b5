// The record list behind page 32 and the record page 33: the choice of template and kind, the
// records of that choice, the paging and the ticked rows, and how a page of them is shown.
//
// The list is read again whenever the stored records change (a test adds one, a delete removes
// some): the records are then the stored ones, the ticks are cleared and the page index is kept
// within the pages that exist. Every row of a page is checked against the list before it is used.
#pragma once
#include <cstdint>
#include <vector>

#include "controller/manage_data.h"
#include "ground/cc_log.h"

// Logs a failed check as an error line and goes on.
#define MANAGE_ASSERT(expr) \
    do { \
        if (!(expr)) LOG_ERROR("Assertion failed: %s (%s:%d)", #expr, "app/app_manage", __LINE__); \
    } while (0)

extern uint8_t chose_battery_pack;  // chosen template 1-8 (0 none)
extern uint8_t chose_dsg_or_chg;    // chosen kind: 1 discharge, 2 charge (0 none)
extern uint8_t chose_data_pack;     // ticked rows of the page shown: bit r = row r
extern uint16_t len_max;            // records in m_data
extern uint16_t page_now;           // the list page shown, from 1
extern uint16_t page_max;           // pages of the list (0 when it is empty)
extern std::vector<manage_data> m_data;

// Local time of t as "%Y.%m.%d %H:%M:%S" / "%Y%m%d%H%M%S"; the strftime result, or 0 with buf
// emptied when the time cannot be converted.
int format_timestamp(int64_t t, char* buf, uint32_t size);
int format_timestamp_yyyymmdd(int64_t t, char* buf, uint32_t size);

// Pages needed for len records, eight a page.
uint16_t manage_page_count(uint16_t len);
// Records on list page `page` (1-based) of a list of len records: 0-8.
int manage_rows_on_page(uint16_t page, uint16_t len);

// Reads the records of the chosen template and kind (none when either is missing) into m_data,
// counts the pages and keeps page_now within them (at least 1 when the list is not empty).
void manage_list_read();
// Reads the list again, shows its page and clears the ticks; used after the records changed.
void manage_list_rebuild();
// True when the records changed since the list was read: the list is then rebuilt and shown.
bool manage_list_refresh();
// The same for an action on the ticked rows, which then must not go on: the operator is told to
// choose again.
bool manage_list_stale();

// Shows list page n of pmax (len records) with the ticks cleared.
void display_data_list(uint16_t n, uint16_t pmax, uint16_t len);
// Fills page 33 with the record.
void display_data_info(const manage_data* d);

// A ticked row of the page shown and its record.
struct ManageRow {
    uint8_t row;  // 0-7
    const manage_data* record;
};
// The ticked rows that hold a record of the list, in row order.
std::vector<ManageRow> manage_ticked_rows();
// The selected record: the one of the lowest ticked row; null when no row holds one.
const manage_data* manage_selected_record();
