// The display side of the charge commands: the main-page preparation of a start, the handling of the
// work mode's command results and of its automatic-stop notices.
#pragma once
#include <cstdint>

// Text row `row` (0-32) of the charge page texts ("" outside the table).
const char* chg_font_row(int row);
// Prepares the main page for a start; returns the continued-test id (0 none).
uint32_t charger_main_page_init();
// A command result of the charge family: the action code and the work mode's result (0 success).
void handle_chg_cmd_result(int action, int result);
// An automatic stop of the charge family with its stop reason.
int chg_show_terminate_confirm_dialog(int reason);

// The state text of the main page (what the run key does next) and the seven stop-condition lamps.
extern const char* gbk_chg_main_state;
extern uint8_t icon_chg_main_ctl[7];
