// Command entry points shared by the display keys, the host's remote commands and the Modbus server.
// Each takes the start-parameter lock around building its block and queuing the command, so a queued
// command never carries a block mixed from two callers.
#pragma once
#include <cstdint>
#include <mutex>

#include "controller/iface_start_parm.h"

// The lock of the start-parameter blocks (held by each entry point while it builds and submits).
std::mutex& app_start_parm_mutex();

// Operation 1 start, 2 stop, 3 continue, 4 exit. 0 queued, 1 refused (busy or not a command).
int discharger_ctrl(int cmd, uint32_t tmp_index, dsg_start_parm* parm);
int charger_ctrl(int cmd, uint32_t tmp_index, chg_start_parm* parm);
// Operation 1-4 as above; below 1 queues nothing and gives 0.
int cycle_ctrl(int cmd, uint32_t dsg_index, uint32_t chg_index, uint8_t order, uint16_t interval,
               uint16_t repeat);
// Online models: 1 start, 2 stop, 3 continue, 4 online charge, 5 exit.
int zephon_ctrl(int cmd, uint32_t tmp_index, struct ups_start_parm* parm);

// The discharge, charge and online main page prepared for a start (by its page module, once that is
// set up: the mode name, the lamps dark) and the start notice shown; the continued-test id, which
// turns the start into a resume (0 none).
uint32_t discharger_main_page_init();
uint32_t charger_main_page_init();
uint32_t ups_main_page_init();
