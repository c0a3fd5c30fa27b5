// The display side of the discharge commands: the main-page preparation of a start, the handling of
// the work mode's command results and of its automatic-stop notices.
#pragma once
#include <cstdint>

// Text row `row` of the discharge page texts ("" for a row the command path does not use).
const char* dsg_font_row(int row);
// Prepares the main page for a start; returns the continued-test id (0 none).
uint32_t discharger_main_page_init();
// A command result of the discharge family: the action code and the work mode's result (0 success).
void handle_dsg_cmd_result(int action, int result);
// An automatic stop of the discharge family with its stop reason.
int dsg_show_terminate_confirm_dialog(int reason);

// The state text of the main page (what the run key does next) and the seven stop-condition lamps.
extern const char* gbk_dsg_main_state;
extern uint8_t icon_dsg_main_ctl[7];
