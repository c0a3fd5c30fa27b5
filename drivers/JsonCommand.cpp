/*
 * Builds JSON command texts: the two command builders fill an object and leave its text form to
 * json_command_text, so both end in the same line feed.
 */
#include "drivers/JsonCommand.h"

std::string json_command_text(const Json::Value& root) {
    Json::FastWriter writer;
    return writer.write(root);
}

std::string signal_command(const char* signal_id) {
    Json::Value root(Json::objectValue);
    root["signal_id"] = signal_id;
    return json_command_text(root);
}

std::string load_set_value_command(uint32_t value) {
    Json::Value root(Json::objectValue);
    root["SetValue"] = Json::UInt(value);
    root["signal_id"] = 100;
    return json_command_text(root);
}
