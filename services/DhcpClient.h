// The board's DHCP client for one interface, run as "udhcpc -i IFACE -q -n" (obtain a lease, then quit;
// give up when none is offered). Only the client this object started is ever ended, by its process
// group, never the clients of other interfaces. Used by one thread at a time (its manager's sequence).
#pragma once
#include <string>

#include "ground/ChildProcess.h"

class DhcpClient {
public:
    DhcpClient(const std::string& board_root, const std::string& iface);
    // Runs the client and waits at most limit_ms; true when it obtained a lease (exit status 0).
    ChildResult obtain_lease(int limit_ms);
    // Ends the client started here if it still runs.
    void end() { child_.end(); }
    const std::string& iface() const { return iface_; }

private:
    std::string program_;
    std::string iface_;
    ChildProcess child_;
};
