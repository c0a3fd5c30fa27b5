/*
 * Builds a directory tree that stands for the board's file system, with shell scripts in place of
 * its network and restart programs, and reads back the calls they logged. The scripts and the C++
 * code share state through files under the root. Leases and cable markers in run/sim are what the
 * scripts consult; link states in sys/class/net, addresses in run/netif and the route table are
 * what they change. The prepare functions must run before a script is called. Running them again
 * resets scripts, leases and link states but keeps the templates and the route table.
 */
#include "SimNetBoard.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include <boost/filesystem.hpp>

namespace {

// Prepended to each script body. The call is logged before the fail and hang markers are looked
// at, so a call made to fail or hang is still recorded. A file run/sim/fail-ip makes ip exit with
// 1; hang-ip makes it wait 600 seconds and then carry on. The put function writes beside the
// target and renames, so a reader never sees a half-written state. The placeholders between @
// signs are filled in when the script is written.
const char* const kHeader = R"SH(#!/bin/sh
# Stand-in for the board's @NAME@: records how it was called and acts on the simulated board only.
root='@ROOT@'
name='@NAME@'
{ printf '%s' "$name"; for a in "$@"; do printf '\t%s' "$a"; done; printf '\n'; } >> "$root/var/log/@LOG@"
[ -f "$root/run/sim/fail-$name" ] && exit 1
[ -f "$root/run/sim/hang-$name" ] && sleep 600
net="$root/sys/class/net"
put() { mkdir -p "$(dirname "$1")" && printf '%s\n' "$2" > "$1.tmp" && mv "$1.tmp" "$1"; }
valid_iface() { case "$1" in eth0|wlan0|usb0) return 0 ;; esac; return 1; }
)SH";

// udhcpc -i IFACE -q -n: a lease when the link is up (within about a second) and one is on offer.
const char* const kUdhcpc = R"SH(iface=""
while [ $# -gt 0 ]; do
    case "$1" in
        -i) iface="$2"; shift; [ $# -gt 0 ] && shift ;;
        *) shift ;;
    esac
done
valid_iface "$iface" || exit 2
lease="$root/run/sim/lease-$iface"
# Like the real client's discover rounds: the link has about a second to come up.
tries=0
while [ "$(cat "$net/$iface/operstate" 2>/dev/null)" != up ] && [ $tries -lt 10 ]; do
    sleep 0.1
    tries=$((tries + 1))
done
[ "$(cat "$net/$iface/operstate" 2>/dev/null)" = up ] && [ -f "$lease" ] || exit 1
mkdir -p "$root/run/netif" && cp "$lease" "$root/run/netif/$iface"
)SH";

// ip link set IFACE up|down
const char* const kIp = R"SH([ "$1" = link ] && [ "$2" = set ] || exit 1
iface="$3"
valid_iface "$iface" || exit 2
case "$4" in
    down) put "$net/$iface/operstate" down ;;
    up) [ "$(cat "$net/$iface/operstate" 2>/dev/null)" = down ] && put "$net/$iface/operstate" dormant ;;
    *) exit 1 ;;
esac
exit 0
)SH";

// ifconfig IFACE up|down
const char* const kIfconfig = R"SH(iface="$1"
valid_iface "$iface" || exit 2
route="$root/proc/net/route"
case "$2" in
    down)
        put "$net/$iface/operstate" down
        put "$net/$iface/carrier" 0
        if [ -f "$route" ]; then grep -v "^$iface	" "$route" > "$route.tmp"; mv "$route.tmp" "$route"; fi ;;
    up)
        if [ -f "$root/run/sim/cable-$iface" ]; then
            put "$net/$iface/operstate" up; put "$net/$iface/carrier" 1
        else
            put "$net/$iface/operstate" down; put "$net/$iface/carrier" 0
        fi ;;
    *) exit 1 ;;
esac
exit 0
)SH";

// S40network restart: applies the eth0 part of the interfaces file.
const char* const kNetworkScript = R"SH(case "$1" in start|restart) ;; *) exit 1 ;; esac
conf="$root/opt/config/network/interfaces"
[ -f "$conf" ] || exit 1
mode=$(awk '$1 == "iface" && $2 == "eth0" { print $4 }' "$conf")
case "$mode" in
    static)
        ip=$(awk '$1 == "address" { print $2; exit }' "$conf")
        mask=$(awk '$1 == "netmask" { print $2; exit }' "$conf")
        gw=$(awk '$1 == "gateway" { print $2; exit }' "$conf") ;;
    dhcp)
        lease="$root/run/sim/lease-eth0"
        [ -f "$lease" ] && [ -f "$root/run/sim/cable-eth0" ] || exit 1
        ip=$(awk '$1 == "inet" { print $2 }' "$lease")
        mask=$(awk '$1 == "netmask" { print $2 }' "$lease")
        gw=$(awk '$1 == "gateway" { print $2 }' "$lease") ;;
    *) exit 1 ;;
esac
quad() { echo "$1" | grep -Eq '^[0-9]{1,3}(\.[0-9]{1,3}){3}$'; }
quad "$ip" && quad "$mask" && quad "$gw" || exit 1
mkdir -p "$root/run/netif" "$root/proc/net"
printf 'inet %s\nnetmask %s\ngateway %s\n' "$ip" "$mask" "$gw" > "$root/run/netif/eth0"
route="$root/proc/net/route"
hex=$(echo "$gw" | awk -F. '{ printf "%02X%02X%02X%02X", $4, $3, $2, $1 }')
{
    printf 'Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n'
    [ -f "$route" ] && grep -v '^Iface' "$route" | grep -v "^eth0	"
    printf 'eth0\t00000000\t%s\t0003\t0\t0\t0\t00000000\t0\t0\t0\n' "$hex"
} > "$route.tmp" && mv "$route.tmp" "$route"
if [ -f "$root/run/sim/cable-eth0" ]; then put "$net/eth0/operstate" up; put "$net/eth0/carrier" 1; fi
exit 0
)SH";

// The #ip#, #mask# and #gw# marks must be replaced before use: S40network wants four dotted
// numbers for each and exits with 1 on a file that still holds them.
const char* const kStaticTemplate = R"SH(auto lo
iface lo inet loopback

auto eth0
iface eth0 inet static
    address #ip#
    netmask #mask#
    gateway #gw#
)SH";

// Carries no address, so S40network takes it from run/sim/lease-eth0, and then needs the eth0
// cable marker as well.
const char* const kDhcpTemplate = R"SH(auto lo
iface lo inet loopback

auto eth0
iface eth0 inet dhcp
)SH";

// The same heading that S40network prints. That script drops the old heading when it rebuilds the
// table, so the two texts should stay alike.
const char* const kRouteHeader = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// The search goes on behind the inserted text, so a replacement that contains the searched text
// does not loop. The searched text must not be empty, as it would then match at every position.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

// The scripts pick values by the first word of a line, so the words matter more than the order.
// S40network writes this same form to run/netif and udhcpc copies the lease there unchanged, so an
// address file reads alike whichever of them made it.
std::string lease_text(const std::string& ip, const std::string& mask, const std::string& gw) {
    return "inet " + ip + "\nnetmask " + mask + "\ngateway " + gw + "\n";
}

bool write_script(const std::string& root, const std::string& path, const std::string& name, const char* body) {
    return write_board_standin(root, path, name, kNetCallsLog, body);
}

// The host's restart script and the reboot program only record that they were called.
const char* const kRecordOnly = "exit 0\n";

// Gives one entry per logged line: the program's name, then its arguments. Tabs part the fields,
// so spaces within an argument survive and an empty argument keeps its place: "ip", tab, tab, "up"
// gives "ip", "" and "up". A log that does not exist yet gives no calls.
std::vector<std::vector<std::string>> read_calls(const std::string& root, const char* log) {
    std::vector<std::vector<std::string>> calls;
    std::istringstream in(sim_read_file(root + "/var/log/" + log));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (;;) {
            const size_t tab = line.find('\t', start);
            // The last field has no tab behind it and runs to the end of the line; it is stored
            // before the loop ends.
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        calls.push_back(fields);
    }
    return calls;
}

}  // namespace

// The body is appended after the placeholders are filled, so text between @ signs in a body stays
// as written. The mode is set on each write because sim_write_file puts a new file in place, which
// would not be executable by itself.
bool write_board_standin(const std::string& root, const std::string& path, const std::string& name,
                         const std::string& log, const char* body) {
    const std::string text =
        replace_all(replace_all(replace_all(kHeader, "@ROOT@", root), "@NAME@", name), "@LOG@", log) + body;
    return sim_write_file(root + path, text) && ::chmod((root + path).c_str(), 0755) == 0;
}

bool prepare_board_programs(const std::string& root, std::string& error) {
    // The header sets root='...', so a single quote in the path would end that string early and
    // break each script.
    if (root.empty() || root[0] != '/' || root.find('\'') != std::string::npos) {
        error = "the board root must be an absolute path without a single quote";
        return false;
    }
    boost::system::error_code ec;
    // The scripts append to their log without creating its directory, so it has to exist before
    // the first call.
    boost::filesystem::create_directories(root + "/var/log", ec);
    if (!write_board_standin(root, "/opt/script/kill-krv.sh", "kill-krv.sh", kBoardCallsLog, kRecordOnly) ||
        !write_board_standin(root, "/sbin/reboot", "reboot", kBoardCallsLog, kRecordOnly)) {
        error = "cannot write the board's restart and reboot stand-ins under " + root;
        return false;
    }
    return true;
}

std::vector<std::vector<std::string>> read_board_calls(const std::string& root) { return read_calls(root, kBoardCallsLog); }

// A missing or unreadable file gives an empty string, the same as an empty file. Callers build on
// that: an absent power node means off and an absent log means no calls.
std::string sim_read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes to a temporary name and renames it over the target, so another process reading the path
// gets the old content or the new, never a part. A parent directory that cannot be created is not
// reported by itself; it shows as the failed open of the temporary file.
bool sim_write_file(const std::string& path, const std::string& content) {
    boost::system::error_code ec;
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path(), ec);
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Sets the starting state that the scripts work on. After the directories are made, the steps hang
// together through ok: the first failed write skips the later ones and ends in the one general
// message.
bool prepare_network_board(const std::string& root, const SimNetConfig& config, std::string& error) {
    namespace fs = boost::filesystem;
    // The stand-ins carry the root in single quotes.
    if (root.empty() || root[0] != '/' || root.find('\'') != std::string::npos) {
        error = "the board root must be an absolute path without a single quote";
        return false;
    }
    boost::system::error_code ec;
    for (const char* dir : {"/sbin", "/etc/init.d", "/var/log", "/var/run/wpa_supplicant", "/run/netif", "/run/sim",
                            "/tmp", "/dev", "/proc/net", "/opt/config/network", "/sys/class/net"}) {
        // Directories that exist already are no error, so the function can run over an earlier
        // tree.
        fs::create_directories(root + dir, ec);
        if (ec) {
            error = "cannot create " + root + dir + ": " + ec.message();
            return false;
        }
    }
    bool ok = write_script(root, "/sbin/udhcpc", "udhcpc", kUdhcpc) && write_script(root, "/sbin/ip", "ip", kIp) &&
              write_script(root, "/sbin/ifconfig", "ifconfig", kIfconfig) &&
              write_script(root, "/etc/init.d/S40network", "S40network", kNetworkScript);
    // The board image's templates and route table are kept when the station already has them.
    const std::pair<const char*, const char*> image_files[] = {
        {"/opt/config/network/network_interfaces_static.tpl", kStaticTemplate},
        {"/opt/config/network/network_interfaces_dhcp.tpl", kDhcpTemplate},
        {"/proc/net/route", kRouteHeader}};
    // A kept route table may still hold the default route that S40network wrote in an earlier run.
    for (const auto& f : image_files)
        if (ok && !fs::exists(root + f.first)) ok = sim_write_file(root + f.first, f.second);
    const SimWifiConfig& w = config.wifi;
    const SimEthConfig& e = config.eth;
    // The links start differently. eth0 follows the configured cable. wlan0 is dormant without a
    // carrier, the state "ip link set wlan0 up" gives a link that was down, so udhcpc gets no
    // lease until something sets it up. usb0 gets just a lease here; its link files appear when
    // the modem sets up the data link.
    ok = ok && sim_write_file(root + "/run/sim/lease-wlan0", lease_text(w.lease, w.netmask, w.gateway)) &&
         sim_write_file(root + "/run/sim/lease-eth0", lease_text(e.lease, e.netmask, e.gateway)) &&
         sim_write_file(root + "/run/sim/lease-usb0", lease_text(config.modem.lease, "255.255.255.252", "10.64.0.1")) &&
         sim_write_file(root + "/sys/class/net/eth0/operstate", e.cable ? "up\n" : "down\n") &&
         sim_write_file(root + "/sys/class/net/eth0/carrier", e.cable ? "1\n" : "0\n") &&
         sim_write_file(root + "/sys/class/net/wlan0/operstate", "dormant\n") &&
         sim_write_file(root + "/sys/class/net/wlan0/carrier", "0\n");
    // The scripts test that this marker exists, not what it holds, so an empty file is enough.
    // "ifconfig eth0 up" brings the link up with it and leaves it down without it.
    if (ok && e.cable) ok = sim_write_file(root + "/run/sim/cable-eth0", "");
    // A marker left by an earlier run with the cable in would otherwise let the scripts bring eth0
    // up again, against the new configuration.
    if (ok && !e.cable) fs::remove(root + "/run/sim/cable-eth0", ec);
    if (!ok) error = "cannot write the network files under " + root;
    return ok;
}

std::vector<std::vector<std::string>> read_net_calls(const std::string& root) { return read_calls(root, kNetCallsLog); }

// Joins each call with single spaces for easy comparison, such as "ip link set eth0 up". The
// borders between arguments are lost this way; read_net_calls keeps them where an argument may
// hold spaces or be empty.
std::vector<std::string> read_net_call_lines(const std::string& root) {
    std::vector<std::string> lines;
    for (const auto& fields : read_net_calls(root)) {
        std::string line;
        for (const auto& f : fields) line += (line.empty() ? "" : " ") + f;
        lines.push_back(line);
    }
    return lines;
}
