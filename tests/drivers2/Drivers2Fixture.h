// Shared fixtures of the relay, meter-board, cell-monitor and discharge-unit driver tests: a captured
// log, frame builders and a temporary board root.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "ground/BoardPath.h"
#include "support/RecordingHost.h"
#include "support/TempDir.h"
#include "ground/QBMS_F_Data_t.h"

// Collects every log line at trace level and above while it lives; the previous default logger is
// restored at the end.
class LogCapture {
public:
    struct Line {
        spdlog::level::level_enum level;
        std::string text;
    };

    LogCapture() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
        auto logger = std::make_shared<spdlog::logger>("drivers2_capture", sink_);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(previous_); }

    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> lock(sink_->lines_mutex);
        return sink_->lines;
    }
    // Number of lines at `level` whose text contains `part`.
    int count(spdlog::level::level_enum level, const std::string& part) const {
        int n = 0;
        for (const auto& l : lines())
            if (l.level == level && l.text.find(part) != std::string::npos) ++n;
        return n;
    }
    int count_level(spdlog::level::level_enum level) const {
        int n = 0;
        for (const auto& l : lines())
            if (l.level == level) ++n;
        return n;
    }
    bool has(spdlog::level::level_enum level, const std::string& text) const {
        for (const auto& l : lines())
            if (l.level == level && l.text == text) return true;
        return false;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(sink_->lines_mutex);
        sink_->lines.clear();
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard<std::mutex> lock(lines_mutex);
            lines.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
        }
        void flush_() override {}
        mutable std::mutex lines_mutex;
        std::vector<Line> lines;
    };
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

// A board root in a fresh temporary folder for the test drivers' value files.
class BoardRoot {
public:
    BoardRoot() {
        const char* old = std::getenv(kBoardRootEnv);
        had_old_ = old != nullptr;
        if (had_old_) old_ = old;
        ::setenv(kBoardRootEnv, dir_.path().c_str(), 1);
    }
    ~BoardRoot() {
        if (had_old_)
            ::setenv(kBoardRootEnv, old_.c_str(), 1);
        else
            ::unsetenv(kBoardRootEnv);
    }
    const std::string& path() const { return dir_.path(); }
    // The real path of a board path such as "/tmp/corvane/test/dsg/current_1".
    std::string at(const std::string& board_file) const { return dir_.path() + board_file; }

private:
    TempDir dir_;
    bool had_old_ = false;
    std::string old_;
};

// A zero frame of `len` bytes with little-endian writers.
struct Frame {
    explicit Frame(size_t len) : bytes(len, 0) {}
    Frame& u8(size_t at, uint8_t v) {
        bytes.at(at) = v;
        return *this;
    }
    Frame& u16(size_t at, uint16_t v) {
        bytes.at(at) = static_cast<uint8_t>(v & 0xFF);
        bytes.at(at + 1) = static_cast<uint8_t>(v >> 8);
        return *this;
    }
    Frame& u32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
        return *this;
    }
    Frame& f32(size_t at, float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return u32(at, v);
    }
    const uint8_t* data() const { return bytes.data(); }
    int len() const { return static_cast<int>(bytes.size()); }
    std::vector<uint8_t> bytes;
};

// Makes a folder with its parents (test set-up only).
struct SimulationFilesProbe {
    static bool mkdirs(const std::string& path) {
        boost::system::error_code ec;
        boost::filesystem::create_directories(path, ec);
        return !ec && boost::filesystem::is_directory(path);
    }
};

// The block's bytes, for "nothing changed" checks.
inline std::vector<uint8_t> block_bytes(const QBMS_F_Data_t& block) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&block);
    return std::vector<uint8_t>(p, p + sizeof(block));
}
