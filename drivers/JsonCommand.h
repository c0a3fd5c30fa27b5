// The JSON command texts of the drivers that talk JSON to the host's device service.
#pragma once
#include <cstdint>
#include <string>

#include <json/json.h>

// The text of a JSON command: the compact form with the line feed the writer closes it with.
std::string json_command_text(const Json::Value& root);

// {"signal_id":"<signal_id>"} as a command text.
std::string signal_command(const char* signal_id);

// {"SetValue":<value>,"signal_id":100} as a command text: the set point of a load unit.
std::string load_set_value_command(uint32_t value);
