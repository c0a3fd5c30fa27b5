/*
 * Runs udhcpc as a child process for one interface, and ends an earlier run before it starts the
 * next.
 */
#include "services/DhcpClient.h"

#include "ground/BoardPath.h"

DhcpClient::DhcpClient(const std::string& board_root, const std::string& iface)
    : program_(board_path_in(board_root, "/sbin/udhcpc")), iface_(iface) {}

ChildResult DhcpClient::obtain_lease(int limit_ms) {
    child_.end();
    if (!child_.start(program_, {"udhcpc", "-i", iface_, "-q", "-n"})) return ChildResult();
    return child_.wait(limit_ms);
}
