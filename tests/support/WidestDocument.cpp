/*
 * Parses the document, replaces each top-level member by type and writes it back; text that isn't
 * a JSON object returns unchanged.
 */
#include "support/WidestDocument.h"

#include <cfloat>
#include <climits>
#include <cstdint>

#include <json/json.h>

std::string widest_document(const std::string& document) {
    Json::Value root;
    if (!Json::Reader().parse(document, root) || !root.isObject()) return document;
    for (const std::string& key : root.getMemberNames()) {
        Json::Value& v = root[key];
        // Must come before the isIntegral test, which also accepts these large values.
        if (v.isUInt64() && !v.isUInt())
            v = Json::Value(static_cast<Json::UInt64>(UINT64_MAX));
        else if (v.isIntegral())
            v = Json::Value(INT_MIN);
        else
            v = Json::Value(-static_cast<double>(FLT_MAX));
    }
    return Json::FastWriter().write(root);
}
