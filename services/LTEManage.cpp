#include "services/LTEManage.h"

LTEManage* gLTEManage = nullptr;

LTEManage::LTEManage() {}

LteInfo LTEManage::getResults() {
    std::lock_guard<std::mutex> lock(mutex_);
    return info_;
}

int LTEManage::openLteModule() { return -1; }
int LTEManage::closeLteModule() { return -1; }
