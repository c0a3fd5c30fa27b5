// Logging set-up from "corvane.conf" and the start-up banner.
#pragma once
#include <memory>
#include <streambuf>
#include <string>
#include <spdlog/common.h>
#include <spdlog/sinks/sink.h>

// A stream buffer that accepts every character and discards it.
class NullStreambuf : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
};
NullStreambuf& null_streambuf();

std::string config_trim(const std::string& text);
spdlog::level::level_enum log_level_from_config(int level);
const char* log_level_name(int level);
void redirect_stdout_to_null();
std::shared_ptr<spdlog::sinks::sink> make_console_sink(bool to_stdout);
// Reads "corvane.conf" in the working directory and installs the default logger "cc_logger".
void init_logger();
void system_version_info();
