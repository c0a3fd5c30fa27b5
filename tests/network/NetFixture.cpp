#include "NetFixture.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "ground/BoardPath.h"
#include "services/NetTiming.h"

OutputCapture::OutputCapture() : path_(dir_.file("output.txt")) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    saved_out_ = ::dup(1);
    saved_err_ = ::dup(2);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
}

OutputCapture::~OutputCapture() { release(); }

void OutputCapture::release() {
    if (saved_out_ < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out_, 1);
    ::dup2(saved_err_, 2);
    ::close(saved_out_);
    ::close(saved_err_);
    saved_out_ = saved_err_ = -1;
}

std::string OutputCapture::text() const {
    std::fflush(stdout);
    std::fflush(stderr);
    return read_file(path_);
}

bool OutputCapture::has(const std::string& part) const { return text().find(part) != std::string::npos; }

size_t OutputCapture::count(const std::string& part) const {
    const std::string t = text();
    size_t n = 0;
    for (size_t pos = t.find(part); pos != std::string::npos; pos = t.find(part, pos + part.size())) ++n;
    return n;
}

void NetBoard::SetUp() {
    root_ = dir_.path() + "/board";
    // The modem is off until a manager switches it on.
    sim_write_file(root_ + "/proc/rp_gpio/4g_pwr", "1\n");
    sim_write_file(root_ + "/proc/rp_gpio/4g_rst", "1\n");
    ::setenv(kBoardRootEnv, root_.c_str(), 1);
    ::setenv(kNetPeriodEnv, "100", 1);
    out_.reset(new OutputCapture());
}

void NetBoard::TearDown() {
    if (net_) net_->stop();
    const std::string printed = out_->text();
    out_->release();
    if (HasFailure()) std::fprintf(stderr, "---- printed by the managers ----\n%s\n", printed.c_str());
    ::unsetenv(kBoardRootEnv);
    ::unsetenv(kNetPeriodEnv);
}

bool NetBoard::start_peers(const SimNetConfig& config) {
    net_.reset(new SimNetwork(root_, config));
    std::string error;
    const bool ok = net_->start(error);
    EXPECT_TRUE(ok) << error;
    return ok;
}

std::string NetBoard::board_file(const std::string& path) const { return read_file(root_ + path); }

std::vector<std::string> NetBoard::calls() const {
    std::vector<std::string> out;
    for (const auto& fields : read_net_calls(root_)) {
        std::string line;
        for (const auto& f : fields) line += (line.empty() ? "" : " ") + f;
        out.push_back(line);
    }
    return out;
}

bool NetBoard::called(const std::string& line) const {
    for (const auto& c : calls())
        if (c == line) return true;
    return false;
}

SimNetConfig NetBoard::config_with_access_point(const std::string& ssid, const std::string& psk, int rssi) {
    SimNetConfig c;
    SimAccessPoint ap;
    ap.ssid = ssid;
    ap.psk = psk;
    ap.rssi = rssi;
    c.wifi.access_points.push_back(ap);
    return c;
}
