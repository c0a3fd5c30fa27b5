// The settings documents of the work modes: the settings-sync actions of DeviceIoControl (0 discharge,
// 10 charge, 20 cycle, 30 online) on the work modes of the discharge, charge, cycle and online device
// models, each built through Discharger::Create for the example station.
//
// Input: byte 0 picks the work mode and the action, the rest is the settings document.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzStation.h"
#include "workmode/Discharger.h"

namespace {

struct Sync {
    int model;
    int action;
};
const Sync kSyncs[] = {
    {DEVICE_MODEL_DSG, 0},    {DEVICE_MODEL_CHG, 10},    {DEVICE_MODEL_DSG_CHG, 0},  {DEVICE_MODEL_DSG_CHG, 10},
    {DEVICE_MODEL_DSG_CHG, 20}, {DEVICE_MODEL_ZEPHON, 0}, {DEVICE_MODEL_ZEPHON, 10}, {DEVICE_MODEL_ZEPHON, 20},
    {DEVICE_MODEL_ZEPHON, 30},
};
constexpr size_t kSyncCount = sizeof(kSyncs) / sizeof(kSyncs[0]);
const int kModels[] = {DEVICE_MODEL_DSG, DEVICE_MODEL_DSG_CHG, DEVICE_MODEL_CHG, DEVICE_MODEL_ZEPHON};

FuzzStation* station = nullptr;
// One work mode per device model, indexed by model; they run until the program ends, as on the board.
Discharger* modes[DEVICE_MODEL_KWO + 1] = {};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    station = new FuzzStation();
    station->add_instrument();
    for (int model : kModels) modes[model] = Discharger::Create(model, station->host, station->ctx, station->devices).release();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Sync& s = kSyncs[data[0] % kSyncCount];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    modes[s.model]->DeviceIoControl(0, s.action, text);
    return 0;
}
