// What the files of the shared pages share among themselves: the online openers, the widget set-ups of
// the cell pages and the alert log, and the paging state of the cell pages.
#pragma once
#include <cstdint>

#include "app/common/app_page_parts.h"

void public_cells_widgets_create();
void public_bar_widgets_create();
void public_alert_widgets_create();

// The page index and page count of the cell list and the bar chart (one value for both pages).
page_list& public_unit_pages();
// Cells a page: 16 on page 3, 24 on page 5, 0 on any other page.
uint32_t public_cells_per_page(uint16_t page_id);
// Stores the controller's page word: page id, page count, page index, low 8 bits of the cell count.
void public_write_page_word(uint16_t page_id, const page_list& list, uint16_t total);
// Shows the page index and count on page 3 or 5 and stores the page word again; other pages nothing.
void public_show_cell_page_numbers(uint16_t page_id, const page_list& list, uint16_t total);
