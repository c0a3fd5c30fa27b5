// Where an export goes: the folder chosen by the storage setting, the file name made from the
// record, and the checks that keep the file inside its folder.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

// Board paths of the two targets and of the mount table (resolved through board_path).
constexpr const char* kUsbMountPoint = "/mnt/usbdisk";
constexpr const char* kUsbDeviceText = "sd";
constexpr const char* kUsbExportFolder = "/mnt/usbdisk/data";
constexpr const char* kLocalExportFolder = "/opt/data";
constexpr const char* kMountTable = "/proc/mounts";

// Storage setting value that sends exports to the USB disk; every other value means the local folder.
constexpr uint32_t kStorageUsbDisk = 1;

// Whether the mount table lists a device whose path begins with "/dev/" and contains `device_text`
// mounted at `mount_point` (both as the board names them). An unreadable table gives false.
bool isUsbMounteds(const std::string& mount_point, const std::string& device_text);

// The resolved export folder of a storage setting; "" when it names the USB disk and none is mounted.
std::string export_folder(uint32_t storage_location);

// A battery group name (at most 16 bytes, up to the first NUL) with what a path would read as more
// than a name replaced by '_': '/', '\' and control bytes outside a GBK character, and every dot of a
// run of two or more. GBK characters and every other byte stay.
std::string safe_group_name(const char name[16]);

// The file name of a record begun at `begin` (local time) that ran `test_time_s` seconds:
// "20250630140509T0125.FDY" ("C" in place of "F" for all but discharge records); on the online
// models the safe group name follows, right-aligned in ten characters, after an "N".
std::string export_file_name(const std::tm& begin, uint64_t test_time_s, uint8_t data_type, bool online,
                             const char group_name[16]);

// The suffix of the name an export writes under until its file is whole.
constexpr const char* kExportTempSuffix = ".part";
// Whether `name` is an export's temporary name: an export file name (14 digits of its begin time
// first, ".FDY" or ".CDY" last) followed by kExportTempSuffix.
bool export_temp_file_name(const std::string& name);

// `folder` + "/" + `name` when `name` is one plain file name (not empty, no separator, not "." or
// ".."), so that the path stays inside the folder; "" otherwise.
std::string path_in_folder(const std::string& folder, const std::string& name);
