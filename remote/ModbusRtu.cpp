// The Modbus RTU slave on one of the board's RS-485 ports: port, slave address and baud rate from the
// "qnrmodbusrtu" module row. The requests for this slave are found among the bytes on the line by
// their address and check sequence; everything else (other slaves' traffic, a bad checksum, a short
// or garbled frame) is passed over and the slave keeps listening.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <json/reader.h>
#include <json/value.h>

#include "database/Sqlite_db.h"
#include "ground/BoardPath.h"
#include "ground/cc_log.h"
#include "remote/ModbusFrames.h"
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

    // The line is read here and the requests for this slave found by their address and check
    // sequence among whatever else the bus carries (other slaves' requests and answers, noise), so a
    // request is served whenever it comes, also right after a poll of another slave.
    const int line = modbus_get_socket(ctx);
    uint8_t buf[2 * MODBUS_RTU_MAX_ADU_LENGTH];
    size_t used = 0;
    Clock::time_point last_byte = Clock::now();
    while (!stop_.load()) {
        int wait_ms = -1;
        if (used > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  last_byte + std::chrono::milliseconds(MODBUS_RTU_SILENCE_MS) - Clock::now())
                                  .count();
            wait_ms = static_cast<int>(std::max<long long>(0, static_cast<long long>(left) + 1));
        }
        if (stop_fd_ < 0 && (wait_ms < 0 || wait_ms > 200)) wait_ms = 200;  // no stop event: look now and then
        pollfd fds[2] = {{line, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "Modbus receive error: %s\n", modbus_strerror(errno));
            break;
        }
        if (fds[1].revents != 0) break;
        if (fds[0].revents != 0) {
            if (used == sizeof(buf)) {
                // Full of bytes that hold no request yet: the oldest go.
                std::memmove(buf, buf + sizeof(buf) / 2, sizeof(buf) / 2);
                used = sizeof(buf) / 2;
            }
            const ssize_t n = ::read(line, buf + used, sizeof(buf) - used);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            if (n <= 0) {
                std::fprintf(stderr, "Modbus receive error: %s\n", modbus_strerror(n == 0 ? ECONNRESET : errno));
                break;
            }
            used += static_cast<size_t>(n);
            last_byte = Clock::now();
        } else if (used > 0 && Clock::now() - last_byte >= std::chrono::milliseconds(MODBUS_RTU_SILENCE_MS)) {
            LOG_WARN("Modbus RTU frame dropped: %u bytes without a request for slave %d", static_cast<unsigned>(used),
                     addr);
            used = 0;
            continue;
        }
        size_t start = 0, length = 0, dead = 0;
        while (rtu_find_request(buf, used, addr, &start, &length, &dead)) {
            ServeRequest(ctx, map, buf + start, static_cast<int>(length), 1, nullptr);
            used -= start + length;
            std::memmove(buf, buf + start + length, used);
        }
        used -= dead;
        std::memmove(buf, buf + dead, used);
    }
    modbus_mapping_free(map);
    modbus_close(ctx);
    modbus_free(ctx);
}
