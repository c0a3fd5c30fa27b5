// The stand-in's control socket in the station folder: "krv-host ctl" hands one DeviceIoControl call
// to the running controller through it.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

constexpr const char* kControlSocketName = "krv-host.sock";

class ControlServer {
public:
    using Handler = std::function<int(int64_t data_id, int action, const std::string& text)>;
    ControlServer() = default;
    ~ControlServer();
    // Listens on the socket (a path relative to the working directory).
    bool start(const std::string& path, Handler handler, std::string& error);
    void stop();

private:
    void serve();
    int fd_ = -1;
    std::string path_;
    Handler handler_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// Client side: sends one call and returns its result; false when the host cannot be reached.
bool control_call(const std::string& path, int64_t data_id, int action, const std::string& text, int& result,
                  std::string& error);
