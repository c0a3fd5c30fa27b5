// The station folder of a work mode under test in-process: the test's temporary folder made the working
// directory (the host's HTTP client reads host.json from there) with the web base written, the station
// databases made and opened by the controller's database holder, and no test to continue. The working
// directory is put back at the end.
#pragma once
#include <string>

#include "support/DeviceList.h"
#include "support/TempDir.h"

class ModeFolder {
public:
    ModeFolder(const TempDir& dir, const std::string& web_base);
    ~ModeFolder();
    ModeFolder(const ModeFolder&) = delete;
    ModeFolder& operator=(const ModeFolder&) = delete;

private:
    std::string cwd_;
};
