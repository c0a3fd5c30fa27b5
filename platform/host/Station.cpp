/*
 * Turns a station folder into what the host needs at start: a device list read from JSON, and a
 * directory tree that stands for the board's file system. Each function reports failure by
 * returning false with a message in `error`. Board paths are formed by putting the root string in
 * front of an absolute path, so the root is given without a trailing slash. The tree functions can
 * run again on the same root: nodes and the mount line already there are kept, while stale serial
 * links are cleared.
 */
#include "Station.h"

#include <cstdio>
#include <fstream>
#include <set>

#include <boost/filesystem.hpp>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "ControlServer.h"
#include "SimNetBoard.h"
#include "platform/sim/JsonFile.h"
#include "platform/sim/PtyLink.h"

bool load_devices(const std::string& path, std::vector<boost::shared_ptr<device>>& out, std::string& error) {
    Json::Value root;
    if (!read_json_file(path, root, error)) return false;
    if (!root.isArray()) {
        error = path + ": not a JSON array";
        return false;
    }
    Json::StreamWriterBuilder wb;
    // An empty indentation makes the writer put `params` on one line, the form in which each
    // device carries it as text.
    wb["indentation"] = "";
    std::set<unsigned> ids;
    for (const auto& item : root) {
        // A missing member reads as null here, so `name` may be absent while `data_id` and
        // `protocol` may not. A negative data_id such as -1 fails isUInt and rejects the whole
        // file, unlike a duplicate, which drops just its own entry.
        if (!item.isObject() || !item["data_id"].isUInt() || !item["protocol"].isString() ||
            !(item["name"].isNull() || item["name"].isString())) {
            error = path + ": every entry needs a numeric data_id and a protocol (and a name, if any, as text)";
            return false;
        }
        const unsigned data_id = item["data_id"].asUInt();
        // The host routes frames and commands by data id: a second module with the same id would
        // have its frames mixed with the first one's.
        if (!ids.insert(data_id).second) {
            std::fprintf(stderr, "krv-host: %s: a second module with data_id %u is refused (\"%s\")\n", path.c_str(),
                         data_id, json_string_member(item, "name").c_str());
            continue;
        }
        auto dev = boost::shared_ptr<device>(new device());
        dev->data_id = data_id;
        dev->name = json_string_member(item, "name");
        dev->protocol = item["protocol"].asString();
        dev->params = item.isMember("params") ? Json::writeString(wb, item["params"]) : "{}";
        out.push_back(dev);
    }
    return true;
}

bool prepare_board_root(const std::string& root, std::string& error) {
    namespace fs = boost::filesystem;
    boost::system::error_code ec;
    for (const char* dir : {"/proc/rp_gpio", "/opt/data", "/opt/config/network", "/opt/KRVDevice/logs", "/tmp/corvane/log",
                            "/mnt"}) {
        // Creates missing parents too and accepts a directory that exists. This loop must come
        // before the next one, whose files live in /proc/rp_gpio.
        fs::create_directories(root + dir, ec);
        if (ec) {
            error = "cannot create " + root + dir + ": " + ec.message();
            return false;
        }
    }
    for (const char* node : {"/proc/rp_gpio/beep", "/proc/rp_gpio/4g_pwr", "/proc/rp_gpio/4g_rst"}) {
        const std::string path = root + node;
        // A node left by an earlier run keeps its value; only a new one starts at 0.
        if (fs::exists(path)) continue;
        std::ofstream out(path);
        out << "0\n";
        if (!out) {
            error = "cannot create " + path;
            return false;
        }
    }
    // The serial peers' links of an earlier run (killed before it could remove them) name terminals
    // that are no longer this station's: the controller must not open them.
    PtyLink::remove_stale_links(root + "/dev");
    // What the settings pages start (restart, reboot) only records its call.
    if (!prepare_board_programs(root, error)) return false;
    // The board's temperature/humidity sensor, as its industrial-I/O driver shows it (about 25 degC, 45 %RH).
    const std::string iio = root + "/sys/bus/iio/devices/iio:device1";
    fs::create_directories(iio, ec);
    // Linux industrial I/O reads as (raw + offset) * scale in thousandths: (26000 - 15887.515151)
    // * 2.5177 is about 25460, or 25.46 degC, and 29491 * 1.525878906 is about 45000, or 45.0 %RH.
    const std::pair<const char*, const char*> values[] = {
        {"/in_temp_raw", "26000"}, {"/in_temp_scale", "2.517700195"}, {"/in_temp_offset", "-15887.515151"},
        {"/in_humidityrelative_raw", "29491"}, {"/in_humidityrelative_scale", "1.525878906"}};
    for (const auto& v : values) {
        const std::string path = iio + v.first;
        if (fs::exists(path)) continue;
        std::ofstream out(path);
        out << v.second << "\n";
    }
    return true;
}

bool mount_usb_disk(const std::string& root, std::string& error) {
    namespace fs = boost::filesystem;
    boost::system::error_code ec;
    fs::create_directories(root + "/mnt/usbdisk", ec);
    fs::create_directories(root + "/proc", ec);
    const std::string table = root + "/proc/mounts";
    const std::string line = "/dev/sda1 /mnt/usbdisk vfat rw,relatime 0 0";
    {
        // The whole line must match for the disk to count as mounted; a second call then returns
        // here without appending.
        std::ifstream in(table);
        std::string l;
        while (std::getline(in, l))
            if (l == line) return true;
    }
    std::ofstream out(table, std::ios::app);
    out << line << "\n";
    if (!out) {
        error = "cannot write " + table;
        return false;
    }
    return true;
}
