// The work modes' frame intake: SendDeviceData of the discharge, charge, cycle and online work modes
// of the example station, which routes a frame by its data id to the driver that decodes it (the
// group boards in the mode itself), updates the block, judges it and writes the status documents.
//
// Input: byte 0 picks the work mode, byte 1 the module (a data id of the station, or one it does not
// have), the rest is the frame.
#include <cstddef>
#include <cstdint>

#include "FuzzStation.h"
#include "workmode/Discharger.h"

namespace {

const int kModels[] = {DEVICE_MODEL_DSG, DEVICE_MODEL_DSG_CHG, DEVICE_MODEL_CHG, DEVICE_MODEL_ZEPHON};
constexpr size_t kModelCount = sizeof(kModels) / sizeof(kModels[0]);
// The station's modules, then a data id it does not have and the block's own id.
const uint32_t kDataIds[] = {101, 102, 103, 111, 112, 121, 122, 150, 5220};
constexpr size_t kDataIdCount = sizeof(kDataIds) / sizeof(kDataIds[0]);

FuzzStation* station = nullptr;
Discharger* modes[kModelCount] = {};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    station = new FuzzStation();
    station->add_instrument();
    for (size_t k = 0; k < kModelCount; ++k)
        modes[k] = Discharger::Create(kModels[k], station->host, station->ctx, station->devices).release();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Discharger* mode = modes[data[0] % kModelCount];
    const uint32_t data_id = kDataIds[data[1] % kDataIdCount];
    mode->SendDeviceData(data_id, 2, 0, data + 2, static_cast<int>(size - 2));
    return 0;
}
