// Every module frame decoder, through the drivers' public interface: a driver is made by its factory
// from its protocol key, set up as the work mode sets it up, and handed one frame.
//
// Input: byte 0 picks the driver, byte 1 is the unit index, bytes 2-5 the set-up (unit count, or the
// cell monitor's cells per group, groups and cells per module), the rest is the frame.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "FuzzStation.h"
#include "drivers/battery/BatteryFactory.h"
#include "drivers/charger/ChargerFactory.h"
#include "drivers/discharger/DischargerFactory.h"
#include "drivers/group/GroupFactory.h"
#include "drivers/relay/RelayFactory.h"
#include "ground/QBMS_F_Data_t.h"

namespace {

enum class Kind { Discharger, Charger, Battery, Group, Relay };
struct Decoder {
    Kind kind;
    const char* key;
};
// The drivers of real modules (the file-backed test drivers never read the frame).
const Decoder kDecoders[] = {
    {Kind::Discharger, "qnrcharger3"}, {Kind::Discharger, "qnrcharger2"}, {Kind::Discharger, "qnrchargerdsg"},
    {Kind::Discharger, "qnrchargerload"}, {Kind::Charger, "qnrchargeryfy"}, {Kind::Charger, "qnrcharger2"},
    {Kind::Charger, "qnrchargerfsbkwi"}, {Kind::Charger, "qnrchargerload"}, {Kind::Charger, "qnrchargerdsg"},
    {Kind::Battery, "qnrmcc"}, {Kind::Battery, "qnrmcccm02n600a0"}, {Kind::Group, "qnrvolcur"},
    {Kind::Relay, "qnrkd"},
};
constexpr size_t kDecoderCount = sizeof(kDecoders) / sizeof(kDecoders[0]);
constexpr size_t kHeader = 6;

FuzzStation* station = nullptr;
QBMS_F_Data_t block;
uint32_t ids[32];
uint32_t versions[32];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    station = new FuzzStation();
    for (uint32_t k = 0; k < 32; ++k) {
        ids[k] = 111 + k;
        versions[k] = 1;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    const Decoder& d = kDecoders[data[0] % kDecoderCount];
    const uint8_t index = data[1];
    const uint8_t count = static_cast<uint8_t>(1 + data[2] % 32);
    const uint8_t* frame = data + kHeader;
    const int length = static_cast<int>(size - kHeader);
    std::memset(static_cast<void*>(&block), 0, sizeof(block));
    switch (d.kind) {
        case Kind::Discharger: {
            auto driver = DischargerFactory::create_discharger(d.key);
            if (driver->discharger_init(ids, versions, count, 50.0f, station->host, &block) == 0)
                driver->discharger_get_data(index, frame, length);
            break;
        }
        case Kind::Charger: {
            auto driver = ChargerFactory::create_charger(d.key);
            if (driver->charge_init(ids, count, 20.0f, station->host, &block) == 0)
                driver->charge_get_data(index, frame, length);
            break;
        }
        case Kind::Battery: {
            auto driver = BatteryFactory::create_battery(d.key);
            driver->battery_set_driver(103, station->host, &block);
            const uint16_t cells = static_cast<uint16_t>(data[2] | (data[3] << 8));
            driver->battery_init(cells, data[4], data[5], 0, 1, 1);
            driver->battery_get_data(index, frame, length);
            break;
        }
        case Kind::Group: {
            auto driver = GroupFactory::create_group(d.key);
            const uint32_t boards[2] = {102, 103};
            GroupData out;
            if (driver->group_init(boards, static_cast<uint8_t>(1 + data[2] % 2)))
                driver->group_get_data(boards[index % 2], frame, length, out);
            break;
        }
        case Kind::Relay: {
            auto driver = RelayFactory::create_relay(d.key);
            driver->relay_init(101, station->host, &block);
            driver->relay_get_data(index, frame, length);
            break;
        }
    }
    return 0;
}
