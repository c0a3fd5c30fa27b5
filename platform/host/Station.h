// A station folder of the host stand-in: its device list and its board root.
#pragma once
#include <string>
#include <vector>
#include <boost/shared_ptr.hpp>

#include "device.h"

// Reads "devices.json" of the station: [{"data_id":..,"name":..,"protocol":..,"params":{..}}].
// Returns false with a message when the file is unreadable or malformed.
bool load_devices(const std::string& path, std::vector<boost::shared_ptr<device>>& out, std::string& error);
// Creates the board root's fixed nodes (GPIO files, data folders) when they are missing, and the
// stand-ins of the restart script and the reboot program; removes the serial links an earlier run
// left under its "/dev".
bool prepare_board_root(const std::string& root, std::string& error);
// Mounts a simulated USB disk on the board root: its folder "/mnt/usbdisk" and a line for it in the
// board's mount table "/proc/mounts" (added once).
bool mount_usb_disk(const std::string& root, std::string& error);
