/*
 * Turns the settings in corvane.conf into the process-wide spdlog logger. init_logger starts from
 * built-in defaults, lets each key=value line override one of them, discards stdout if asked,
 * prints the settings in force and then builds the console and file sinks into a new default
 * logger. The order matters: the console sink is chosen by what was done with stdout.
 * system_version_info writes its banner through the logging macros, so it belongs after
 * init_logger.
 */
#include "controller/Logger.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <vector>

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include "ground/cc_log.h"
#include "ground/BoardPath.h"
#include "ground/BuildStamp.h"

namespace {
const char* const kConfigFile = "corvane.conf";
const char* const kConsolePattern = "[%Y-%m-%d %H:%M:%S.%e] [%^%l%$] %v";
const char* const kFilePattern = "[%Y-%m-%d %H:%M:%S.%e] [%l] %v";
const long long kMaxSizeKiB = 2048;
const long long kMaxCount = 10;

// A key that the file does not give keeps the value here: trace level, 1024 << 10 = 1048576 bytes
// a file, 5 old files, and file, console and stdout output all on.
struct LogSettings {
    int level = 6;
    size_t size_bytes = 1024u << 10;
    size_t count = 5;
    int to_file = 1;
    int to_console = 1;
    int keep_stdout = 1;
    std::string path = "/tmp/corvane/log/log.log";
};

// A setting's number as a decimal prefix conversion reads it: blanks, an optional sign and the digits
// that follow; a value without leading digits reads as 0. A number beyond the long long range reads
// as that range's end.
long long config_number(const std::string& value) { return std::strtoll(value.c_str(), nullptr, 10); }

// Unknown keys are ignored, and when a key is given twice the last accepted value stands.
void apply_setting(LogSettings& s, const std::string& key, const std::string& value) {
    const long long n = config_number(value);
    if (key == "log_level") {
        // Beyond the int's range a level is no level of the table: it runs at debug.
        s.level = n > INT_MAX || n < INT_MIN ? -1 : static_cast<int>(n);
    } else if (key == "log_max_size") {
        // A size of 0, below 0 or without leading digits leaves the setting as it was. The cap is
        // applied before the shift, so a huge number cannot overflow: 5000 becomes 2048, and 2048
        // << 10 is 2097152 bytes.
        if (n > 0) s.size_bytes = static_cast<size_t>(n > kMaxSizeKiB ? kMaxSizeKiB : n) << 10;
    } else if (key == "log_max_count") {
        if (n > 0) s.count = static_cast<size_t>(n > kMaxCount ? kMaxCount : n);
    } else if (key == "log_to_file") {
        // Any number but 0 switches this on; a word such as "yes" has no leading digits, reads as
        // 0 and switches it off.
        s.to_file = n != 0;
    } else if (key == "log_to_console") {
        s.to_console = n != 0;
    } else if (key == "log_printf") {
        s.keep_stdout = n != 0;
    } else if (key == "log_file_path") {
        if (!value.empty()) s.path = value;
    }
}
}  // namespace

NullStreambuf& null_streambuf() {
    static NullStreambuf instance;
    return instance;
}

// Returns an empty string for text that is all blanks. For "  log_level " first is 2 and last is
// 10, so 9 characters are kept. Counting \r as a blank lets files with Windows line ends work.
std::string config_trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// The file's scale rises from 0 (off) to 6 (trace), while spdlog's own values run the other way,
// so a level must pass through this table and not be cast. 5 and everything outside 0 to 6 give
// debug.
spdlog::level::level_enum log_level_from_config(int level) {
    switch (level) {
        case 0: return spdlog::level::off;
        case 1: return spdlog::level::critical;
        case 2: return spdlog::level::err;
        case 3: return spdlog::level::warn;
        case 4: return spdlog::level::info;
        case 6: return spdlog::level::trace;
        default: return spdlog::level::debug;
    }
}

const char* log_level_name(int level) {
    static const char* const names[] = {"off", "critical", "error", "warn", "info", "debug", "trace"};
    return level >= 0 && level <= 6 ? names[level] : "unknown";
}

// C stdio and std::cout are silenced separately, since cout has a stream buffer of its own. If the
// reopening fails, the reason goes to stderr and cout is still silenced.
void redirect_stdout_to_null() {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("freopen /dev/null");
    std::cout.rdbuf(&null_streambuf());
    std::cout.flush();
}

// With stdout discarded, a stdout sink would lose the log as well, so the caller passes false and
// the console output moves to stderr.
std::shared_ptr<spdlog::sinks::sink> make_console_sink(bool to_stdout) {
    std::shared_ptr<spdlog::sinks::sink> sink;
    if (to_stdout)
        sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>();
    else
        sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>();
    sink->set_pattern(kConsolePattern);
    return sink;
}

void init_logger() {
    LogSettings s;
    std::ifstream in(kConfigFile);
    const bool parsed = in.is_open();
    if (parsed) {
        std::string line;
        while (std::getline(in, line)) {
            line = config_trim(line);
            if (line.empty() || line[0] == '#' || line[0] == ';') continue;
            size_t eq = line.find('=');
            // The split is at the first '=', so a value may itself contain that sign; a line
            // without one is skipped.
            if (eq == std::string::npos) continue;
            apply_setting(s, config_trim(line.substr(0, eq)), config_trim(line.substr(eq + 1)));
        }
    }

    // Must run before the summary below, which is then discarded along with all other stdout
    // output.
    if (!s.keep_stdout) redirect_stdout_to_null();

    if (parsed)
        std::printf("Log config file %s parsed, log_file_path=%s log_level=%s log_file_size=%zu MB log_file_count=%zu "
                    "log_to_file=%d log_to_console=%d, log_printf=%d\n",
                    kConfigFile, s.path.c_str(), log_level_name(s.level), s.size_bytes >> 20, s.count, s.to_file,
                    s.to_console, s.keep_stdout);
    else
        std::printf("Log config file %s not found, using default values, log_file_path=%s log_level=%s "
                    "log_file_size=%zu MB log_file_count=%zu log_to_file=%d log_to_console=%d, log_printf=%d\n",
                    kConfigFile, s.path.c_str(), log_level_name(s.level), s.size_bytes >> 20, s.count, s.to_file,
                    s.to_console, s.keep_stdout);
    std::fflush(stdout);

    // The file sink throws when its file cannot be opened. The sinks are built before the default
    // logger is replaced, so such a failure leaves the previous one in place.
    try {
        std::vector<spdlog::sink_ptr> sinks;
        if (s.to_console) sinks.push_back(make_console_sink(s.keep_stdout != 0));
        if (s.to_file) {
            auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(board_path(s.path), s.size_bytes,
                                                                               s.count);
            file->set_pattern(kFilePattern);
            sinks.push_back(file);
        }
        // With both outputs switched off, the console is used anyway, so the logger is never left
        // without a sink.
        if (sinks.empty()) sinks.push_back(make_console_sink(s.keep_stdout != 0));
        spdlog::drop("cc_logger");
        auto logger = std::make_shared<spdlog::logger>("cc_logger", sinks.begin(), sinks.end());
        // Has to precede the level and flush calls: they act on the loggers registered at that
        // moment, and this call registers the new one.
        spdlog::set_default_logger(logger);
        spdlog::set_level(log_level_from_config(s.level));
        spdlog::flush_on(spdlog::level::err);
        // Lower levels reach the file within a second, so the log can be followed while a test runs.
        spdlog::flush_every(std::chrono::seconds(1));
        LOG_INFO("=== CC Logger initialized ===");
    } catch (const spdlog::spdlog_ex& e) {
        std::printf("Log init failed: %s\n", e.what());
        std::fflush(stdout);
    }
}

#ifndef CORVANE_BUILD_TAG
#define CORVANE_BUILD_TAG "dev"
#endif

void system_version_info() {
    const std::string rule(50, '=');
    // Logged as critical so that a restart still shows at log_level 1 to 3, where the info lines
    // of the banner are filtered out.
    LOG_CRITICAL("------------------------- system reboot -----------------------");
    LOG_INFO("%s", rule.c_str());
    LOG_INFO("   ___  ___  _ ____   ____ _ _ __   ___ ");
    LOG_INFO("  / __|/ _ \\| '__\\ \\ / / _` | '_ \\ / _ \\");
    LOG_INFO(" | (__| (_) | |   \\ V / (_| | | | |  __/");
    LOG_INFO("  \\___|\\___/|_|    \\_/ \\__,_|_| |_|\\___|");
    LOG_INFO("");
    LOG_INFO("  %s - Version %s (%s)", "Corvane", "HW-V01 SW-V02", CORVANE_BUILD_TAG);
    LOG_INFO("");
    LOG_INFO("  Build Information:");
    LOG_INFO("  ├─ Compile Time: %s %s", build_stamp_date(), build_stamp_time());
    LOG_INFO("  ├─ Compiler: %s", __VERSION__);
    LOG_INFO("  ├─ OS: Linux");
    LOG_INFO("  └─ Architecture: ARM");
    LOG_INFO("%s", rule.c_str());
}
