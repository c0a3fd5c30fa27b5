// LTE modem manager.
#pragma once
#include <mutex>
#include <string>

struct LteInfo {
    std::string revision;
    std::string imei;
    std::string iccid;
    int signal = 0;
    int status = 0;
    bool registered = false;
};

class LTEManage {
public:
    LTEManage();
    LteInfo getResults();
    int openLteModule();
    int closeLteModule();

private:
    std::mutex mutex_;
    LteInfo info_;
};
extern LTEManage* gLTEManage;
