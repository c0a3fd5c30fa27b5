// Captures the process's standard output and standard error into a file while it lives (or until
// release), for code that reports there rather than through the logger.
#pragma once
#include <string>

#include "support/TempDir.h"

class OutputCapture {
public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;
    std::string text() const;
    bool has(const std::string& part) const;
    // The number of times a text occurs.
    size_t count(const std::string& part) const;
    void release();

private:
    TempDir dir_;
    std::string path_;
    int saved_out_ = -1;
    int saved_err_ = -1;
};

