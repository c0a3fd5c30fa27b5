// Each test of this program runs on a station of its own, built for it (HmiRig: one controller a
// process, whose threads run until the process ends, on a station kind and seed of the test's suite).
// One test selected (as CTest runs them) runs here; when several are (the program run whole), each
// runs in a child process of its own, one after the other, with the same flags, and the program fails
// when any child fails.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// gtest's filter syntax: ':'-separated patterns with '*' and '?', negative patterns after a '-'.
bool glob(const char* p, const char* s) {
    if (*p == '\0') return *s == '\0';
    if (*p == '*') return glob(p + 1, s) || (*s != '\0' && glob(p, s + 1));
    if (*s == '\0') return false;
    return (*p == '?' || *p == *s) && glob(p + 1, s + 1);
}

bool any_matches(const std::string& patterns, const std::string& name) {
    size_t from = 0;
    for (;;) {
        const size_t to = patterns.find(':', from);
        const std::string one = patterns.substr(from, to == std::string::npos ? std::string::npos : to - from);
        if (!one.empty() && glob(one.c_str(), name.c_str())) return true;
        if (to == std::string::npos) return false;
        from = to + 1;
    }
}

bool selected(const std::string& filter, const std::string& name) {
    const size_t dash = filter.find('-');
    const std::string positive = dash == std::string::npos ? filter : filter.substr(0, dash);
    const std::string negative = dash == std::string::npos ? "" : filter.substr(dash + 1);
    return any_matches(positive.empty() ? "*" : positive, name) && !any_matches(negative, name);
}

// The full names of the selected tests, in the program's order.
std::vector<std::string> selected_tests() {
    const std::string filter = ::testing::GTEST_FLAG(filter);
    std::vector<std::string> out;
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const std::string full = std::string(suite.name()) + "." + suite.GetTestInfo(j)->name();
            if (selected(filter, full)) out.push_back(full);
        }
    }
    return out;
}

// Runs this program again with the original arguments and a filter of one test; its status.
int run_child(const std::vector<std::string>& args, const std::string& filter) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<std::string> own = args;
        own.push_back("--gtest_filter=" + filter);
        std::vector<char*> argv;
        for (std::string& a : own) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        std::perror("execv");
        std::_Exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    ::testing::InitGoogleTest(&argc, argv);
    const std::vector<std::string> tests = selected_tests();
    if (::testing::GTEST_FLAG(list_tests) || tests.size() <= 1) {
        const int rc = RUN_ALL_TESTS();
        std::fflush(nullptr);
        // The controller's threads still run: the process ends before the static destructors.
        std::_Exit(rc);
    }
    std::vector<std::string> failed;
    for (const std::string& test : tests) {
        const int rc = run_child(args, test);
        if (rc != 0) failed.push_back(test + " (exit " + std::to_string(rc) + ")");
    }
    std::printf("[==========] %zu tests ran, each in a process of its own\n", tests.size());
    if (failed.empty()) std::printf("[  PASSED  ] %zu tests.\n", tests.size());
    for (const std::string& f : failed) std::printf("[  FAILED  ] %s\n", f.c_str());
    std::fflush(nullptr);
    return failed.empty() ? 0 : 1;
}
