// The display side of the charge commands: the handling of the work mode's command results and of its
// automatic-stop notices.
#pragma once
#include <cstdint>

#include "app/charge/app_chg_pages.h"

// A command result of the charge family: the action code and the work mode's result (0 success).
void handle_chg_cmd_result(int action, int result);
// An automatic stop of the charge family with its stop reason.
int chg_show_terminate_confirm_dialog(int reason);

// The state text of the main page (what the run key does next); the seven stop-condition lamps that
// the notices light are the main page's (icon_chg_main_ctl).
extern const char* gbk_chg_main_state;
