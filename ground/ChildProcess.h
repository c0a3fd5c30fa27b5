// Programs the system starts run from an argument vector, never through a shell, each in a process group
// of its own, and every wait for one is bounded: past the bound the whole group is ended and the run
// counts as failed.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

struct ChildResult {
    bool started = false;    // a child process was created
    bool exited = false;     // it ended by itself with an exit status
    int status = -1;         // that status (127: the program could not be executed)
    bool timed_out = false;  // the bound passed and its process group was ended
    bool ok() const { return exited && status == 0; }
};

// What the child itself writes between fork and exec, for programs whose callers report the two
// sides of the fork: a line on standard output once it runs, and on standard error, when the program
// cannot be executed, a text followed by the error number. Without them the child writes nothing
// before exec and "exec failed" when exec fails.
struct ChildTexts {
    const char* started = nullptr;
    const char* exec_failed = nullptr;
};

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `path` with `argv` (argv[0] first); false when no child could be created or one still runs.
    bool start(const std::string& path, const std::vector<std::string>& argv, const ChildTexts& texts = ChildTexts());
    // Waits at most limit_ms for the end; past it the child's process group is ended.
    ChildResult wait(int limit_ms);
    // Ends the child's process group if the child still runs, and reaps it.
    void end();
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Starts a program and waits for it (at most limit_ms).
ChildResult run_child(const std::string& path, const std::vector<std::string>& argv, int limit_ms);
