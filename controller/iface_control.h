// Command builders: write a start-parameter block as the start-parameter JSON document and queue it,
// with its command family and action, for the work mode (Corvane::submit_async_cmd).
#pragma once
#include <cstdint>
#include <string>

#include "controller/iface_start_parm.h"
#include "ground/WorkCommands.h"

// The document each builder queues for an action: the block's members in ascending key order on one
// line, or "null" for the actions that carry no parameters; a line feed ends it.
std::string discharger_control_document(uint8_t action, const dsg_start_parm* parm);
std::string charger_control_document(uint8_t action, const chg_start_parm* parm);
std::string cycle_control_document(uint8_t action, const cycle_start_parm* parm);

// The controller's command queue as the command builders and entry points reach it: 1 queued, 0
// refused (another command is queued or running, or there is no controller). The plug-in hands the
// queue in when it is loaded (iface_install_command_queue).
using iface_command_queue = int (*)(int64_t family, int action, const std::string& text);
int iface_submit_command(int64_t family, int action, const std::string& text);
void iface_install_command_queue(iface_command_queue queue);

// 0 queued, 1 refused because another command is queued or running.
int discharger_control(uint8_t action, const dsg_start_parm* parm);
int charger_control(uint8_t action, const chg_start_parm* parm);
int cycle_control(uint8_t action, const cycle_start_parm* parm);
