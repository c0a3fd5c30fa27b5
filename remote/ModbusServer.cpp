#include "remote/ModbusServer.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include <boost/thread/thread.hpp>

ModbusServer::ModbusServer() {
    // As the controller's own copy starts: zeroed, both stop reasons 255 (the block's constructor).
    data_.reset();
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ModbusServer::~ModbusServer() {
    Stop();
    if (stop_fd_ >= 0) ::close(stop_fd_);
}

void ModbusServer::Start() {
    if (tcp_thread_ != nullptr || rtu_thread_ != nullptr) return;
    stop_.store(false);
    if (stop_fd_ >= 0) {
        uint64_t pending = 0;
        while (::read(stop_fd_, &pending, sizeof(pending)) > 0) {
        }
    }
    templates_.Start();
    tcp_thread_ = new boost::thread(&ModbusServer::ThreadTCP, this);
    rtu_thread_ = new boost::thread(&ModbusServer::ThreadRTU, this);
}

void ModbusServer::Stop() {
    stop_.store(true);
    if (stop_fd_ >= 0) {
        const uint64_t one = 1;
        if (::write(stop_fd_, &one, sizeof(one)) < 0) {
            // The counter is full: the transports are being woken already.
        }
    }
    for (boost::thread** t : {&tcp_thread_, &rtu_thread_}) {
        if (*t == nullptr) continue;
        (*t)->join();
        delete *t;
        *t = nullptr;
    }
    templates_.Stop();
}
