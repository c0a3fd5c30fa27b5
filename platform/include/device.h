// One configured module as the host hands it to the plug-in.
#pragma once
#include <cstdint>
#include <string>

struct device {
    uint32_t data_id = 0;   // the host's data id of the module
    std::string name;       // display name
    std::string protocol;   // protocol key (e.g. "qnrkd", "qnrchargerdsg")
    std::string params;     // parameter JSON: {"addr":..,"param1":..,"param2":..,"param3":..}
};
