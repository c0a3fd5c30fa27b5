/*
 * Starts programs with fork and execv, their output sent to files, and collects them with waitpid.
 * run_process blocks until the child ends and reads the files back. BackgroundProcess keeps pid_
 * positive while its child is still to be collected; wait resets it, so the destructor does not
 * signal or wait for that pid again.
 */
#include "support/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/TempDir.h"

namespace {
pid_t spawn(const std::vector<std::string>& argv, const std::string& out, const std::string& err,
            const std::string& workdir) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    // From here the child must leave through _exit, which does not run the exit handlers or flush
    // the stdio buffers it inherited from the parent.
    if (!workdir.empty() && ::chdir(workdir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execv needs a null pointer behind the last argument; the other pointers refer to the strings
    // of argv.
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    // Reached only when execv fails.
    _exit(127);
}

// A child ended by a signal has no exit status and gives -1; exit(3) gives 3.
int decode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& workdir) {
    TempDir tmp;
    ProcessResult r;
    pid_t pid = spawn(argv, tmp.file("out"), tmp.file("err"), workdir);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exit_code = decode(status);
    r.out = read_file(tmp.file("out"));
    r.err = read_file(tmp.file("err"));
    return r;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const std::string& out_file,
                                     const std::string& err_file)
    : pid_(spawn(argv, out_file, err_file, "")) {}

BackgroundProcess::~BackgroundProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status;
        waitpid(pid_, &status, 0);
    }
}

int BackgroundProcess::wait(int timeout_ms) {
    // Once the child is collected, a repeated call returns the stored exit code.
    if (pid_ <= 0) return exit_code_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            exit_code_ = decode(status);
            return exit_code_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    // Blocks until the killed child is collected, so that no zombie is left behind.
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
}

void BackgroundProcess::terminate() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
}

bool BackgroundProcess::running() const {
    if (pid_ <= 0) return false;
    siginfo_t info{};
    // WNOWAIT leaves an ended child to be collected by wait() with its exit code.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    // With WNOHANG, waitid succeeds and leaves si_pid at 0 while the child has not ended.
    return info.si_pid == 0;
}

bool wait_until(int timeout_ms, const std::function<bool()>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // One more look after the deadline, so a time-out of 0 still tests the predicate once.
    return pred();
}
