// Programs started from an argument vector, in a process group of their own, with a bounded wait.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>

#include "ground/ChildProcess.h"
#include "support/Process.h"
#include "support/TempDir.h"

TEST(ChildProcess, ReportsTheRealExitStatus) {
    EXPECT_TRUE(run_child("/bin/sh", {"sh", "-c", "exit 0"}, 5000).ok());
    const ChildResult three = run_child("/bin/sh", {"sh", "-c", "exit 3"}, 5000);
    EXPECT_TRUE(three.exited);
    EXPECT_EQ(three.status, 3);
    EXPECT_FALSE(three.ok());
    // A path that cannot be executed still counts as started and shows up as status 127, so
    // started alone does not prove that the program ran.
    const ChildResult missing = run_child("/nonexistent/program", {"program"}, 5000);
    EXPECT_TRUE(missing.started);
    EXPECT_EQ(missing.status, 127);
    EXPECT_FALSE(missing.ok());
    // $$ is the shell's own process id, so it dies by a signal and has no exit status.
    const ChildResult killed = run_child("/bin/sh", {"sh", "-c", "kill -9 $$"}, 5000);
    EXPECT_FALSE(killed.exited);
    EXPECT_FALSE(killed.ok());
}

TEST(ChildProcess, ArgumentsAreNeverReadByAShell) {
    TempDir dir;
    const std::string marker = dir.file("made");
    // A shell would run touch for either argument; echo merely prints them.
    const ChildResult r = run_child("/bin/echo", {"echo", "$(touch " + marker + ")", "; touch " + marker}, 5000);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(read_file(marker), "");
    // touch makes an empty file, which would also read as "", so opening it is what proves that it
    // is absent.
    EXPECT_FALSE(std::ifstream(marker).good());
}

TEST(ChildProcess, APastBoundEndsTheWholeGroup) {
    ChildProcess child;
    // The child leaves a grandchild behind in its group.
    ASSERT_TRUE(child.start("/bin/sh", {"sh", "-c", "sleep 30 & sleep 30"}));
    // Kept for the probe after the wait: kill with -pid and signal 0 sends nothing and gives ESRCH
    // once the group has no members.
    const pid_t pid = child.pid();
    const auto start = std::chrono::steady_clock::now();
    // 300 ms against 30-second sleeps: finishing under 3000 ms shows the bound ended the wait, not
    // the program.
    const ChildResult r = child.wait(300);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.ok());
    EXPECT_LT(ms.count(), 3000);
    EXPECT_FALSE(child.running());
    // Killed members linger as zombies until init reaps them.
    EXPECT_TRUE(wait_until(15000, [pid] { return ::kill(-pid, 0) == -1 && errno == ESRCH; }));
}
