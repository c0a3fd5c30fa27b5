// Fixtures of the database tests: a station folder made by the host's schema code, the facade
// opened on it, a plain SQLite connection to look at the files, and capture of the facade's
// standard output / error lines.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <sqlite3.h>

#include "database/Sqlite_db.h"
#include "platform/host/api/StationDb.h"
#include "support/TempDir.h"

// A plain connection to one database file.
class RawDb {
public:
    explicit RawDb(const std::string& path);
    ~RawDb();
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    // Runs statements; fails the test on an error.
    void exec(const std::string& sql);
    // Runs statements; false on an error.
    bool try_exec(const std::string& sql);
    // First column of the first row as text ("<null>" for NULL, "<none>" without a row).
    std::string text(const std::string& sql);
    long long integer(const std::string& sql);
    std::vector<unsigned char> blob(const std::string& sql);
    sqlite3* handle() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// Captures what is written to a file descriptor (1 or 2) while it lives; `on_line` is called on
// the capture thread for every complete line.
class OutputCapture {
public:
    explicit OutputCapture(int fd = 1, std::function<void(const std::string&)> on_line = nullptr);
    ~OutputCapture();
    // Stops capturing and returns everything written.
    std::string finish();
    // Number of captured lines containing `needle` (after finish()).
    static int count(const std::string& text, const std::string& needle);

private:
    int fd_;
    int saved_ = -1;
    int pipe_read_ = -1;
    std::function<void(const std::string&)> on_line_;
    std::thread reader_;
    std::mutex mutex_;
    std::string text_;
    bool finished_ = false;
};

// A station folder with both files made by the host's code and the facade opened on it.
class StationTest : public ::testing::Test {
protected:
    void SetUp() override;
    Sqlite_db& db() { return SqliteDbHolder::Instance(); }
    std::string history_path() const { return dir.file("KRVDevice_history.db"); }
    std::string main_path() const { return dir.file("KRVDevice.db"); }

    TempDir dir;
};
