// The display side of the online commands: the handling of the work mode's command results and of the
// automatic-stop notices of an online discharge and an online charge.
#pragma once

// A command result of the online family: the action code and the work mode's result (0 success).
void handle_ups_cmd_result(int action, int result);
// Automatic stops of an online discharge and of an online charge, with their stop reason.
int ups_dsg_show_terminate_confirm_dialog(int reason);
int ups_chg_show_terminate_confirm_dialog(int reason);
