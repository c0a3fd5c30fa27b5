/*
 * Translates between the flat module record and the device rows of the database. Both writers go
 * through build_row, which refuses an unknown type and packs the address and parameters into one
 * JSON text; the reader looks a row's model up in the key table and unpacks that text again. An
 * update builds its row from the whole record, so a caller who changes one value must pass the
 * others too.
 */
#include "controller/protocol_param.h"

#include <memory>
#include <vector>
#include <json/json.h>

#include "ground/cc_log.h"
#include "database/ModuleParams.h"
#include "database/Sqlite_db.h"

// The position is the type number and the text is stored as a row's model, so reordering or
// renaming an entry changes how existing rows are read back.
const std::string prot[PROT_COUNT] = {"",
                                      "qnrkd",
                                      "qnrvolcur",
                                      "qnrmcc",
                                      "qnrchargerload",
                                      "qnrnc5",
                                      "qnrmodbusrtu",
                                      "qnrchargerdsg",
                                      "qnrcharger3",
                                      "qnrchargerfsbkwi",
                                      "qnrnc10",
                                      "qnrchargeryfy",
                                      "qnrnc12",
                                      "qnrcharger2",
                                      "qnrmcccm02n600a0"};

namespace {

// The parameter document: one compact object, members in key order, and a line feed.
std::string parameter_document(const protocol_param& p) {
    Json::Value root(Json::objectValue);
    root["addr"] = static_cast<Json::Int>(p.addr);
    root["param1"] = static_cast<Json::Int>(p.param1);
    root["param2"] = static_cast<Json::Int>(p.param2);
    root["param3"] = static_cast<Json::Int>(p.param3);
    root["timeout"] = 1;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, root) + "\n";
}

// A fresh row for the record; a protocol type outside the key table is refused (false).
bool build_row(const protocol_param& p, qnr_device& row) {
    // The type is unsigned, so this upper check alone keeps the table access below in range. Type
    // 0 passes and gives an empty model.
    if (p.type >= PROT_COUNT) {
        LOG_ERROR("protocol type %d is not supported", p.type);
        return false;
    }
    const std::string& key = prot[p.type];
    row.id = p.id;
    row.data_id = p.id;
    row.port = p.port;
    row.model = key;
    row.dev_type = "2";
    row.device_id = "110000" + std::to_string(p.type);
    row.device_vendor = "QNR";
    row.is_uploadB = 2;
    row.extra_para = parameter_document(p);
    // Type 3 on port 2 at address 5 gives the name 2#5@qnrmcc and the device id 1100003.
    row.device_name = std::to_string(p.port) + "#" + std::to_string(p.addr) + "@" + key;
    return true;
}

}  // namespace

int protocol_get_info(int first, protocol_param* out) {
    if (!out) return 0;
    std::vector<boost::shared_ptr<qnr_device>> rows = SqliteDbHolder::Instance().ProtocolGetList(first, 8);
    int n = 0;
    for (const auto& row : rows) {
        // The caller's array holds eight records, whatever the length of the list. A null row
        // still takes up an entry and counts in the result.
        if (n >= 8) break;
        protocol_param& p = out[n++];
        if (!row) continue;
        p.id = row->id;
        p.port = row->port;
        // A model outside the table leaves the type as the caller set it, just as unreadable
        // parameters leave the address and param fields.
        for (int j = 0; j < PROT_COUNT; ++j) {
            if (prot[j] == row->model) {
                p.type = static_cast<uint8_t>(j);
                break;
            }
        }
        ModuleParams params;
        if (parse_module_params(row->extra_para, params)) {
            p.addr = static_cast<uint8_t>(params.addr);
            p.param1 = static_cast<uint16_t>(params.param1);
            p.param2 = static_cast<uint16_t>(params.param2);
            p.param3 = static_cast<uint16_t>(params.param3);
        }
    }
    return n;
}

void protocol_add_info(const protocol_param* in) {
    if (!in) return;
    qnr_device row;
    if (!build_row(*in, row)) return;
    LOG_DEBUG("protocol_add_info 1 id:%d", in->id);
    Sqlite_db& db = SqliteDbHolder::Instance();
    uint64_t id = db.ProtocolAddEvent(row);
    // build_row set data_id to the incoming id; after the insert it is taken from the row's id
    // instead, and the second write stores it.
    row.data_id = row.id;
    LOG_DEBUG("protocol_add_info 2 id:%d", row.id);
    // A failed insert leaves no row to complete.
    if (id == 0) return;
    db.ProtocolUpdateEvent(row);
    LOG_DEBUG("protocol_update_info id:%d", row.id);
}

void protocol_update_info(const protocol_param* in) {
    if (!in) return;
    LOG_DEBUG("protocol update info %d ****************************************", in->id);
    qnr_device row;
    if (!build_row(*in, row)) return;
    LOG_DEBUG("obj_db.extra_para:%s", row.extra_para.c_str());
    SqliteDbHolder::Instance().ProtocolUpdateEvent(row);
}
