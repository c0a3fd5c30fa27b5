/*
 * Joins pairs of pseudo-terminals into serial lines between the controller and a Modbus RTU
 * client. ModbusRtuLinks::start takes the usable rows of devices.json, opens one bridge for each
 * under the board root and then stores its port number in the station database. Each open bridge
 * runs a relay thread that copies bytes both ways until a byte on its wake pipe ends it.
 */
#include "ModbusRtuLink.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <boost/filesystem.hpp>
#include <json/reader.h>
#include <json/value.h>
#include <sqlite3.h>

PtyBridge::~PtyBridge() { close(); }

bool PtyBridge::open(const std::string& controller_link, const std::string& client_link, std::string& error) {
    close();
    // The pipe is made only after both ends are open, so an empty error text is taken to mean that
    // pipe() failed. close() releases whatever had been opened by then.
    if (!ends_[0].open(controller_link, error) || !ends_[1].open(client_link, error) || ::pipe(wake_) != 0) {
        if (error.empty()) error = std::string("pipe: ") + std::strerror(errno);
        close();
        return false;
    }
    // Non-blocking masters make a write to a full end fail at once; a blocking one would hold the
    // relay, and with it the other direction and the join in close().
    for (PtyLink& end : ends_) ::fcntl(end.master(), F_SETFL, ::fcntl(end.master(), F_GETFL) | O_NONBLOCK);
    thread_ = std::thread(&PtyBridge::relay, this);
    return true;
}

// The relay is woken and joined before any descriptor is closed, since it would otherwise poll
// descriptors that are closed or already reused. Resetting them to -1 lets a second call pass over
// them.
void PtyBridge::close() {
    if (thread_.joinable()) {
        const char stop = 1;
        if (::write(wake_[1], &stop, 1) != 1) {
        }
        thread_.join();
    }
    for (int* fd : {&wake_[0], &wake_[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    for (PtyLink& end : ends_) end.close();
}

void PtyBridge::relay() {
    uint8_t buf[512];
    for (;;) {
        pollfd fds[3] = {{ends_[0].master(), POLLIN, 0}, {ends_[1].master(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before the data, so a busy line cannot delay the stop.
        if (fds[2].revents != 0) return;
        for (int k = 0; k < 2; ++k) {
            if (!(fds[k].revents & POLLIN)) continue;
            const ssize_t n = ::read(ends_[k].master(), buf, sizeof(buf));
            if (n <= 0) continue;
            // Bytes that the other side has no room for are lost, as on a line nobody listens to.
            ssize_t done = 0;
            // A write may take only part of the data: if 300 of 512 bytes go out, the next pass
            // offers the remaining 212.
            while (done < n) {
                const ssize_t w = ::write(ends_[1 - k].master(), buf + done, static_cast<size_t>(n - done));
                if (w <= 0) break;
                done += w;
            }
        }
    }
}

namespace {

struct RtuRow {
    unsigned data_id;
    int port;
};

std::vector<RtuRow> rtu_rows(const std::string& devices_path) {
    std::vector<RtuRow> rows;
    std::ifstream in(devices_path);
    Json::Value root;
    Json::CharReaderBuilder rb;
    std::string errs;
    // A missing, malformed or non-array file gives an empty list, so start() then succeeds without
    // opening a line.
    if (!in || !Json::parseFromStream(rb, in, &root, &errs) || !root.isArray()) return rows;
    for (const Json::Value& d : root) {
        if (!d.isObject() || d.get("protocol", "").asString() != "qnrmodbusrtu" || !d["data_id"].isUInt()) continue;
        if (!d["port"].isInt() || d["port"].asInt() < 1 || d["port"].asInt() > 4) continue;
        rows.push_back(RtuRow{d["data_id"].asUInt(), d["port"].asInt()});
    }
    return rows;
}

bool store_port(const std::string& station_dir, const RtuRow& row, std::string& error) {
    sqlite3* db = nullptr;
    const std::string path = station_dir + "/KRVDevice.db";
    // Opened without the create flag, so a missing database is an error and no empty one is left
    // behind.
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    sqlite3_stmt* st = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "UPDATE \"device\" SET \"port\" = ? WHERE \"data_id\" = ? AND \"model\" = ?", -1,
                                  &st, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_int(st, 1, row.port);
        sqlite3_bind_int64(st, 2, row.data_id);
        sqlite3_bind_text(st, 3, "qnrmodbusrtu", -1, SQLITE_STATIC);
        // An UPDATE that matches no row also ends in SQLITE_DONE, so success here does not prove
        // that a row changed.
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    // The message is read before the handle is closed because it belongs to the handle. The
    // statement is finalized first, as sqlite3_close refuses a connection with open statements;
    // both calls accept null.
    if (!ok) error = "cannot store the Modbus RTU port in " + path + ": " + (db ? sqlite3_errmsg(db) : "no database");
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ok;
}

}  // namespace

bool ModbusRtuLinks::start(const std::string& station_dir, const std::string& board_root, std::string& error) {
    const std::vector<RtuRow> rows = rtu_rows(station_dir + "/devices.json");
    for (const RtuRow& row : rows) {
        // The port is 1 to 4 here, so port 2 gives "/dev/unicomSP002".
        const std::string port = "/dev/unicomSP00" + std::to_string(row.port);
        if (board_root.empty()) {
            notes_.push_back("Modbus RTU port " + port + " is linked only under a --board-root; RTU stays off");
            continue;
        }
        std::unique_ptr<PtyBridge> bridge(new PtyBridge);
        // On a failure the bridge of this row is closed by its destructor, while those of earlier
        // rows stay open until stop() or the end of this object.
        if (!bridge->open(board_root + port, board_root + port + "-client", error)) return false;
        if (!store_port(station_dir, row, error)) return false;
        notes_.push_back("Modbus RTU line " + board_root + port + "-client");
        bridges_.push_back(std::move(bridge));
    }
    return true;
}

void ModbusRtuLinks::stop() {
    for (auto& bridge : bridges_) bridge->close();
    bridges_.clear();
}
