// Runs programs for end-to-end tests: in the foreground with their output captured, or in the background.
#pragma once
#include <sys/types.h>
#include <functional>
#include <string>
#include <vector>

struct ProcessResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs argv[0] with the arguments and waits for it.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& workdir = "");

class BackgroundProcess {
public:
    // Starts the program with stdout and stderr written to the given files.
    BackgroundProcess(const std::vector<std::string>& argv, const std::string& out_file, const std::string& err_file);
    ~BackgroundProcess();
    // Waits for the end (at most timeout_ms; then kills it); returns the exit code or -1.
    int wait(int timeout_ms);
    void terminate();
    // Whether the program still runs (an ended one is left to wait() to collect).
    bool running() const;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int exit_code_ = -1;
};

// Polls until the predicate holds or the time-out passes.
bool wait_until(int timeout_ms, const std::function<bool()>& pred);
