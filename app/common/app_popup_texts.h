// The start and stop texts of the message window, one table per test kind (33 GBK rows each; most
// rows padded with blanks to 28 bytes). The operator pages index them directly.
#pragma once

constexpr int FONT_TEMP_ROWS = 33;
extern const char* FONT_DSG_TEMP[FONT_TEMP_ROWS];
extern const char* FONT_CHG_TEMP[FONT_TEMP_ROWS];
extern const char* FONT_CYCLE_TEMP[FONT_TEMP_ROWS];

// Row `row` of a table ("" outside 0-32).
const char* font_temp_row(const char* const* table, int row);
// Row `row` of the discharge, charge and cycle tables.
const char* dsg_font_row(int row);
const char* chg_font_row(int row);
const char* cycle_font_row(int row);
