// The Modbus RTU slave on one of the board's RS-485 ports: port, slave address and baud rate from the
// "qnrmodbusrtu" module row. The line is cut into frames by their function codes and its silences;
// frames for other slaves, bad checksums, short or garbled frames are passed over and the slave keeps
// listening.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <json/reader.h>
#include <json/value.h>

#include "database/Sqlite_db.h"
#include "ground/BoardPath.h"
#include "ground/cc_log.h"
#include "remote/ModbusRtuFramer.h"
#include "remote/ModbusRegisters.h"
#include "remote/ModbusServer.h"
#include "ground/ThreadName.h"

namespace {

using Clock = std::chrono::steady_clock;

// A member's text form converted with atoi: a number counts through its text; anything else is 0.
int member_number(const Json::Value& root, const char* key) {
    if (!root.isObject() || !root.isMember(key)) return 0;
    const Json::Value& v = root[key];
    if (!(v.isString() || v.isNumeric())) return 0;
    return std::atoi(v.asString().c_str());
}

}  // namespace

bool check_rtu_params(int port, int addr, int baud) {
    if (port < 1 || port > 4) {
        LOG_WARN("Modbus RTU port invalid! Requires 1-4, got: %d", port);
        return false;
    }
    if (addr < 1 || addr > 247) {
        LOG_WARN("Modbus RTU address invalid! Requires 1-247, got: %d", addr);
        return false;
    }
    static const int rates[] = {2400, 4800, 9600, 19200, 38400, 57600, 115200};
    for (int r : rates)
        if (baud == r) return true;
    LOG_WARN("Modbus RTU baud invalid! Got: %d, valid: 2400/4800/9600/19200/38400/57600/115200", baud);
    return false;
}

void ModbusServer::ThreadRTU() {
    name_this_thread("krv-modbus-rtu");
    LOG_INFO("Modbus RTU register map size: %d registers", MODBUS_REGISTER_COUNT);
    int port = 0, addr = 0, baud = 0;
    for (const auto& row : SqliteDbHolder::Instance().ProtocolGetProtoData("qnrmodbusrtu")) {
        if (!row) continue;
        port = static_cast<int>(row->port);
        Json::Value root;
        Json::Reader reader;
        if (reader.parse(row->extra_para, root)) {
            addr = member_number(root, "addr");
            baud = member_number(root, "param1");
        }
    }
    LOG_INFO("Modbus RTU Port:%d Addr:%d Baud:%d", port, addr, baud);
    if (!check_rtu_params(port, addr, baud)) {
        LOG_WARN("Modbus RTU params check failed, RTU function disabled");
        return;
    }
    const std::string device = board_path("/dev/unicomSP00" + std::to_string(port));
    modbus_t* ctx = modbus_new_rtu(device.c_str(), baud, 'N', 8, 1);
    if (ctx == nullptr) {
        LOG_ERROR("modbus_new_rtu failed: %s", modbus_strerror(errno));
        return;
    }
    modbus_set_slave(ctx, addr);
    modbus_set_response_timeout(ctx, 0, 200000);
    if (modbus_connect(ctx) != 0) {
        LOG_ERROR("modbus_connect failed: %s", modbus_strerror(errno));
        modbus_free(ctx);
        return;
    }
    modbus_mapping_t* map = modbus_mapping_new(0, 0, MODBUS_REGISTER_COUNT, 0);
    if (map == nullptr) {
        LOG_ERROR("modbus_mapping_new failed: %s", modbus_strerror(errno));
        modbus_close(ctx);
        modbus_free(ctx);
        return;
    }
    std::memset(map->tab_registers, 0, MODBUS_REGISTER_COUNT * sizeof(uint16_t));
    LOG_INFO("Modbus RTU Server running on %s", device.c_str());

    // The line is read here and framed as a slave on a shared bus must (ModbusRtuFramer.h): the
    // requests to this slave are served as they come, also right after another slave's traffic, and
    // nothing inside another frame is ever taken for one.
    const int line = modbus_get_socket(ctx);
    ModbusRtuFramer framer(addr);
    const ModbusRtuFramer::Serve serve = [&](const uint8_t* req, size_t length) {
        ServeRequest(ctx, map, req, static_cast<int>(length), 1, nullptr);
    };
    uint8_t chunk[MODBUS_RTU_MAX_ADU_LENGTH];
    Clock::time_point last_byte = Clock::now();
    auto quiet_ms = [&] {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_byte).count());
    };
    while (!stop_.load()) {
        int wait_ms = -1;
        const int due = framer.silence_due_ms();
        if (due >= 0) wait_ms = static_cast<int>(std::max<long>(0, due - quiet_ms() + 1));
        if (stop_fd_ < 0 && (wait_ms < 0 || wait_ms > 200)) wait_ms = 200;  // no stop event: look now and then
        pollfd fds[2] = {{line, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "Modbus receive error: %s\n", modbus_strerror(errno));
            break;
        }
        if (fds[1].revents != 0) break;
        if (fds[0].revents == 0) {
            framer.silence(quiet_ms(), serve);
            continue;
        }
        const ssize_t n = ::read(line, chunk, sizeof(chunk));
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) {
            std::fprintf(stderr, "Modbus receive error: %s\n", modbus_strerror(n == 0 ? ECONNRESET : errno));
            break;
        }
        last_byte = Clock::now();
        framer.feed(chunk, static_cast<size_t>(n), serve);
    }
    modbus_mapping_free(map);
    modbus_close(ctx);
    modbus_free(ctx);
}
