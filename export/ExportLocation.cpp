/*
 * Picks the directory for an export, builds its file name and joins the two into a path. An empty
 * string stands for failure all along: export_folder gives it when the USB disk is not mounted,
 * and path_in_folder passes an empty folder on as an empty path. export_temp_file_name recognises
 * the pattern that export_file_name writes, so the two must change together.
 */
#include "export/ExportLocation.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ground/BoardPath.h"

bool isUsbMounteds(const std::string& mount_point, const std::string& device_text) {
    std::ifstream in(board_path(kMountTable));
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        // The first three words of a mount line are taken; a line with fewer is skipped. The mount
        // point must match exactly, while the device need only contain the text, so "/dev/sda1"
        // matches "sd".
        std::string device, point, type;
        if (!(words >> device >> point >> type)) continue;
        if (device.compare(0, 5, "/dev/") != 0) continue;
        if (device.find(device_text) == std::string::npos) continue;
        if (point == mount_point) return true;
    }
    return false;
}

std::string export_folder(uint32_t storage_location) {
    if (storage_location != kStorageUsbDisk) return board_path(kLocalExportFolder);
    if (!isUsbMounteds(kUsbMountPoint, kUsbDeviceText)) return "";
    return board_path(kUsbExportFolder);
}

std::string safe_group_name(const char name[16]) {
    // The name may fill all 16 bytes without a NUL, so its length is bounded here.
    const size_t n = strnlen(name, 16);
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // A GBK character is kept whole: its second byte may have the code of a '\'.
        if (c >= 0x81 && c <= 0xFE && i + 1 < n) {
            const unsigned char second = static_cast<unsigned char>(name[i + 1]);
            if (second >= 0x40 && second <= 0xFE && second != 0x7F) {
                out.push_back(static_cast<char>(c));
                out.push_back(static_cast<char>(second));
                ++i;
                continue;
            }
        }
        // Neighbours are looked up in the input, not in the output, so the last dot of a run is
        // replaced too: "a..b" becomes "a__b", while "a.b" stays.
        const bool in_dots = c == '.' && ((i + 1 < n && name[i + 1] == '.') || (i > 0 && name[i - 1] == '.'));
        const bool unsafe = c < 0x20 || c == 0x7F || c == '/' || c == '\\' || in_dots;
        out.push_back(unsafe ? '_' : static_cast<char>(c));
    }
    return out;
}

std::string export_file_name(const std::tm& begin, uint64_t test_time_s, uint8_t data_type, bool online,
                             const char group_name[16]) {
    // Whole minutes, rounded down: 7559 s gives 125, printed as "0125". Four digits is a minimum
    // width, so longer tests simply take more.
    const long long minutes = static_cast<long long>(test_time_s / 60);
    const char kind = data_type == 0 ? 'F' : 'C';
    char buf[96];
    if (online) {
        std::snprintf(buf, sizeof(buf), "%04d%02d%02d%02d%02d%02dT%04lldN%10s.%cDY", begin.tm_year + 1900,
                      begin.tm_mon + 1, begin.tm_mday, begin.tm_hour, begin.tm_min, begin.tm_sec, minutes,
                      safe_group_name(group_name).c_str(), kind);
    } else {
        std::snprintf(buf, sizeof(buf), "%04d%02d%02d%02d%02d%02dT%04lld.%cDY", begin.tm_year + 1900, begin.tm_mon + 1,
                      begin.tm_mday, begin.tm_hour, begin.tm_min, begin.tm_sec, minutes, kind);
    }
    return buf;
}

std::string path_in_folder(const std::string& folder, const std::string& name) {
    if (folder.empty() || name.empty() || name == "." || name == "..") return "";
    // The explicit length 3 keeps the NUL in the set of separators; without it the string would
    // end before that byte.
    if (name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) return "";
    return folder + "/" + name;
}

bool export_temp_file_name(const std::string& name) {
    const std::string suffix = kExportTempSuffix;
    // This length check also keeps the subtraction below from wrapping around.
    if (name.size() < 14 + 4 + suffix.size()) return false;
    for (size_t i = 0; i < 14; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    const std::string tail = name.substr(name.size() - 4 - suffix.size());
    return tail == ".FDY" + suffix || tail == ".CDY" + suffix;
}
