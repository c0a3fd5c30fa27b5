// The serial line of the Modbus RTU slave on a development machine: two pseudo-terminals joined back
// to back as a null-modem cable. The controller opens one end as its RS-485 port under the board root;
// a Modbus master (mbpoll, a libmodbus client, a test) opens the other.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/PtyLink.h"

class PtyBridge {
public:
    PtyBridge() = default;
    ~PtyBridge();
    PtyBridge(const PtyBridge&) = delete;
    PtyBridge& operator=(const PtyBridge&) = delete;

    // Makes both terminals (raw, held open so that a side closing its end never hangs up the line),
    // links them as `controller_link` and `client_link` and starts relaying bytes between them.
    bool open(const std::string& controller_link, const std::string& client_link, std::string& error);
    void close();

private:
    void relay();
    PtyLink ends_[2];
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

// For every "qnrmodbusrtu" module of the station's "devices.json" that names a "port" (1-4): a bridge
// whose controller end is <board root>/dev/unicomSP00<port> and whose client end is
// <board root>/dev/unicomSP00<port>-client, and the port stored in the module's row of the station's
// device table, where the controller reads it. Without a board root nothing is linked or stored.
class ModbusRtuLinks {
public:
    bool start(const std::string& station_dir, const std::string& board_root, std::string& error);
    // Closes every line and removes its two links; the station's end does it, as for the display's.
    void stop();
    // What was linked, for the operator.
    const std::vector<std::string>& notes() const { return notes_; }

private:
    std::vector<std::unique_ptr<PtyBridge>> bridges_;
    std::vector<std::string> notes_;
};
