// The remote command dispatch: the host's DeviceIoControl with data id 0 and the remote actions
// 200-245, on a controller built through the plug-in entry `create` for the example station.
//
// Input: byte 0 picks the action (200 + byte % 46), the rest is the command text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzStation.h"
#include "KRV3rdController.h"

namespace {
FuzzStation* station = nullptr;
KRV3rdController* controller = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    station = new FuzzStation();
    station->add_instrument();
    controller = create(station->host, station->ctx, station->devices);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int action = 200 + data[0] % 46;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    controller->DeviceIoControl(0, action, text);
    return 0;
}
