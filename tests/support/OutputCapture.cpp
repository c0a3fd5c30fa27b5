/*
 * Points descriptors 1 and 2 at one file and reads that file back for the queries; release
 * restores the saved descriptors.
 */
#include "support/OutputCapture.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

OutputCapture::OutputCapture() : path_(dir_.file("output.txt")) {
    // Text buffered before the capture must leave now, or a later flush would write it into the
    // file.
    std::fflush(stdout);
    std::fflush(stderr);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    saved_out_ = ::dup(1);
    saved_err_ = ::dup(2);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
}

OutputCapture::~OutputCapture() { release(); }

void OutputCapture::release() {
    // A negative descriptor marks the capture as ended, so the destructor may follow an explicit
    // release.
    if (saved_out_ < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out_, 1);
    ::dup2(saved_err_, 2);
    ::close(saved_out_);
    ::close(saved_err_);
    saved_out_ = saved_err_ = -1;
}

std::string OutputCapture::text() const {
    std::fflush(stdout);
    std::fflush(stderr);
    return read_file(path_);
}

bool OutputCapture::has(const std::string& part) const { return text().find(part) != std::string::npos; }

size_t OutputCapture::count(const std::string& part) const {
    const std::string t = text();
    size_t n = 0;
    for (size_t pos = t.find(part); pos != std::string::npos; pos = t.find(part, pos + part.size())) ++n;
    return n;
}

