// The Modbus RTU slave on one of the board's RS-485 ports: port, slave address and baud rate from the
// "qnrmodbusrtu" module row; a bad frame on the line (checksum, another slave's traffic, a short or
// garbled frame) is dropped and the slave keeps listening.
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <json/reader.h>
#include <json/value.h>

#include "database/Sqlite_db.h"
#include "ground/BoardPath.h"
#include "ground/cc_log.h"
#include "services/ModbusRegisters.h"
#include "services/ModbusServer.h"
#include "ground/ThreadName.h"

namespace {

// A member's text form converted with atoi: a number counts through its text; anything else is 0.
int member_number(const Json::Value& root, const char* key) {
    if (!root.isObject() || !root.isMember(key)) return 0;
    const Json::Value& v = root[key];
    if (!(v.isString() || v.isNumeric())) return 0;
    return std::atoi(v.asString().c_str());
}

// Errors after which the line is still usable: nothing came, or what came was no frame for us.
bool line_still_usable(int error) {
    return error == ETIMEDOUT || error == EAGAIN || error == EINTR || error >= MODBUS_ENOBASE;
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
    // A request's first byte is awaited beside the stop (below); the receive gives up on a line that
    // then stays silent.
    modbus_set_indication_timeout(ctx, 0, 500000);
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

    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    const int line = modbus_get_socket(ctx);
    bool answer_to_skip = false;
    while (!stop_.load()) {
        // Block until the line has bytes or the server stops; the receive then reads the request.
        // After a request for another slave the receive first skips that slave's answer within the
        // response time, so it is called at once.
        if (line >= 0 && stop_fd_ >= 0 && !answer_to_skip) {
            pollfd fds[2] = {{line, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno == EINTR) continue;
            if (fds[1].revents != 0) break;
        }
        const int len = modbus_receive(ctx, query);
        answer_to_skip = len == 0;
        if (len > 0) {
            ServeRequest(ctx, map, query, len, 1, nullptr);
            continue;
        }
        if (len == 0) continue;  // a request for another slave, or its answer skipped
        const int error = errno;
        if (line_still_usable(error)) {
            if (error >= MODBUS_ENOBASE) {
                LOG_WARN("Modbus RTU frame dropped: %s", modbus_strerror(error));
                modbus_flush(ctx);
            }
            continue;
        }
        std::fprintf(stderr, "Modbus receive error: %s\n", modbus_strerror(error));
        break;
    }
    modbus_mapping_free(map);
    modbus_close(ctx);
    modbus_free(ctx);
}
