/*
 * Turns a module row's JSON text into four numbers: parse_module_params parses the text and
 * member_as_long then reads one member at a time.
 */
#include "database/ModuleParams.h"

#include <cstdlib>
#include <json/json.h>

#include "ground/JsonText.h"

namespace {

long member_as_long(const Json::Value& obj, const char* key) {
    if (!obj.isMember(key)) return 0;
    const Json::Value& v = obj[key];
    // Containers are sorted out first, because asString below throws on them.
    if (v.isNull() || v.isObject() || v.isArray()) return 0;
    if (v.isString()) return std::atol(v.asCString());
    if (v.isBool()) return v.asBool() ? 1 : 0;
    // atol stops at the decimal point, so 12.7 reads as 12.
    return std::atol(v.asString().c_str());
}

}  // namespace

bool parse_module_params(const std::string& text, ModuleParams& out) {
    // A document too long or nested too deep is refused like any unreadable one.
    Json::Value root;
    if (!json_parse_bounded(text, root) || !root.isObject()) return false;
    out.addr = member_as_long(root, "addr");
    out.param1 = member_as_long(root, "param1");
    out.param2 = member_as_long(root, "param2");
    out.param3 = member_as_long(root, "param3");
    return true;
}
