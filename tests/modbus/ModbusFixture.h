// The controller's Modbus server in this process over a station folder: the station databases made
// as the host makes them, the TCP server on a free loopback port and, when asked, the RTU slave on a
// pseudo-terminal line whose client end the tests open. Clients are real libmodbus clients; raw
// requests go over a plain socket or the line.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include "ground/QBMS_F_Data_t.h"
#include "platform/host/ModbusRtuLink.h"
#include "remote/ModbusServer.h"
#include "support/LogCapture.h"
#include "support/ModeFolder.h"
#include "support/TempDir.h"

// A port of the loopback address that nothing listens on.
int free_tcp_port();
// The Modbus RTU frame check sequence of `bytes`, appended low byte first.
void append_crc(std::vector<uint8_t>& bytes);
// An RTU frame: the slave address, the PDU and the frame check sequence.
std::vector<uint8_t> rtu_frame(uint8_t slave, std::vector<uint8_t> pdu);

struct RtuSettings {
    int port = 2;
    std::string extra_para = R"({"addr":"5","param1":"9600"})";
};

class ModbusFixture : public ::testing::Test {
protected:
    ModbusFixture();
    ~ModbusFixture() override;

    // SQL on the station's history or main database.
    void history_sql(const std::string& sql);
    void main_sql(const std::string& sql);
    // The rows of a query on the history or main database.
    std::vector<std::vector<std::string>> history_rows(const std::string& sql);
    std::vector<std::vector<std::string>> main_rows(const std::string& sql);
    // The TCP port text in both stores of the setting (main "eth0_port", history `eth_port`).
    void set_tcp_port(const std::string& text);

    // Starts the server; with `rtu` a "qnrmodbusrtu" module row of these settings and the line.
    void start(bool with_rtu = false, const RtuSettings& rtu = RtuSettings());
    // Starts the server over the settings as they stand, without waiting for either transport.
    void launch();
    // Starts the server again and waits for its TCP side: it reads the stored templates anew.
    void restart();
    void stop();
    // Changes the snapshot as the controller does after a frame.
    void snapshot(const std::function<void(QBMS_F_Data_t&)>& change);
    void set_model(uint8_t model);

    // Connected clients, freed at the end (slave address 5 on the line); the TCP client waits
    // `timeout_ms` for an answer (a loaded machine's store can take seconds).
    modbus_t* tcp_client(int timeout_ms = 5000);
    modbus_t* rtu_client();
    // One raw request over a new TCP connection: the response bytes after the MBAP header (empty when
    // the server closed the connection or sent nothing within `wait_ms`).
    std::vector<uint8_t> raw_tcp(const std::vector<uint8_t>& pdu, int wait_ms = 1000);
    // Raw bytes on the line; the bytes that came back within `wait_ms`.
    std::vector<uint8_t> raw_rtu(const std::vector<uint8_t>& frame, int wait_ms = 500);

    bool logged(const std::string& part, size_t from = 0) const { return capture_.logged(part, from); }
    size_t mark() const { return capture_.mark(); }
    std::vector<std::string> capture_lines() const { return capture_.lines(); }
    bool wait_logged(const std::string& part, int timeout_ms = 15000, size_t from = 0);

    std::string line_path() const { return dir_.file("board/dev/unicomSP002-client"); }
    int port_ = 0;
    TempDir dir_;

private:
    LogCapture capture_;
    std::unique_ptr<ModeFolder> folder_;
    std::unique_ptr<PtyBridge> line_;
    std::unique_ptr<ModbusServer> server_;
    std::vector<modbus_t*> clients_;
    int line_fd_ = -1;
};

// The register values of a read; empty when the read failed, with the exception code in *code.
std::vector<uint16_t> read_regs(modbus_t* c, int addr, int count, int* code = nullptr);
// A write of registers (0x10) or one register (0x06); 0 when accepted, else the exception code.
int write_regs(modbus_t* c, int addr, const std::vector<uint16_t>& values);
int write_reg(modbus_t* c, int addr, uint16_t value);
