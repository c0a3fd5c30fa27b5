// The JSON document of a station file, for the host stand-in and its simulated peers.
#pragma once
#include <string>

#include <json/value.h>

// False with "cannot open PATH" or "PATH: not JSON ..." in `error`.
bool read_json_file(const std::string& path, Json::Value& root, std::string& error);
