// A file opened for appending behind a stream buffer of its own: every byte goes through one large
// buffer and reaches the file in large writes (the standard file stream writes any piece of more
// than about a kilobyte at once, which costs a system call per cell packet), and the file can be
// synced to the storage through the same descriptor. While a long file is written, the storage is
// asked every few megabytes to start writing what has come so far, so that the final sync waits for
// little more than the last piece and the written pages do not pile up in memory.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <streambuf>
#include <string>
#include <vector>

class AppendFile : public std::streambuf {
public:
    explicit AppendFile(size_t buffer_bytes = 256 * 1024);
    ~AppendFile() override;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens an existing file for appending; false when it cannot be opened.
    bool open(const std::string& path);
    // Writes what is buffered and forces the file's content onto the storage.
    bool flush_and_sync();
    // Writes what is buffered and closes the file; false when a write or the close failed.
    bool close();
    bool is_open() const { return fd_ >= 0; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    bool write_all(const char* data, size_t n);
    bool drain();

    int fd_ = -1;
    bool failed_ = false;
    off_t written_ = 0;      // file offset after the last write
    off_t handed_over_ = 0;  // offset up to which writing back has been started
    std::vector<char> buffer_;
};
