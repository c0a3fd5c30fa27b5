/*
 * Plays a beep pattern on a worker thread that writes on and off into a device node until the
 * total time is up or someone stops it. start() launches the worker, and stop(), the destructor or
 * the next start() joins it. The lock order is stop_mutex before mutex; the worker takes only
 * mutex, so nobody may wait for a playing worker while holding mutex.
 */
#include "services/BeeBuzzer.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "ground/BoardPath.h"
#include "ground/ThreadName.h"

BeeBuzzer* gBuzzer = nullptr;

BeeBuzzer::BeeBuzzer(const std::string& path) : node_path(board_path(path)) {}

BeeBuzzer::~BeeBuzzer() {
    stop();
    std::lock_guard<std::mutex> lock(stop_mutex);
    // stop() returns early when the pattern ended by itself, and destroying a thread that is still
    // joinable would terminate the program.
    if (worker_thread.joinable()) worker_thread.join();
}

bool BeeBuzzer::writeNode(int on) {
    // Never blocks: a node nobody serves (a pipe without reader) simply fails.
    const int fd = ::open(node_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const char c = on ? '1' : '0';
    const bool ok = ::write(fd, &c, 1) == 1;
    ::close(fd);
    return ok;
}

bool BeeBuzzer::start(int on, int off, int total) {
    std::lock_guard<std::mutex> stopping(stop_mutex);
    std::lock_guard<std::mutex> lock(mutex);
    if (beep_enabled != 1 || running.load()) return false;
    // The earlier worker has finished playing; collect it.
    if (worker_thread.joinable()) worker_thread.join();
    on_ms = on;
    off_ms = off;
    total_ms = total;
    running = true;
    worker_thread = std::thread(&BeeBuzzer::worker, this);
    return true;
}

void BeeBuzzer::worker() {
    name_this_thread("krv-buzzer");
    using clock = std::chrono::steady_clock;
    const clock::time_point begin = clock::now();
    int on, off, total;
    {
        std::lock_guard<std::mutex> lock(mutex);
        on = on_ms;
        off = off_ms;
        total = total_ms;
    }
    while (running.load()) {
        writeNode(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(on > 0 ? on : 0));
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (beep_enabled != 1 || !running.load()) {
                writeNode(0);
                break;
            }
        }
        writeNode(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(off > 0 ? off : 0));
        // The total is tested only after a full period, so 200 on, 800 off and a total of 2500
        // ends after the third period, at about 3000 ms.
        if (total >= 1 && clock::now() - begin >= std::chrono::milliseconds(total)) break;
    }
    writeNode(0);
    running = false;
}

void BeeBuzzer::stop() {
    std::lock_guard<std::mutex> stopping(stop_mutex);
    if (!running.load()) return;
    running = false;
    if (worker_thread.joinable() && worker_thread.get_id() != std::this_thread::get_id()) worker_thread.join();
    writeNode(0);
}

void BeeBuzzer::setBeepState(int state) {
    bool disabled;
    {
        std::lock_guard<std::mutex> lock(mutex);
        beep_enabled = state == 1 ? 1 : 0;
        disabled = beep_enabled == 0;
    }
    // Called after mutex is released: stop() joins the worker, which needs mutex for its own
    // check.
    if (disabled && running.load()) stop();
}

int BeeBuzzer::getBeepState() const {
    std::lock_guard<std::mutex> lock(mutex);
    return beep_enabled;
}
