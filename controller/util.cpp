/*
 * Gathers facts about the board from the kernel's text files, system calls and the module cache,
 * and sets the clocks or restarts the system. No state is kept between calls; what the functions
 * share is the strict date and time parsing, the interface request and the child-process runner.
 * Fixed paths go through board_path, so a board root redirects them, while the interface requests
 * and util_get_rom_usage address the machine itself. Failure takes different forms: 0, -1, an
 * empty or an error text, or outputs left untouched.
 */
#include "controller/util.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iconv.h>
#include <linux/rtc.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

#include "export/ExportLocation.h"
#include "ground/BoardPath.h"
#include "ground/BuildStamp.h"
#include "ground/ChildProcess.h"

namespace {

// Reads n characters without looking for the end of the text, so the caller must have checked the
// length first.
bool all_digits(const char* p, int n) {
    for (int i = 0; i < n; ++i)
        if (p[i] < '0' || p[i] > '9') return false;
    return true;
}

// Does no checking itself: the parsers run all_digits first, and with at most four digits the int
// cannot overflow.
int number(const char* p, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
    return v;
}

// The century rule matters at both ends of the accepted years: 2000 is a leap year, 2100 is not.
bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m indexes the table and must be 1 to 12; parse_date checks that before it calls.
int month_days(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

// On false the outputs may already hold the rejected numbers, so the callers parse into locals and
// copy them only after success.
bool parse_date(const char* text, int& y, int& m, int& d) {
    // The exact length is tested first because the fixed offsets below rely on it.
    if (text == nullptr || std::strlen(text) != 10 || text[4] != '.' || text[7] != '.') return false;
    if (!all_digits(text, 4) || !all_digits(text + 5, 2) || !all_digits(text + 8, 2)) return false;
    y = number(text, 4);
    m = number(text + 5, 2);
    d = number(text + 8, 2);
    if (y < 2000 || y > 2100 || m < 1 || m > 12) return false;
    // A 29 February passes for 2024, where the month has 29 days, and fails for 2023, where it has
    // 28.
    return d >= 1 && d <= month_days(y, m);
}

bool parse_time(const char* text, int& h, int& mi, int& s) {
    if (text == nullptr || std::strlen(text) != 8 || text[2] != ';' || text[5] != ';') return false;
    if (!all_digits(text, 2) || !all_digits(text + 3, 2) || !all_digits(text + 6, 2)) return false;
    h = number(text, 2);
    mi = number(text + 3, 2);
    s = number(text + 6, 2);
    // Digits alone cannot give a negative number, so upper bounds are enough. A leap second of 60
    // is refused.
    return h <= 23 && mi <= 59 && s <= 59;
}

struct tm local_now() {
    std::time_t now = std::time(nullptr);
    struct tm t;
    std::memset(&t, 0, sizeof(t));
    // localtime_r fills this function's own struct; localtime would use a static buffer that
    // another thread could overwrite.
    localtime_r(&now, &t);
    return t;
}

// The board's programs run from an argument vector found through the board root (never through a shell
// or the search path), so that under a board root only its stand-ins can run. The exit status, 127 when
// the program could not be executed, -1 when it did not end in time or no child could be started; the
// last also writes `not_started` to standard error. It is no exception: the callers are page handlers
// of the display thread, where one that nobody catches would end the host process.
int run_board_program(const char* board_file, const char* name, int limit_ms, const char* not_started) {
    // The file to run is resolved through the board root, while name goes into the argument vector
    // unchanged.
    const ChildResult r = run_child(board_path(board_file), {name}, limit_ms);
    if (!r.started) std::fprintf(stderr, "%s\n", not_started);
    if (!r.started || !r.exited) return -1;
    return r.status;
}

// Under a board root the clocks of the machine are never set: the requested local time is appended to
// the board's clock record instead, where the station can read it.
int record_requested_time(const struct tm& t) {
    const std::string path = board_path(kClockRecordPath);
    const std::string dir = path.substr(0, path.rfind('/'));
    std::string partial;
    // mkdir makes one level at a time: for /r/var/log this creates /r, then /r/var, and on npos
    // the whole path. Starting at 1 skips the leading slash. The results are ignored because a
    // level that exists fails too; a level that is really missing shows when the file cannot be
    // opened.
    for (size_t p = dir.find('/', 1); ; p = dir.find('/', p + 1)) {
        partial = dir.substr(0, p);
        mkdir(partial.c_str(), 0755);
        if (p == std::string::npos) break;
    }
    char line[32];
    if (std::strftime(line, sizeof(line), "%Y-%m-%d %H:%M:%S\n", &t) == 0) return 0;
    FILE* f = std::fopen(path.c_str(), "a");
    if (f == nullptr) {
        std::perror("open clock record");
        return 0;
    }
    const bool ok = std::fputs(line, f) >= 0;
    // fclose comes first so that it runs whatever the write gave. Buffered text may fail only when
    // it is flushed on closing, so success needs both.
    return std::fclose(f) == 0 && ok ? 1 : 0;
}

}  // namespace

int util_get_system_time(char* out) {
    if (out == nullptr) return 0;
    struct tm t = local_now();
    // A four-digit year gives 19 characters and a terminator, within the 21 bytes the caller must
    // provide.
    return static_cast<int>(std::strftime(out, 21, "%Y-%m-%d %H:%M:%S", &t));
}

int util_get_device_comm_status(const std::shared_ptr<KRVDeviceIoControl>& io, int data_id, uint32_t limit_s) {
    if (!io) return 5;
    const std::string key = std::to_string(data_id) + ":time";
    const long long now = static_cast<long long>(std::time(nullptr));
    std::string value;
    if (!io->GetCache(key, value)) return 5;
    // A value that is not a decimal count of seconds counts as no recorded time.
    const char* begin = value.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a leftover ERANGE would
    // reject a good value.
    errno = 0;
    const long long t = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE) return 5;
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
    if (*end != '\0') return 5;
    // With a limit of 60 an age of 60 s is still fresh and 61 s is silent. A recorded time ahead
    // of the clock gives a negative age and so also counts as fresh.
    return (now - t) > static_cast<long long>(limit_s) ? 1 : 0;
}

bool util_get_usb_mount_status(const std::string& mount_point, const std::string& device_part) {
    return isUsbMounteds(mount_point, device_part);
}

// Both outputs stay untouched on failure, so a caller needs to preset them.
void util_get_system_uptime(int* hours, int* minutes) {
    FILE* f = std::fopen(board_path("/proc/uptime").c_str(), "r");
    if (f == nullptr) {
        std::perror("Failed to open /proc/uptime");
        return;
    }
    double seconds = 0.0;
    const int n = std::fscanf(f, "%lf", &seconds);
    std::fclose(f);
    if (n != 1) return;
    // 93784.5 s gives 26 hours and 3 minutes; the hours are not folded into days.
    const long h = static_cast<long>(seconds / 3600.0);
    const long m = static_cast<long>((seconds - static_cast<double>(h) * 3600.0) / 60.0);
    if (hours) *hours = static_cast<int>(h);
    if (minutes) *minutes = static_cast<int>(m);
}

int util_date_parse(const char* text, struct tm* out) {
    int y, m, d;
    if (out == nullptr || !parse_date(text, y, m, d)) return 0;
    // The time of day stays the current one; only the date is replaced.
    struct tm t = local_now();
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_isdst = -1;
    // Besides checking the date, mktime fills in the weekday and the day of the year.
    if (std::mktime(&t) == static_cast<std::time_t>(-1)) return 0;
    // mktime has stored a definite daylight-saving flag. Setting it back to -1 lets it be worked
    // out afresh if the time fields are changed before the next conversion.
    t.tm_isdst = -1;
    *out = t;
    return 1;
}

int util_time_parse(const char* text, struct tm* out) {
    int h, mi, s;
    if (out == nullptr || !parse_time(text, h, mi, s)) return 0;
    // Today's date is kept and only the time of day is replaced.
    struct tm t = local_now();
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = -1;
    *out = t;
    return 1;
}

int util_parse_date_to_rtc(const char* text, dwin_rtc* out) {
    int y, m, d;
    if (out == nullptr || !parse_date(text, y, m, d)) return 0;
    out->year = static_cast<uint16_t>(y);
    out->month = static_cast<uint8_t>(m);
    out->day = static_cast<uint8_t>(d);
    // The time fields are cleared here, so a record that gets both must have its date parsed
    // before its time; util_parse_time_to_rtc leaves the date fields alone.
    out->hour = 0;
    out->minute = 0;
    out->second = 0;
    out->weekday = 0;
    return 1;
}

int util_parse_time_to_rtc(const char* text, dwin_rtc* out) {
    int h, mi, s;
    if (out == nullptr || !parse_time(text, h, mi, s)) return 0;
    out->hour = static_cast<uint8_t>(h);
    out->minute = static_cast<uint8_t>(mi);
    out->second = static_cast<uint8_t>(s);
    return 1;
}

int util_set_system_time(const struct tm* in) {
    if (in == nullptr) {
        std::fprintf(stderr, "Invalid input time pointer\n");
        return 0;
    }
    // mktime rewrites the fields it is given, so it works on a copy. The normalised values,
    // weekday included, are what the clock record or the real-time clock receives.
    struct tm t = *in;
    t.tm_isdst = -1;
    const std::time_t secs = std::mktime(&t);
    if (secs == static_cast<std::time_t>(-1)) {
        std::perror("mktime error");
        return 0;
    }
    // Must stay ahead of settimeofday, or a run under a board root would change the machine's own
    // clock.
    if (!board_root().empty()) return record_requested_time(t);
    struct timeval tv;
    tv.tv_sec = secs;
    tv.tv_usec = 0;
    if (settimeofday(&tv, nullptr) != 0) {
        std::perror("settimeofday error");
        return 0;
    }
    // The system clock is already set at this point; a failure from here on returns 0 but does not
    // turn it back.
    const int fd = open(board_path("/dev/rtc0").c_str(), O_RDWR);
    if (fd < 0) {
        std::perror("open /dev/rtc0 failed");
        return 0;
    }
    struct rtc_time rtc;
    std::memset(&rtc, 0, sizeof(rtc));
    // rtc_time counts as struct tm does, years from 1900 and months from 0, so the fields are
    // copied as they are. They are local time, so the real-time clock holds local time, not UTC.
    rtc.tm_sec = t.tm_sec;
    rtc.tm_min = t.tm_min;
    rtc.tm_hour = t.tm_hour;
    rtc.tm_mday = t.tm_mday;
    rtc.tm_mon = t.tm_mon;
    rtc.tm_year = t.tm_year;
    rtc.tm_wday = t.tm_wday;
    rtc.tm_yday = t.tm_yday;
    rtc.tm_isdst = t.tm_isdst;
    if (ioctl(fd, RTC_SET_TIME, &rtc) != 0) {
        std::perror("RTC_SET_TIME failed");
        close(fd);
        return 0;
    }
    close(fd);
    return 1;
}

int util_get_default_net_interface(char* out, unsigned size) {
    if (out == nullptr || size == 0) {
        std::fprintf(stderr, "Invalid buffer or size\n");
        return -1;
    }
    FILE* f = std::fopen(board_path("/proc/net/route").c_str(), "r");
    if (f == nullptr) {
        std::fprintf(stderr, "Failed to open /proc/net/route: %s\n", std::strerror(errno));
        return -1;
    }
    char line[512];
    // The first line holds the column titles and has to be consumed before the routes.
    if (std::fgets(line, sizeof(line), f) == nullptr) {
        std::fprintf(stderr, "Failed to read header from /proc/net/route\n");
        std::fclose(f);
        return -1;
    }
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        char name[64];
        unsigned long dest = 0, gateway = 0, mask = 0;
        unsigned flags = 0;
        int refcnt = 0, use = 0, metric = 0, mtu = 0, window = 0, irtt = 0;
        const int n = std::sscanf(line, "%63s %lx %lx %X %d %d %d %lx %d %d %d", name, &dest, &gateway, &flags,
                                  &refcnt, &use, &metric, &mask, &mtu, &window, &irtt);
        // The kernel prints the addresses in hexadecimal, and destination 0 stands for the default
        // route. The first such line wins; metrics are not compared. Asking for all eleven fields
        // rules out incomplete lines.
        if (n == 11 && dest == 0) {
            std::fclose(f);
            // strncpy adds no terminator when the name fills the space, so the last byte is set by
            // hand. A longer name is cut.
            std::strncpy(out, name, size - 1);
            out[size - 1] = '\0';
            return 0;
        }
    }
    std::fclose(f);
    std::fprintf(stderr, "No default route found\n");
    return -1;
}

namespace {
// One interface request of a socket (the address or the hardware address of an interface); false with
// the system error text printed.
bool interface_request(const char* iface, unsigned long request, struct ifreq& req) {
    // The socket only serves as a handle for the ioctl; nothing is sent through it.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        std::perror("socket");
        return false;
    }
    std::memset(&req, 0, sizeof(req));
    // The cleared structure and the limit of IFNAMSIZ - 1 keep the name terminated.
    std::strncpy(req.ifr_name, iface, IFNAMSIZ - 1);
    const bool ok = ioctl(fd, request, &req) == 0;
    // Printed before close, which may change errno.
    if (!ok) std::perror("ioctl");
    close(fd);
    return ok;
}
}  // namespace

int util_get_mac_address(const char* iface, char* out) {
    struct ifreq req;
    if (iface == nullptr || out == nullptr || !interface_request(iface, SIOCGIFHWADDR, req)) return -1;
    // The bytes must be read as unsigned: a signed 0xAB would widen to a negative int and print as
    // FFFFFFAB. The text takes 18 bytes with its terminator.
    const unsigned char* a = reinterpret_cast<const unsigned char*>(req.ifr_hwaddr.sa_data);
    std::snprintf(out, 18, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    return 0;
}

int util_get_ip_address(const char* iface, char* out) {
    struct ifreq req;
    if (iface == nullptr || out == nullptr || !interface_request(iface, SIOCGIFADDR, req)) return -1;
    struct sockaddr_in a;
    std::memcpy(&a, &req.ifr_addr, sizeof(a));
    return inet_ntop(AF_INET, &a.sin_addr, out, INET_ADDRSTRLEN) != nullptr ? 0 : -1;
}

int util_utf8_to_gbk(const char* text, char* out, unsigned size) {
    if (text == nullptr || out == nullptr || size == 0) return -1;
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::perror("iconv_open failed");
        out[0] = '\0';
        return -1;
    }
    char* in = const_cast<char*>(text);
    size_t in_left = std::strlen(text);
    char* dst = out;
    // One byte is held back for the terminator. iconv moves dst forward, so the terminator lands
    // right behind the last converted character.
    size_t out_left = size - 1;
    const size_t r = iconv(cd, &in, &in_left, &dst, &out_left);
    iconv_close(cd);
    *dst = '\0';
    // A buffer that is too small counts as a failure here, although the part converted so far
    // stays in out, terminated. util_utf8_to_gbk_size accepts that case.
    if (r == static_cast<size_t>(-1)) {
        std::perror("iconv failed");
        return -1;
    }
    return 0;
}

int util_utf8_to_gbk_size(const char* text, char* out, unsigned size, uint16_t limit) {
    if (text == nullptr || out == nullptr || size == 0 || limit == 0) {
        std::fprintf(stderr, "Invalid input parameters\n");
        return -1;
    }
    // limit must be below size because the terminator may land at out[limit].
    if (limit >= size) {
        std::fprintf(stderr, "gbk_out_len exceeds buffer size\n");
        return -1;
    }
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::perror("iconv_open failed");
        out[0] = '\0';
        return -1;
    }
    char* in = const_cast<char*>(text);
    size_t in_left = std::strlen(text);
    char* dst = out;
    size_t out_left = limit;
    const size_t r = iconv(cd, &in, &in_left, &dst, &out_left);
    // Saved at once because iconv_close may change errno.
    const int err = errno;
    iconv_close(cd);
    *dst = '\0';
    // E2BIG means the limit was reached, which is an intended cut. iconv stops ahead of a
    // character that does not fit, so none is split: two double-byte characters with a limit of 3
    // give 2 bytes and the result 2.
    if (r == static_cast<size_t>(-1) && err != E2BIG) {
        errno = err;
        std::perror("iconv failed");
        return -1;
    }
    return static_cast<int>(dst - out);
}

int util_restart_software_krvk() {
    return run_board_program(kRestartScriptPath, kRestartScriptPath, 30000, "执行脚本失败: 无法启动子进程");
}

int util_restart_hardware_reboot() {
    return run_board_program(kRebootProgramPath, "reboot", 30000, "执行重启命令失败: 无法启动子进程");
}

std::string util_get_os_info() {
    std::ifstream in(board_path("/etc/os-release"));
    if (!in) return "Error: Could not open /etc/os-release";
    // Takes the text behind the first equals sign and drops one quote at each end, so VERSION="1.2
    // x" gives 1.2 x.
    auto value_of = [](const std::string& line) {
        std::string v = line.substr(line.find('=') + 1);
        if (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.erase(0, 1);
        if (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.pop_back();
        return v;
    };
    std::string id, version, line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The equals sign is part of the match, so ID_LIKE= and VERSION_ID= are not taken for
        // these keys. A later line replaces an earlier one.
        if (line.compare(0, 3, "ID=") == 0) id = value_of(line);
        else if (line.compare(0, 8, "VERSION=") == 0) version = value_of(line);
    }
    if (id.empty() || version.empty()) return "Error: Could not find ID or VERSION in /etc/os-release";
    return id + " " + version;
}

std::string util_get_hostname() {
    std::ifstream in(board_path("/etc/hostname"));
    std::string line;
    if (!in || !std::getline(in, line)) return "";
    const char* ws = " \t\r\n\f\v";
    const size_t b = line.find_first_not_of(ws);
    // A blank first line gives the same empty text as an unreadable file.
    if (b == std::string::npos) return "";
    const size_t e = line.find_last_not_of(ws);
    return line.substr(b, e - b + 1);
}

std::string util_get_kernel_version() {
    std::ifstream in(board_path("/proc/version"));
    std::string line;
    if (!in || !std::getline(in, line)) return "";
    std::istringstream words(line);
    std::string a, b, c;
    // The release is the third word, behind "Linux" and "version".
    if (!(words >> a >> b >> c)) return "";
    return c;
}

std::pair<uint64_t, uint64_t> util_read_cpu_times() {
    std::ifstream in(board_path("/proc/stat"));
    std::string line;
    if (!in || !std::getline(in, line) || line.compare(0, 3, "cpu") != 0) return {0, 0};
    std::istringstream fields(line);
    std::string label;
    fields >> label;
    // The columns are user, nice, system, idle, iowait, irq, softirq and steal; idle and iowait
    // together count as idle. The guest columns behind them are left out because the kernel
    // already includes them in user and nice.
    uint64_t v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i)
        if (!(fields >> v[i])) break;
    uint64_t total = 0;
    for (uint64_t x : v) total += x;
    return {v[3] + v[4], total};
}

double util_get_cpu_usage(int interval_ms) {
    const auto a = util_read_cpu_times();
    // Blocks the calling thread for the whole interval; zero or a negative value takes the two
    // samples back to back.
    std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms > 0 ? interval_ms : 0));
    const auto b = util_read_cpu_times();
    // Converted before subtracting, so a counter that went back gives a small negative difference
    // instead of a huge unsigned one. Idle going from 900 to 980 and total from 1000 to 1100 gives
    // 20 percent.
    const double d_total = static_cast<double>(b.second) - static_cast<double>(a.second);
    const double d_idle = static_cast<double>(b.first) - static_cast<double>(a.first);
    // Covers two failed reads as well as samples with no tick between them, and prevents a
    // division by zero.
    if (d_total == 0.0) return 0.0;
    return (d_total - d_idle) * 100.0 / d_total;
}

double util_get_ram_usage() {
    std::ifstream in(board_path("/proc/meminfo"));
    if (!in) return -1.0;
    uint64_t total = 0, free_kb = 0, buffers = 0, cached = 0;
    std::string label, unit;
    uint64_t value = 0;
    while (in >> label >> value >> unit) {
        if (label == "MemTotal:") total = value;
        else if (label == "MemFree:") free_kb = value;
        else if (label == "Buffers:") buffers = value;
        else if (label == "Cached:") cached = value;
        // Stops once all four values are non-zero, ahead of the later lines that have no unit and
        // would throw the three-part reading out of step.
        if (total && free_kb && buffers && cached) break;
    }
    if (total == 0) return -1.0;
    // 1000 in total with 300 free, 50 in buffers and 250 cached gives 40 percent.
    return (static_cast<double>(total) - static_cast<double>(free_kb) - static_cast<double>(buffers) -
            static_cast<double>(cached)) *
           100.0 / static_cast<double>(total);
}

// The figure "df -P" prints in its use column, read from the file-system statistics instead of running
// df: used blocks over the blocks used and available to users, rounded up as df rounds. Blocks kept
// back for the superuser count in neither, so on a file system with a large reserve this is lower than
// the whole-size figure of util_get_rom_usage.
double util_get_rom_usage_shell(const std::string& path) {
    struct statvfs st;
    if (statvfs(board_path(path).c_str(), &st) != 0) return -1.0;
    const uint64_t used = static_cast<uint64_t>(st.f_blocks) - static_cast<uint64_t>(st.f_bfree);
    const uint64_t counted = used + static_cast<uint64_t>(st.f_bavail);
    if (counted == 0) return 0.0;
    // Adding counted - 1 makes the integer division round up. 1000 blocks with 400 free and 350
    // available give 600 used of 950 counted, 63.2 percent, so 64.
    return static_cast<double>((used * 100 + counted - 1) / counted);
}

double util_get_rom_usage(const std::string& path) {
    struct statvfs st;
    if (statvfs(path.c_str(), &st) != 0) return -1.0;
    const uint64_t total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
    const uint64_t avail = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    if (total == 0) return 0.0;
    // The superuser's reserve counts as used here: the same 1000 blocks with 350 available give
    // 65.
    return static_cast<double>(total - avail) * 100.0 / static_cast<double>(total);
}

bool util_split_url(const std::string& url, std::string& host, std::string& port, std::string& path) {
    host.clear();
    port.clear();
    path.clear();
    if (url.empty()) return false;
    size_t start;
    const size_t plain = url.find("http://");
    if (plain != std::string::npos) {
        start = plain + 7;
    } else {
        const size_t secure = url.find("https://");
        if (secure == std::string::npos) return false;
        start = secure + 8;
    }
    const std::string rest = url.substr(start);
    if (rest.empty()) return false;
    const size_t colon = rest.find(':');
    // The port has to be written out; no default is filled in from the scheme.
    if (colon == std::string::npos) return false;
    host = rest.substr(0, colon);
    const size_t slash = rest.find('/', colon + 1);
    // Host and port are already filled on this false return, so callers must go by the result and
    // not by the outputs.
    if (slash == std::string::npos) {
        port = rest.substr(colon + 1);
        return false;
    }
    port = rest.substr(colon + 1, slash - colon - 1);
    // The slash ahead of the path is dropped: behind the scheme, h:80/a/b gives h, 80 and a/b.
    path = rest.substr(slash + 1);
    return !host.empty() && !port.empty() && !path.empty();
}

std::string util_get_krvdevice_version() { return "1.0.0"; }

bool util_net_interface_name_ok(const char* iface) {
    if (iface == nullptr) return false;
    const size_t n = std::strlen(iface);
    // Fifteen is IFNAMSIZ less the terminator. The name becomes one component of a path in
    // util_get_eth_carrier, where a slash or a dot name would lead to another place.
    if (n == 0 || n > 15 || std::strchr(iface, '/') != nullptr) return false;
    return std::strcmp(iface, ".") != 0 && std::strcmp(iface, "..") != 0;
}

int util_get_eth_carrier(const char* iface) {
    if (!util_net_interface_name_ok(iface)) return -1;
    const std::string path = board_path(std::string("/sys/class/net/") + iface + "/carrier");
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return -1;
    char buf[8] = {0};
    // Reading at most 7 bytes keeps buf[n] inside the array. For an interface that is down the
    // file opens but the read fails, which leaves an empty text and the result 0.
    const size_t n = std::fread(buf, 1, 7, f);
    std::fclose(f);
    buf[n] = '\0';
    return std::atoi(buf);
}

std::string util_get_so_version() {
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char* date = build_stamp_date();  // "Mmm dd yyyy"
    const char* time = build_stamp_time();  // "hh:mm:ss"
    char mon[4] = {date[0], date[1], date[2], '\0'};
    const char* pos = std::strstr(months, mon);
    // Mar is found at offset 6, and 6 / 3 + 1 gives month 3. A name that is not found gives 0.
    const int month = pos ? static_cast<int>(pos - months) / 3 + 1 : 0;
    // atoi skips the blank that pads a one-digit day and stops at the next non-digit, so fixed
    // offsets are enough for the numbers.
    const int day = std::atoi(date + 4);
    const int year = std::atoi(date + 7);
    const int hour = std::atoi(time);
    const int minute = std::atoi(time + 3);
    const int second = std::atoi(time + 6);
    char out[32];
    std::snprintf(out, sizeof(out), "%04d%02d%02d-%02d%02d%02d", year, month, day, hour, minute, second);
    return out;
}
