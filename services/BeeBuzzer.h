// The board's buzzer: "1" and "0" written into its GPIO node, played by a worker thread as a pattern
// of on time, off time and total duration. Beeping can be switched off as a whole (the stored
// "beep_state"); it is off until setBeepState(1).
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

class BeeBuzzer {
public:
    // The node is a board path ("/proc/rp_gpio/beep"), resolved under the board root.
    explicit BeeBuzzer(const std::string& node_path);
    ~BeeBuzzer();
    BeeBuzzer(const BeeBuzzer&) = delete;
    BeeBuzzer& operator=(const BeeBuzzer&) = delete;

    // Plays on_ms sounding and off_ms silence until total_ms have passed (below 1: until stopped);
    // false without effect while beeping is off or a pattern plays.
    bool start(int on_ms, int off_ms, int total_ms);
    // Ends a playing pattern and leaves the buzzer off.
    void stop();
    // 1 enables beeping, any other value disables it and stops a playing pattern.
    void setBeepState(int state);
    int getBeepState() const;
    bool isRunning() const { return running.load(); }
    // Writes "1" (on non-zero) or "0" into the node; false when it cannot be opened.
    bool writeNode(int on);

private:
    void worker();

    std::string node_path;
    int on_ms = 200;
    int off_ms = 800;
    int total_ms = 0;
    int beep_enabled = 0;
    std::atomic<bool> running{false};
    std::thread worker_thread;
    mutable std::mutex mutex;
    std::mutex stop_mutex;  // serialises stop() callers waiting for the worker
};
extern BeeBuzzer* gBuzzer;
