// System utilities: clock and date handling, uptime, network interface facts, USB mount state, CPU,
// RAM and storage usage, UTF-8 to GBK conversion, version texts, restart and reboot, and the
// communication age of a module as the host records it. Diagnostics go to standard error; failures
// are reported by the result. Fixed board paths are resolved through board_path().
#pragma once
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include "KRVDeviceIoControl.h"
#include "utilities/dwin/basic/dwin_rtc.h"

// Local time "%Y-%m-%d %H:%M:%S" into out (at least 21 bytes); the number of characters written.
int util_get_system_time(char* out);
// 0 fresh, 1 silent for longer than limit_s, 5 no (readable) time recorded.
int util_get_device_comm_status(const std::shared_ptr<KRVDeviceIoControl>& io, int data_id, uint32_t limit_s);
bool util_get_usb_mount_status(const std::string& mount_point, const std::string& device_part);
void util_get_system_uptime(int* hours, int* minutes);

// "YYYY.MM.DD" (2000-2100) and "HH;MM;SS"; 1 parsed, 0 rejected (outputs unchanged).
int util_date_parse(const char* text, struct tm* out);
int util_time_parse(const char* text, struct tm* out);
int util_parse_date_to_rtc(const char* text, dwin_rtc* out);
int util_parse_time_to_rtc(const char* text, dwin_rtc* out);
// The board's restart script, reboot program and, under a board root, the record of requested clock
// settings (board paths).
constexpr const char* kRestartScriptPath = "/opt/script/kill-krv.sh";
constexpr const char* kRebootProgramPath = "/sbin/reboot";
constexpr const char* kClockRecordPath = "/var/log/clock-set.log";

// 1 system clock and real-time clock set, 0 failure. Under a board root the machine's clocks are left
// alone: the requested time is appended to the clock record ("%Y-%m-%d %H:%M:%S" a line) instead.
int util_set_system_time(const struct tm* t);

int util_get_default_net_interface(char* out, unsigned size);
int util_get_mac_address(const char* iface, char* out);
// The IPv4 address of an interface as dotted text (out: 16 bytes); -1 when it has none or on a failure.
int util_get_ip_address(const char* iface, char* out);
int util_utf8_to_gbk(const char* text, char* out, unsigned size);
int util_utf8_to_gbk_size(const char* text, char* out, unsigned size, uint16_t limit);

// Exit status of the host restart script / the reboot program, both run through the board root from an
// argument vector; -1 when it did not end within 30 s or could not be started (which also writes the
// line "执行脚本失败: 无法启动子进程" or "执行重启命令失败: 无法启动子进程" to standard error).
int util_restart_software_krvk();
int util_restart_hardware_reboot();

std::string util_get_os_info();
std::string util_get_hostname();
std::string util_get_kernel_version();
std::pair<uint64_t, uint64_t> util_read_cpu_times();  // idle, total
double util_get_cpu_usage(int interval_ms);
double util_get_ram_usage();
// Use percentage of the file system holding path; -1 failure. Both read the file-system statistics;
// the first takes a board path (resolved through the board root) and gives the figure df prints (the
// superuser's reserve left out), the second a path as it stands and the share of the whole size.
double util_get_rom_usage_shell(const std::string& path);
double util_get_rom_usage(const std::string& path);
bool util_split_url(const std::string& url, std::string& host, std::string& port, std::string& path);
std::string util_get_krvdevice_version();
// Carrier state of a network interface; -1 failure or a name that is not a plain interface name.
int util_get_eth_carrier(const char* iface);
std::string util_get_so_version();

// True for a name usable inside "/sys/class/net/<name>/": 1-15 characters, no "/", not "." or "..".
bool util_net_interface_name_ok(const char* iface);
