// The read side of the register map: which ranges are valid for a device model, the refills of the
// blocks from the snapshot, the settings and the stored templates, and the read request.
#include <cstring>

#include "ground/cc_log.h"
#include "remote/ModbusRegisters.h"
#include "remote/ModbusReply.h"
#include "remote/ModbusServer.h"
#include "remote/cache_records.h"

// Accepts a range only if it lies in one block that the model has. The top four bits of the start
// address choose the block, and the end is then measured against that block's last register, so a
// range cannot run on into the next one.
bool ModbusServer::ValidateRegisterRange(uint16_t addr, uint16_t count, uint8_t model) const {
    // Refused first, because the end computed below would lie before the start.
    if (count == 0) return false;
    const uint16_t end = static_cast<uint16_t>(addr + count - 1);
    // The end is cut to 16 bits: address 0xFFFF with count 2 ends at 0x0000, which is below the
    // start and so gives the overflow away.
    if (end < addr) {
        LOG_WARN("Modbus validate: addr 0x%04X + %d overflow", addr, count);
        return false;
    }
    // Page 0 holds two blocks: a start up to 0x00FF is measured against the end of the base block,
    // a later one against the end of the system block. A refusal here logs nothing of its own.
    if ((addr & 0xF000) == 0) return addr <= 0x00FF ? end <= MODBUS_BASE_BLOCK_END : end <= MODBUS_SYSTEM_BLOCK_END;
    if ((addr & 0xF000) == MODBUS_BATTERY_BLOCK) {
        if (end <= MODBUS_BATTERY_BLOCK_END) return true;
        LOG_WARN("Modbus validate: BAT range [0x%04X-0x%04X] exceeds block end 0x%04X", addr, end,
                 MODBUS_BATTERY_BLOCK_END);
        return false;
    }
    if ((addr & 0xF000) == 0xF000) {
        const uint16_t k = control_block_base(model);
        if (k == 0) {
            LOG_WARN("Modbus validate: unadapted device model %d for control", model);
            return false;
        }
        if ((addr & 0xFF00) != k) {
            LOG_WARN("Modbus validate: ctrl addr 0x%04X not in device control block 0x%04X", addr, k);
            return false;
        }
        // A control block has six registers, +0 to +5. For model 0 these are 0xF100 to 0xF105.
        if (end <= k + 5) return true;
        LOG_WARN("Modbus validate: control range [0x%04X-0x%04X] exceeds block end 0x%04X", addr, end, k + 5);
        return false;
    }
    const uint16_t d = cache_block_base(model);
    if (d == 0) {
        LOG_WARN("Modbus validate: unadapted device model %d", model);
        return false;
    }
    if ((addr & 0xF000) != d) {
        LOG_WARN("Modbus validate: addr 0x%04X not in device block 0x%04X", addr, d);
        return false;
    }
    int slot = 0;
    // Templates are tried before the live block, as both share the model's page. For model 1 a
    // start from 0x3100 to 0x38FF is a template address; any other start on the page has to end by
    // 0x30FF, so a read of 32 registers from 0x30F0 is refused.
    const uint16_t t = GetTemplateBase(addr, model, &slot);
    if (t != 0) {
        if (end <= t + 0x7FF) return true;
        LOG_WARN("Modbus validate: template range [0x%04X-0x%04X] exceeds block end 0x%04X", addr, end, t + 0x7FF);
        return false;
    }
    if (end <= d + 0xFF) return true;
    LOG_WARN("Modbus validate: range [0x%04X-0x%04X] exceeds block end 0x%04X", addr, end, d + 0xFF);
    return false;
}

// Returns 0 when the address is outside the model's templates, and leaves *slot as it was; the
// slot counts from zero.
uint16_t ModbusServer::GetTemplateBase(uint16_t addr, uint8_t model, int* slot) const {
    const uint16_t base = template_block_base(model);
    if (base == 0 || addr < base || addr > base + 0x7FF) return 0;
    if (slot) *slot = (addr - base) / MODBUS_TEMPLATE_SLOT;
    return base;
}

uint16_t ModbusServer::GetControlBase(uint16_t addr, uint8_t model) const {
    const uint16_t k = control_block_base(model);
    if (k == 0 || addr < k || addr > k + 5) return 0;
    return k;
}

// Refills the base and battery blocks for any model, and the one device block that belongs to the
// model. The caller must hold the lock that guards data. Each record is zeroed first, so a field
// its converter does not set reads as 0. The device offsets written here must agree with
// cache_block_base, which the range check uses.
void ModbusServer::PopulateCacheRegisters(uint16_t* table, const QBMS_F_Data_t& data, uint8_t model) const {
    cache_bash_data_t base;
    std::memset(&base, 0, sizeof(base));
    qbms_to_cache_base(&data, &base);
    pack_base_block(table, base);

    switch (model) {
        case 0: {
            cache_dsg_data_t r;
            std::memset(&r, 0, sizeof(r));
            qbms_to_cache_dsg(&data, &r);
            pack_dsg_block(table + 0x1000, r);
            break;
        }
        case 1: {
            cache_dsgchg_data_t r;
            std::memset(&r, 0, sizeof(r));
            qbms_to_cache_dsgchg(&data, &r);
            pack_dsgchg_block(table + 0x3000, r);
            break;
        }
        case 2: {
            cache_chg_data_t r;
            std::memset(&r, 0, sizeof(r));
            qbms_to_cache_chg(&data, &r);
            pack_chg_block(table + 0x2000, r);
            break;
        }
        case 5: {
            cache_ups_data_t r;
            std::memset(&r, 0, sizeof(r));
            qbms_to_cache_ups(&data, &r);
            pack_ups_block(table + 0x4000, r);
            break;
        }
        case 4:
        // Models 4 and 11 share the record and the packer of model 5, but have their own converter
        // and their own block at 0x5000.
        case 11: {
            cache_ups_data_t r;
            std::memset(&r, 0, sizeof(r));
            qbms_to_cache_dc(&data, &r);
            pack_ups_block(table + 0x5000, r);
            break;
        }
        default:
            LOG_WARN("Modbus populate: unadapted device model %d, skip device block", model);
            break;
    }

    cache_bat_data_t bat;
    std::memset(&bat, 0, sizeof(bat));
    qbms_to_cache_bat(&data, &bat);
    pack_battery_block(table, bat);
}

// Refills one template slot and tells how the read went. With wait_for_file the record is read
// directly; without it, templates_ supplies it and may answer BUSY. An unknown model or a slot out
// of range gives NOT_STORED and leaves the registers alone.
TemplateRead ModbusServer::PopulateTemplateRegisters(uint16_t* table, uint16_t base, int slot, uint8_t model,
                                                     bool wait_for_file) {
    if (template_layout(model) == nullptr || slot < 0 || slot >= MODBUS_TEMPLATE_SLOTS) return TemplateRead::NOT_STORED;
    // Sized for the cycle record, the longest layout with 62 registers, so that it holds the
    // record of each model.
    uint8_t record[sizeof(cycle_template_record)];
    const uint8_t number = static_cast<uint8_t>(slot + 1);
    const TemplateRead read = wait_for_file ? read_template_record(model, number, record)
                                            : templates_.Record(model, number, record);
    // The record is uninitialised until a read fills it, so a busy read must not pass it on; its
    // slot becomes zeros.
    if (read == TemplateRead::BUSY) std::memset(record, 0, sizeof(record));
    template_record_to_registers(record, model, table + base + slot * MODBUS_TEMPLATE_SLOT);
    return read;
}

// False means that the request is not a complete register read and nothing was answered. True
// means that it was dealt with here, by data or by an exception. The steps are to check and refill
// under the lock, then load the templates, then answer.
bool ModbusServer::HandleReadRegisters(modbus_t* ctx, modbus_mapping_t* map, const uint8_t* req, int req_len,
                                       int header_length, int* error) {
    if (req_len <= header_length + 4 || req[header_length] != MODBUS_FC_READ_HOLDING_REGISTERS) return false;
    const uint16_t addr = static_cast<uint16_t>((req[header_length + 1] << 8) | req[header_length + 2]);
    const uint16_t count = static_cast<uint16_t>((req[header_length + 3] << 8) | req[header_length + 4]);
    uint16_t* table = map->tab_registers;

    unsigned exception = 0;
    uint8_t model = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The model is copied under the lock, so the template step below works with the same model
        // the range was checked against, even if data_ changes meanwhile.
        model = data_.device_model;
        if (!ValidateRegisterRange(addr, count, model)) {
            LOG_WARN("Modbus Read: addr 0x%04X invalid for device %d, exception", addr, model);
            exception = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
        } else if (addr >= MODBUS_SYSTEM_BLOCK && addr <= MODBUS_SYSTEM_BLOCK_END) {
            set_system_param sys;
            std::memset(&sys, 0, sizeof(sys));
            if (iface_get_system_snapshot(&sys))
                pack_system_snapshot(table, sys);
            else
                exception = MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE;
        } else {
            // Any other valid address comes here, template and control addresses included. The
            // control registers themselves are not refilled and are served as the map holds them.
            PopulateCacheRegisters(table, data_, model);
        }
    }
    // The template slots are this thread's own registers, filled from the database after the lock is
    // released: the frame path's copy never waits for the database. Every slot the read covers is
    // refilled, so that no register of it is served as an earlier request left it.
    int first = 0, last = 0;
    const uint16_t base = exception == 0 ? GetTemplateBase(addr, model, &first) : 0;
    // The second call is there to set last, the slot of the final register. Both slots are needed
    // because one read may span several.
    if (base != 0 && GetTemplateBase(static_cast<uint16_t>(addr + count - 1), model, &last) == base) {
        // The first busy slot ends the loop and turns the whole read into an exception, so the
        // zeros put in that slot are not sent as a template. A slot with any other outcome is
        // served.
        for (int s = first; s <= last && exception == 0; ++s) {
            if (PopulateTemplateRegisters(table, base, s, model, false) != TemplateRead::BUSY) continue;
            LOG_WARN("Modbus Read: template %d of device %d not read yet, the database is busy", s + 1, model);
            exception = MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY;
        }
    }
    // Answers go out after the lock is released: a slow client never holds up the frame copy.
    if (exception != 0) {
        modbus_answer_exception(ctx, req, header_length, exception, error);
        return true;
    }
    modbus_answer(ctx, req, req_len, header_length, map, error);
    return true;
}
