// The board side of the simulated network, under a board root: the stand-in programs the network
// managers run ("/sbin/udhcpc", "/sbin/ip", "/sbin/ifconfig", "/etc/init.d/S40network"), the two
// interface templates of the board image, and the interface state files they read and write.
//
// Every stand-in appends one line to "/var/log/net-calls.log" (its name and its arguments, separated
// by tabs) and acts only on files below the root. A file "/run/sim/fail-<name>" makes it end with
// status 1, "/run/sim/hang-<name>" makes it hang for ten minutes first.
//
// Interface state: "/sys/class/net/<if>/operstate" and "carrier"; the address of an interface in
// "/run/netif/<if>" ("inet", "netmask" and "gateway" lines); the leases on offer in
// "/run/sim/lease-<if>"; "/run/sim/cable-eth0" while the wired port has a cable; "/proc/net/route".
#pragma once
#include <string>
#include <vector>

#include "SimNetConfig.h"

bool prepare_network_board(const std::string& root, const SimNetConfig& config, std::string& error);

// The call records of the stand-ins, under "/var/log" of the root.
constexpr const char* kNetCallsLog = "net-calls.log";
constexpr const char* kBoardCallsLog = "board-calls.log";

// Writes one stand-in program at `path` below the root: it records its name and arguments in `log`,
// obeys "/run/sim/fail-<name>" and "/run/sim/hang-<name>", then runs the shell text `body`.
bool write_board_standin(const std::string& root, const std::string& path, const std::string& name,
                         const std::string& log, const char* body);
// The host's restart script "/opt/script/kill-krv.sh" and "/sbin/reboot": stand-ins that only record
// their call in "/var/log/board-calls.log", so that nothing a station runs restarts or reboots the
// machine it runs on.
bool prepare_board_programs(const std::string& root, std::string& error);
std::vector<std::vector<std::string>> read_board_calls(const std::string& root);

// The recorded calls, oldest first: each the program name followed by its arguments.
std::vector<std::vector<std::string>> read_net_calls(const std::string& root);
// The same calls, each as one line "name arg arg ...".
std::vector<std::string> read_net_call_lines(const std::string& root);

// Small file helpers of the simulated peers: the whole content, and an atomic replacement.
std::string sim_read_file(const std::string& path);
bool sim_write_file(const std::string& path, const std::string& content);
