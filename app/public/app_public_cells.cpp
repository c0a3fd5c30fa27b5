// Pages 3 (cell list, 16 cells a page) and 5 (cell bar chart, 24 cells a page): their paging, kept in the
// controller's page word so that the device-data path posts the cells of the page shown, and the
// highest- and lowest-cell markers of the bar chart.
#include <algorithm>
#include <cstring>

#include "app/common/app_page_parts.h"
#include "app/public/app_public.h"
#include "app/public/app_public_widgets.h"
#include "app/common/app_display.h"
#include "controller/iface_page.h"
#include "ground/cc_log.h"
#include "utilities/dwin/basic/dwin_page.h"
#include "utilities/dwin/basic/dwin_trans.h"

namespace {

constexpr uint16_t kUnitDataPage = 3;
constexpr uint16_t kUnitBarPage = 5;
constexpr int kBarCells = 24;
constexpr uint16_t kBarMinRow = 0x5540;
constexpr uint16_t kBarMaxRow = 0x5560;

page_list unit_pages;
dwin_num* num_unit_data[50] = {};
dwin_num* num_unit_bar_now_page = nullptr;
dwin_num* num_unit_bar_all_page = nullptr;


// Page 1 of a cell page: the page count for the total, the numbers, the page word.
void first_page(uint16_t page_id, const char* what) {
    const uint16_t total = public_getTotalBatteryNumber();
    unit_pages.now = 1;
    unit_pages.all = page_list_count(total, public_cells_per_page(page_id)) & 0xFF;
    LOG_DEBUG("total_bat_num:%d page_size:%d", total, unit_pages.all);
    public_show_cell_page_numbers(page_id, unit_pages, total);
    LOG_INFO("total_bat_num:%d page_index:%d page_size:%d page_now:%d (%s)", total, unit_pages.now, unit_pages.all,
             page_id, what);
}

}  // namespace

void public_cells_widgets_create() {
    for (int i = 0; i < 50; ++i)
        num_unit_data[i] = gDwin->dwin_ui_num_create(page[kUnitDataPage], static_cast<uint16_t>(0x5300 + i), DWIN_NUM_TYPE_U16);
    gDwin->dwin_ui_interface_create(page[kUnitDataPage], IFACE_ADDR_UNIT_DATA, interface_unit_data_callback);
}

// The cell list's record (0xF002): nothing is done with it.
void interface_unit_data_callback(unsigned char*, unsigned short) {}

void public_bar_widgets_create() {
    dwin_page* p = page[kUnitBarPage];
    for (int i = 0; i < kBarCells; ++i) gDwin->dwin_ui_num_create(p, static_cast<uint16_t>(0x5500 + i), DWIN_NUM_TYPE_U16);
    for (int i = 0; i < 7; ++i) gDwin->dwin_ui_num_create(p, static_cast<uint16_t>(0x5518 + i), DWIN_NUM_TYPE_U16);
    for (int i = 0; i < kBarCells; ++i) {
        gDwin->dwin_ui_num_create(p, static_cast<uint16_t>(0x5520 + i), DWIN_NUM_TYPE_U16);
        gDwin->dwin_ui_num_create(p, static_cast<uint16_t>(kBarMinRow + i), DWIN_NUM_TYPE_U16);
        gDwin->dwin_ui_num_create(p, static_cast<uint16_t>(kBarMaxRow + i), DWIN_NUM_TYPE_U16);
    }
    num_unit_bar_now_page = gDwin->dwin_ui_num_create(p, 0x5539, DWIN_NUM_TYPE_U16);
    num_unit_bar_all_page = gDwin->dwin_ui_num_create(p, 0x553A, DWIN_NUM_TYPE_U16);
}

page_list& public_unit_pages() { return unit_pages; }
uint8_t public_unit_page_index() { return static_cast<uint8_t>(unit_pages.now); }

uint32_t public_cells_per_page(uint16_t page_id) {
    return page_id == kUnitDataPage ? 16 : page_id == kUnitBarPage ? kBarCells : 0;
}

void public_write_page_word(uint16_t page_id, const page_list& list, uint16_t total) {
    iface_display_page_write(static_cast<uint32_t>(page_id & 0xFF) | (list.all & 0xFF) << 8 | (list.now & 0xFF) << 16 |
                             static_cast<uint32_t>(total & 0xFF) << 24);
}

void public_show_cell_page_numbers(uint16_t page_id, const page_list& list, uint16_t total) {
    if (page_id == kUnitDataPage) {
        page_set_num(num_unit_data[48], list.now);
        page_set_num(num_unit_data[49], list.all);
    } else if (page_id == kUnitBarPage) {
        page_set_num(num_unit_bar_now_page, list.now);
        page_set_num(num_unit_bar_all_page, list.all);
    } else {
        return;
    }
    public_write_page_word(page_id, list, total);
}

void public_unit_data_page_index() { first_page(dwin_page_id.load(), "cell list"); }

void public_columu_chart_page_index() { first_page(kUnitBarPage, "bar chart"); }

void interface_unit_column_chart_callback(unsigned char* frame, unsigned short len) {
    if (frame == nullptr || len < 9) return;
    uint16_t words[128];
    std::memset(words, 0, sizeof(words));
    const size_t n = std::min<size_t>({static_cast<size_t>(frame[6]), (len - 9u) / 2, 128});
    std::memcpy(words, frame + 9, 2 * n);
    const uint16_t max_id = words[59], max_vol = words[60], min_id = words[61], min_vol = words[62];
    uint16_t min_row[kBarCells] = {0}, max_row[kBarCells] = {0};
    // A marker on another page of the chart shows neither (and is not logged).
    const bool on_page = max_id < kBarCells && min_id < kBarCells;
    if (on_page) {
        max_row[max_id] = max_vol;
        min_row[min_id] = min_vol;
    }
    // Each row of 24 numbers in one write.
    dwin_var_write(kBarMaxRow, max_row, kBarCells);
    dwin_var_write(kBarMinRow, min_row, kBarCells);
    if (on_page)
        LOG_INFO("max_batv_id:%d max_batv_vol:%d min_batv_id:%d min_batv_vol:%d", max_id, max_vol, min_id, min_vol);
}
