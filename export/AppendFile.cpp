/*
 * Collects stream output in a private buffer and hands it to the file descriptor in large pieces.
 * overflow and xsputn empty a full buffer through drain, and sync, flush_and_sync and close take
 * the same way. The first failed write sets failed_, after which drain refuses until the next
 * open, so later data cannot follow a gap.
 */
#include "export/AppendFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
// Bytes written between two requests to start writing back.
constexpr off_t kWritebackStep = 4 * 1024 * 1024;
}  // namespace

AppendFile::AppendFile(size_t buffer_bytes) : buffer_(buffer_bytes < 64 ? 64 : buffer_bytes) {}

AppendFile::~AppendFile() { close(); }

bool AppendFile::open(const std::string& path) {
    close();
    failed_ = false;
    // There is no O_CREAT, so a missing file is an error and is not created.
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    if (fd_ < 0) return false;
    struct stat st;
    written_ = ::fstat(fd_, &st) == 0 ? st.st_size : 0;
    handed_over_ = written_;
    return true;
}

bool AppendFile::write_all(const char* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd_, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;  // a full disk or a file-size limit shows here
        data += w;
        n -= static_cast<size_t>(w);
        written_ += w;
    }
    // With the default 256 KiB buffer, the sixteenth full drain reaches 4 MiB and triggers the
    // request.
    if (written_ - handed_over_ >= kWritebackStep) {
        // Only a hint: a storage that cannot take it is synced at the end all the same.
        ::sync_file_range(fd_, handed_over_, written_ - handed_over_, SYNC_FILE_RANGE_WRITE);
        handed_over_ = written_;
    }
    return true;
}

bool AppendFile::drain() {
    if (fd_ < 0 || failed_) return false;
    const size_t n = static_cast<size_t>(pptr() - pbase());
    if (n > 0 && !write_all(pbase(), n)) failed_ = true;
    // The buffer is emptied even after a failed write, so those bytes are dropped and not written
    // twice.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return !failed_;
}

AppendFile::int_type AppendFile::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize AppendFile::xsputn(const char* s, std::streamsize n) {
    std::streamsize done = 0;
    while (done < n) {
        const std::streamsize room = epptr() - pptr();
        if (room == 0) {
            if (!drain()) return done;
            continue;
        }
        const std::streamsize k = n - done < room ? n - done : room;
        std::memcpy(pptr(), s + done, static_cast<size_t>(k));
        // pbump takes an int: k is at most the buffer's size.
        pbump(static_cast<int>(k));
        done += k;
    }
    return done;
}

int AppendFile::sync() { return drain() ? 0 : -1; }

bool AppendFile::flush_and_sync() { return drain() && ::fsync(fd_) == 0; }

bool AppendFile::close() {
    if (fd_ < 0) return false;
    // The descriptor is closed even when draining failed; both results are joined only at the end.
    const bool ok = drain();
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    setp(nullptr, nullptr);
    return ok && closed;
}
