/*
 * Runs one child program at a time by fork and exec. start() keeps the child's id in pid_, wait()
 * polls for its end, and past the limit end() kills the process group. pid_ returns to -1 once the
 * child has been waited for, which allows another start(). The destructor calls end(), so
 * run_child() needs no clean-up of its own.
 */
#include "ground/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// A text on a descriptor, from the child (write alone is async-signal-safe).
void child_write(int fd, const char* text, size_t len) {
    // write may take part of the text, so the loop goes on with the rest; an error other than an
    // interruption drops what remains.
    while (len > 0) {
        const ssize_t n = write(fd, text, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        len -= static_cast<size_t>(n);
    }
}

// A number in decimal into `out` (room for 12 characters); its length.
size_t decimal(int value, char* out) {
    char digits[12];
    size_t n = 0;
    // Negated as unsigned because the opposite of INT_MIN does not fit an int. The digits come out
    // lowest first: -42 is held as 2, 4 and written out as "-42".
    unsigned v = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && n < sizeof(digits));
    size_t len = 0;
    if (value < 0) out[len++] = '-';
    while (n > 0) out[len++] = digits[--n];
    return len;
}

ChildResult result_of(int status) {
    ChildResult r;
    r.started = true;
    // A child ended by a signal keeps exited false and status -1, so ok() is false for it.
    if (WIFEXITED(status)) {
        r.exited = true;
        r.status = WEXITSTATUS(status);
    }
    return r;
}

}  // namespace

ChildProcess::~ChildProcess() { end(); }

bool ChildProcess::start(const std::string& path, const std::vector<std::string>& argv, const ChildTexts& texts) {
    if (pid_ > 0 || path.empty() || argv.empty()) return false;
    // Everything the child needs is prepared here: between fork and exec it calls only
    // async-signal-safe functions.
    std::vector<char*> args;
    // The pointers lead into the strings of argv, and the null entry ends the list for execv.
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    struct rlimit limit;
    int max_fd = 1024;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        max_fd = static_cast<int>(limit.rlim_cur);
    sigset_t none;
    sigemptyset(&none);
    const char* program = path.c_str();
    const std::string started = texts.started != nullptr ? std::string(texts.started) + "\n" : std::string();
    const std::string exec_failed = texts.exec_failed != nullptr ? texts.exec_failed : "";

    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        setpgid(0, 0);
        // The signal mask survives exec: signals blocked in the calling thread would otherwise
        // stay blocked in the program.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!started.empty()) child_write(1, started.data(), started.size());
        bool closed = false;
#ifdef SYS_close_range
        // Closes descriptors 3 and up in one call, so that the program does not inherit them;
        // where the call is absent or fails, the loop below does it one by one.
        closed = syscall(SYS_close_range, 3u, ~0u, 0u) == 0;
#endif
        for (int fd = 3; !closed && fd < max_fd; ++fd) close(fd);
        execv(program, args.data());
        const int error = errno;
        if (texts.exec_failed != nullptr) {
            char number[16];
            size_t n = decimal(error, number);
            number[n++] = '\n';
            child_write(2, exec_failed.data(), exec_failed.size());
            child_write(2, number, n);
        } else {
            static const char msg[] = "exec failed\n";
            child_write(2, msg, sizeof(msg) - 1);
        }
        // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would
        // run and flush a second time.
        _exit(127);
    }
    setpgid(pid, pid);  // also done by the child: whichever runs first
    pid_ = pid;
    return true;
}

ChildResult ChildProcess::wait(int limit_ms) {
    ChildResult r;
    if (pid_ <= 0) return r;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms < 0 ? 0 : limit_ms);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            return result_of(status);
        }
        if (done < 0 && errno != EINTR) {
            pid_ = -1;
            r.started = true;
            return r;
        }
        // Tested after waitpid, so even a limit of 0 looks at the child once.
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    end();
    r.started = true;
    r.timed_out = true;
    return r;
}

void ChildProcess::end() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);  // in case it has not reached its own group yet
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

ChildResult run_child(const std::string& path, const std::vector<std::string>& argv, int limit_ms) {
    ChildProcess child;
    if (!child.start(path, argv)) return ChildResult();
    return child.wait(limit_ms);
}
