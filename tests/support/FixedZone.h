// The process's local time zone set for the life of the object (and the one before restored after
// it): what a test derives from local times is then the same on every machine.
#pragma once
#include <cstdlib>
#include <ctime>
#include <string>

class FixedZone {
public:
    explicit FixedZone(const char* tz = "CST-8") {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~FixedZone() {
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    FixedZone(const FixedZone&) = delete;
    FixedZone& operator=(const FixedZone&) = delete;

private:
    bool had_ = false;
    std::string old_;
};
