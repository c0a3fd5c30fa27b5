// Logging set-up from "corvane.conf": each case runs init_logger in a child process (it may redirect the
// process's standard output) inside its own station folder and board root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <boost/filesystem.hpp>
#include <spdlog/spdlog.h>

#include "controller/Logger.h"
#include "ground/cc_log.h"
#include "ground/BoardPath.h"
#include "support/TempDir.h"

namespace {
// What the child leaves behind, read back from files. Memory is no way back: after a fork the
// child works on its own copy.
struct Outcome {
    std::string out, err, log;
    std::string level;  // active level of the default logger
};

// A null conf writes no file at all, which is a different case from an empty one. The fork keeps
// the changes of the child (default logger, working folder, environment, descriptors 1 and 2) out
// of the test process, so one case can't colour the next.
Outcome run_init_logger(const TempDir& dir, const std::string* conf) {
    if (conf) write_file(dir.file("corvane.conf"), *conf);
    pid_t pid = fork();
    if (pid == 0) {
        // Redirecting the descriptors before init_logger catches the summary that the set-up
        // itself prints, not just the later log lines.
        int out = ::open(dir.file("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(dir.file("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // The configuration was written into this folder, so the child must stand in it before
        // init_logger runs.
        if (::chdir(dir.path().c_str()) != 0) _exit(3);
        ::setenv(kBoardRootEnv, dir.path().c_str(), 1);
        init_logger();
        LOG_INFO("info line %d", 7);
        LOG_DEBUG("debug line");
        // The mismatch is deliberate: a string meets %d, and the logger has to report it as an
        // error line carrying the raw format.
        LOG_INFO("bad format %d", "text");
        // The child ends through _exit, which runs no destructors, so lines still buffered in the
        // logger would be missing from the files.
        spdlog::default_logger()->flush();
        // The level exists only in the child's memory. It travels by spdlog's own name, which is
        // why the tables expect "warning" where the summary says "warn".
        write_file(dir.file("level.txt"), spdlog::level::to_string_view(spdlog::default_logger()->level()).data());
        // _exit doesn't flush stdio buffers either. It is still needed instead of exit or a
        // return, since the child would otherwise run the test program's own ending a second time.
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    // The files are complete only once the child has ended, so the parent waits before it reads
    // them.
    waitpid(pid, &status, 0);
    Outcome o;
    o.out = read_file(dir.file("stdout.txt"));
    o.err = read_file(dir.file("stderr.txt"));
    // The default path /tmp/corvane/log/log.log is taken below the board root, here the temporary
    // folder.
    o.log = read_file(dir.file("tmp/corvane/log/log.log"));
    o.level = read_file(dir.file("level.txt"));
    return o;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
}  // namespace

TEST(Logger, ConfigurationCases) {
    struct Case {
        const char* name;
        const char* conf;  // nullptr: no file
        // A null part means the opposite check: the summary must be absent from standard output.
        const char* summary_part;
        const char* level;
        // True when the info banner reaches the file. The level counts as well as the sink: with
        // log_level=3 the file sink stays configured, yet the banner is filtered out.
        bool file_log;
        bool console_on_stdout;
        bool console_on_stderr;
    };
    // Sizes are given in KiB and shown in whole MB: 4096 is cut to the 2 MiB limit, and 512 shows
    // as 0 because the division drops the half. A count of 99 is reported as 10.
    const Case cases[] = {
        {"missing file", nullptr,
         "Log config file corvane.conf not found, using default values, log_file_path=/tmp/corvane/log/log.log "
         "log_level=trace log_file_size=1 MB log_file_count=5 log_to_file=1 log_to_console=1, log_printf=1",
         "trace", true, true, false},
        {"size cut to 2 MiB", "log_max_size=4096\n", "log_file_size=2 MB", "trace", true, true, false},
        {"size 0 keeps 1 MiB", "log_max_size=0\n", "log_file_size=1 MB", "trace", true, true, false},
        {"size 512 KiB shows 0 MB", "log_max_size=512\nlog_max_count=99\n", "log_file_size=0 MB log_file_count=10",
         "trace", true, true, false},
        {"level 9 is debug, unknown", "log_level=9\n", "log_level=unknown", "debug", true, true, false},
        {"level 5 is debug", "log_level=5\n", "log_level=debug", "debug", true, true, false},
        {"level 4 is info", "log_level = 4\n", "log_level=info", "info", true, true, false},
        {"blanks and CR around key and value", "  log_to_file \t=\t 0 \r\n", "log_to_file=0", "trace", false, true,
         false},
        {"comments and a key without '=' are ignored", "#log_to_file=0\n;log_to_file=0\nlog_to_file\n",
         "log_to_file=1", "trace", true, true, false},
        {"later line overrides", "log_level=3\nlog_level=4\n", "log_level=info", "info", true, true, false},
        {"level 3 is warn: info lines are not written", "log_level=3\n", "log_level=warn", "warning", false, false,
         false},
        {"neither sink: console all the same", "log_to_file=0\nlog_to_console=0\n", "log_to_console=0", "trace",
         false, true, false},
        {"log_printf 0 silences stdout", "log_printf=0\n", nullptr, "trace", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per row, so a log or configuration left by an earlier row can't satisfy
        // this one.
        TempDir dir;
        std::string conf = c.conf ? c.conf : "";
        Outcome o = run_init_logger(dir, c.conf ? &conf : nullptr);
        if (c.summary_part) {
            EXPECT_TRUE(has(o.out, c.summary_part)) << o.out;
            // The missing-file row has its own complete sentence in summary_part, so the "parsed"
            // wording is required only where a file was written.
            if (c.conf) {
                EXPECT_TRUE(has(o.out, "Log config file corvane.conf parsed,")) << o.out;
            }
        } else {
            EXPECT_FALSE(has(o.out, "Log config file")) << o.out;
        }
        EXPECT_EQ(o.level, c.level);
        EXPECT_EQ(has(o.log, "] [info] === CC Logger initialized ==="), c.file_log) << o.log;
        EXPECT_EQ(has(o.out, "=== CC Logger initialized ==="), c.console_on_stdout);
        EXPECT_EQ(has(o.err, "=== CC Logger initialized ==="), c.console_on_stderr);
    }
}

// Out-of-range numbers follow from this reading: -3 and 99999999999 match no level, so the name is
// "unknown" and the active level debug. An empty size reads as 0 and keeps 1 MB, while an
// oversized one ends at the 2 MB limit. For the switches, "yes" reads as 0 and is off, "2 sinks"
// is on and shown as 1.
TEST(Logger, AValueIsReadAsItsLeadingNumber) {
    // A value without leading digits reads as 0, a number followed by text as the number.
    struct Case {
        const char* conf;
        const char* summary_part;
        const char* level;
    } cases[] = {
        {"log_level=abc\n", "log_level=off", "off"},
        {"log_level=4x\n", "log_level=info", "info"},
        {"log_level=+5\n", "log_level=debug", "debug"},
        {"log_level=-3\n", "log_level=unknown", "debug"},
        {"log_level=99999999999\n", "log_level=unknown", "debug"},
        {"log_to_file=yes\n", "log_to_file=0", "trace"},
        {"log_to_console=2 sinks\n", "log_to_console=1", "trace"},
        {"log_max_size=512k\n", "log_file_size=0 MB", "trace"},
        {"log_max_size=\n", "log_file_size=1 MB", "trace"},
        {"log_max_size=99999999999999999999999\n", "log_file_size=2 MB", "trace"},
        {"log_max_count=3 files\n", "log_file_count=3", "trace"},
        {"log_max_count=many\n", "log_file_count=5", "trace"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conf);
        TempDir dir;
        std::string conf = c.conf;
        Outcome o = run_init_logger(dir, &conf);
        EXPECT_TRUE(has(o.out, "Log config file corvane.conf parsed,")) << o.out;
        EXPECT_TRUE(has(o.out, c.summary_part)) << o.out;
        EXPECT_EQ(o.level, c.level);
        // An odd value is accepted without a complaint about the file on standard error.
        EXPECT_FALSE(has(o.err, "corvane.conf")) << o.err;
    }
}

// Without a configuration file the level is trace, so the debug line must reach the file too.
TEST(Logger, FormatsPrintfStyleAndReportsBadFormats) {
    TempDir dir;
    Outcome o = run_init_logger(dir, nullptr);
    EXPECT_TRUE(has(o.log, "] [info] info line 7")) << o.log;
    EXPECT_TRUE(has(o.log, "] [debug] debug line"));
    // The tag and the raw format are checked separately, which leaves the error text between them
    // open.
    EXPECT_TRUE(has(o.log, "] [error] [FMT_ERR] ")) << o.log;
    EXPECT_TRUE(has(o.log, " | raw: bad format %d")) << o.log;
}

TEST(Logger, UnwritableLogFileFallsBackToTheDefaultLogger) {
    TempDir dir;
    // A regular file stands where the path needs a folder, so /blocker/sub can't be created,
    // whatever rights the test runs with.
    write_file(dir.file("blocker"), "x");
    std::string conf = "log_file_path=/blocker/sub/log.log\n";
    Outcome o = run_init_logger(dir, &conf);
    EXPECT_TRUE(has(o.out, "Log init failed: ")) << o.out;
}

TEST(Logger, TrimAndLevelTables) {
    EXPECT_EQ(config_trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(config_trim(" \t\r\n"), "");
    // The configured numbers run against spdlog's own order, where off is the highest value and
    // debug a low one. Casting the number to a spdlog level would therefore be wrong for most
    // values.
    EXPECT_EQ(log_level_from_config(0), spdlog::level::off);
    EXPECT_EQ(log_level_from_config(1), spdlog::level::critical);
    EXPECT_EQ(log_level_from_config(2), spdlog::level::err);
    EXPECT_EQ(log_level_from_config(3), spdlog::level::warn);
    EXPECT_EQ(log_level_from_config(-1), spdlog::level::debug);
    EXPECT_STREQ(log_level_name(7), "unknown");
    EXPECT_STREQ(log_level_name(0), "off");
}
