/*
 * Supports the database tests with direct SQLite access and with capture of a file descriptor's
 * output. The value readers share one helper that prepares a query, steps it once and hands the
 * row to a callback, so a failed query leaves the caller's default in place. Capture swaps the
 * descriptor for a pipe that a thread drains, and finishing puts the saved descriptor back before
 * joining that thread. The fixture creates the station files first and then opens the facade on
 * them.
 */
#include "DbFixture.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

RawDb::RawDb(const std::string& path) {
    // Without SQLITE_OPEN_CREATE a missing file fails the test instead of becoming a new empty
    // database.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        ADD_FAILURE() << "cannot open " << path;
}

RawDb::~RawDb() { sqlite3_close(db_); }

bool RawDb::try_exec(const std::string& sql) {
    char* msg = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
    sqlite3_free(msg);
    return rc == SQLITE_OK;
}

void RawDb::exec(const std::string& sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK)
        ADD_FAILURE() << sql << ": " << (msg ? msg : "?");
    sqlite3_free(msg);
}

namespace {
template <class F>
void first_value(sqlite3* db, const std::string& sql, F f) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
        return;
    }
    // The callback runs even without a row; a step that ends in an error, such as a busy file,
    // also arrives as false.
    f(st, sqlite3_step(st) == SQLITE_ROW);
    sqlite3_finalize(st);
}
}  // namespace

std::string RawDb::text(const std::string& sql) {
    std::string out = "<none>";
    first_value(db_, sql, [&](sqlite3_stmt* st, bool row) {
        if (!row) return;
        if (sqlite3_column_type(st, 0) == SQLITE_NULL) {
            out = "<null>";
            return;
        }
        const unsigned char* t = sqlite3_column_text(st, 0);
        // The byte count is asked for after the text conversion, so it measures the UTF-8 form and
        // keeps embedded zero bytes.
        out.assign(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st, 0)));
    });
    return out;
}

long long RawDb::integer(const std::string& sql) {
    long long v = -1;
    first_value(db_, sql, [&](sqlite3_stmt* st, bool row) {
        if (row) v = sqlite3_column_int64(st, 0);
    });
    return v;
}

std::vector<unsigned char> RawDb::blob(const std::string& sql) {
    std::vector<unsigned char> v;
    first_value(db_, sql, [&](sqlite3_stmt* st, bool row) {
        if (!row) return;
        const unsigned char* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, 0));
        v.assign(p, p + sqlite3_column_bytes(st, 0));
    });
    return v;
}

OutputCapture::OutputCapture(int fd, std::function<void(const std::string&)> on_line)
    : fd_(fd), on_line_(std::move(on_line)) {
    // Text buffered before the capture must go to the original target, not into the pipe.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    int p[2];
    if (::pipe(p) != 0) {
        ADD_FAILURE() << "pipe failed";
        finished_ = true;
        return;
    }
    saved_ = ::dup(fd_);
    ::dup2(p[1], fd_);
    ::close(p[1]);
    pipe_read_ = p[0];
    reader_ = std::thread([this] {
        char buf[4096];
        std::string line;
        for (;;) {
            const ssize_t n = ::read(pipe_read_, buf, sizeof(buf));
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    text_.push_back(buf[i]);
                }
                if (buf[i] == '\n') {
                    if (on_line_) on_line_(line);
                    line.clear();
                } else {
                    line.push_back(buf[i]);
                }
            }
        }
    });
}

OutputCapture::~OutputCapture() { finish(); }

std::string OutputCapture::finish() {
    if (!finished_) {
        finished_ = true;
        std::cout.flush();
        std::cerr.flush();
        // Flushing comes before the descriptor is restored, otherwise buffered text would miss the
        // capture.
        std::fflush(nullptr);
        ::dup2(saved_, fd_);  // closes the last write end of the pipe: the reader sees its end
        ::close(saved_);
        reader_.join();
        ::close(pipe_read_);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

int OutputCapture::count(const std::string& text, const std::string& needle) {
    int n = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // A line counts once however often it holds the needle: "a a\nb\na" gives 2 for "a", the
        // unterminated last line included.
        if (text.substr(start, end - start).find(needle) != std::string::npos) ++n;
        start = end + 1;
    }
    return n;
}

void StationTest::SetUp() {
    ASSERT_TRUE(ensure_station_databases(dir.path()));
    db().Init(dir.path());
}
