// Interface of a relay (digital-output) board driver: a 16-bit output word, bit n = output n.
// Outputs 0-7 are mirrored into the work-data block, output 5 also into its fan state.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "KRVDeviceIoControl.h"
#include "ground/QBMS_F_Data_t.h"

class RelayBase {
public:
    virtual ~RelayBase() = default;
    // Binds the driver to the board's data id, the host service and the block; an empty service or a
    // null block is logged and leaves the driver unbound.
    virtual void relay_init(uint32_t data_id, std::shared_ptr<KRVDeviceIoControl> dm, QBMS_F_Data_t* cData);
    // Switches output `index` on (action non-zero) or off; true when the board took the command.
    virtual bool relay_set(uint16_t index, int action) = 0;
    // Decodes a relay board frame (id: low byte of its data id, unused); 0 decoded, -1 frame too short
    // (no output word), -2 driver not bound to a block.
    virtual int relay_get_data(uint8_t id, const uint8_t* data, int len) = 0;
    // The output word as last written or reported by the board (a frame older than the last write does
    // not count: RelayQNR).
    virtual uint16_t get_relay_value() = 0;
    virtual std::string get_model() const = 0;

protected:
    std::shared_ptr<KRVDeviceIoControl> dm_;
    QBMS_F_Data_t* cData_ = nullptr;
    uint32_t data_id_ = 0;
    uint16_t do_value_ = 0;
    std::mutex mutex_;  // guards do_value_ and the block writes of relay_get_data
};

class RelayFactory {
public:
    // "qnrkd" or "relay_none"; any other text throws std::invalid_argument.
    static std::unique_ptr<RelayBase> create_relay(const std::string& model);
};

std::unique_ptr<RelayBase> create_relay_qnr();
std::unique_ptr<RelayBase> create_relay_none();
