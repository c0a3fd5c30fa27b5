#include "workmode/DischargerCoreText.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "ground/cc_log.h"

namespace core_text {

std::string text_of(const Json::Value& v) {
    switch (v.type()) {
        case Json::stringValue:
            return v.asString();
        case Json::booleanValue:
            return v.asBool() ? "true" : "false";
        case Json::intValue:
            return std::to_string(v.asLargestInt());
        case Json::uintValue:
            return std::to_string(v.asLargestUInt());
        case Json::realValue: {
            char buf[40];
            std::snprintf(buf, sizeof(buf), "%.17g", v.asDouble());
            return buf;
        }
        default:
            return "";
    }
}

int text_to_int(const std::string& s) {
    const long v = std::strtol(s.c_str(), nullptr, 10);
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

double text_to_real(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

bool parse_json(const std::string& text, Json::Value& root, bool comments) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = comments;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (const std::exception& e) {
        LOG_WARN("json parse refused: %s", e.what());
        return false;
    }
}

}  // namespace core_text
