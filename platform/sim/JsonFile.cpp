#include "platform/sim/JsonFile.h"

#include <fstream>

#include <json/reader.h>

bool read_json_file(const std::string& path, Json::Value& root, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    Json::CharReaderBuilder rb;
    std::string errs;
    if (!Json::parseFromStream(rb, in, &root, &errs)) {
        error = path + ": not JSON " + errs;
        return false;
    }
    return true;
}
